// ImageFilter.h - square integer convolution of 8-bit grey and 24-bit colour images.
//
// CImageFilter holds one n x n kernel (n odd, at least 3; h = (n - 1) / 2) and applies it to
// an image band by band, so a caller can report progress between bands. Each output sample
// is the weighted sum of the n x n samples around it (kernel row 0 on the row h above),
// divided by the weight toward zero, plus add, clamped to 0..255; colour pixels are filtered
// byte by byte. The image's first and last rows are repeated h times outside it, the h
// pixels at each end of a row are copied unfiltered, and pad bytes are never written.
//
//     CImageFilter filter;
//     if (!filter.Create(SobelX3, 4)) return;                       // kernel, row alignment
//     uint8_t* out = dst;
//     out += filter.Apply(width, firstRows, 8, src, FirstBand, out); // at least h rows
//     out += filter.Apply(width, rows, 8, src + firstRows * stride, NextBand, out);
//     filter.Apply(width, 0, 8, nullptr, FinalRows, out);           // the last h rows
//
// Failure is a result, never an exception: Create answers 1 or 0, Apply the bytes it wrote
// (whole rows of the stride) or kApplyFailed (4294967295), having written nothing. Apply
// refuses a depth other than 8 or 24 bits, an image narrower than 2 x h pixels, a first band
// of fewer than h rows, a continuation without a first band of the same width, depth,
// alignment and kernel, and running out of memory.
//
// The object owns its kernel description (GetFilterInfo) and the 2 x h rows it carries from
// one band to the next; a new kernel drops the carried rows. Callers own every image buffer;
// destination and source must not overlap. Calls on one object must not overlap in time.
// The row stride is ((width x bpp + 8 x align - 1) AND NOT (8 x align - 1)) / 8 bytes:
// RowStride gives it, so callers never work it out themselves. Threads of the caller's own
// can compute the rows too: CRowHelpers, RowHelpers.h.
//
// Apply16 filters 16-bit grey (bpp 16) and 48-bit colour (bpp 48) images of uint16_t samples
// in the machine's byte order, with the same stages, bands, edges and refusals as Apply, and
// byte counts and strides in bytes as ever (RowStride(width, 16 or 48, align)). Its sums are
// exact, in 64 bits, where Apply's wrap in 32: the weighted sum divided toward zero, plus 257 x
// add (an edge kernel's 128 stays the middle grey, 32896), clamped to 0..65535. It also refuses
// a kernel whose sum of |coefficient| x 65535 could pass 63 bits (none of the built-in
// kernels, nor any of up to 255 x 255 coefficients). A band sequence continues only on the
// entry it started on.
#pragma once

#include <cstdint>

#include "zup_Filter/Export.h"
#include "zup_Filter/filter/RowHelpers.h"

// What Apply answers for a refused call.
constexpr uint32_t kApplyFailed = 4294967295u;

// The bytes from one row to the next that Apply walks for rows of width pixels of bpp bits
// aligned by align; 0 when a term of the rule overflows 32 bits or align is 0 (and for rows
// of no pixels).
ZUP_EXPORT uint32_t RowStride(uint32_t width, uint32_t bpp, uint32_t align);

// The built-in kernels; NoFilter selects none.
enum SystemFilter : int32_t {
  NoFilter = -1,
  Smooth3A = 0,
  Smooth3B = 1,
  Smooth5A = 2,
  Smooth5B = 3,
  Sharpen3A = 4,
  Sharpen3B = 5,
  Sharpen5A = 6,
  Sharpen5B = 7,
  LaplaceCross3 = 8,
  LaplaceSquare3 = 9,
  LaplaceDiagonal3 = 10,
  LaplaceOrthogonal3 = 11,
  Laplace5 = 12,
  ReliefTopRight3 = 13,
  ReliefTopLeft3 = 14,
  PrewittX3 = 15,
  PrewittY3 = 16,
  SobelX3 = 17,
  SobelY3 = 18,
  SobelYReversed3 = 19,
  GradientDiagonal3 = 20,
  MeanCross3 = 21,
  MeanDiamond5 = 22,
  MeanDisc5 = 23,
  MeanDisc3 = 24,
  MeanDiagonal3 = 25,
  MeanDiagonal5 = 26,
  LaplaceCross3B = 27,
  LaplaceSquare3B = 28,
  LaplaceOrthogonal3B = 29,
  GradientVertical3 = 30,
  GradientDiagonalReversed3 = 31,
  Gauss11 = 32,
  Gauss9A = 33,
  Gauss7A = 34,
  Gauss7B = 35,
  Gauss5A = 36,
  Gauss3A = 37,
  Gauss3B = 38,
  Gauss3C = 39,
  Gauss5B = 40,
  Gauss7C = 41,
  Gauss3D = 42,
  Gauss5C = 43,
  Gauss7D = 44,
  Gauss9B = 45,
  Gauss3E = 46,
  Gauss5D = 47,
  Gauss7E = 48,
  Gauss9C = 49,
};

// What one Apply call does with its band.
enum FilterStage : int32_t {
  FirstBand = 0,  // first band of an image: starts a new carried block
  NextBand = 1,   // a following band, continuing the carried block
  FinalRows = 2,  // no new input: emits the image's last h rows
};

// Kernel description: a variable-length record whose data continues with size x size
// coefficients, row by row.
struct ZUP_EXPORT tagFILTERINFO {
  uint32_t size;    // kernel edge length n: odd, at least 3
  uint32_t weight;  // divisor, used as signed; never 0 after Create
  uint32_t add;     // added after the division, used as signed
  int32_t data[1];  // first of the n x n coefficients

  // Copies the four declared fields only (not the further coefficients).
  tagFILTERINFO& operator=(const tagFILTERINFO& other);
};

class ZUP_EXPORT CImageFilter {
 public:
  CImageFilter();
  virtual ~CImageFilter();
  CImageFilter(const CImageFilter&) = delete;
  CImageFilter& operator=(const CImageFilter&) = delete;

  // Sets up a caller's kernel of size x size coefficients; 1 on success, 0 on failure.
  int Create(uint32_t size, uint32_t weight, uint32_t add, const int32_t* data, uint32_t align);
  // The same from a description; 0 for a null description.
  int Create(const tagFILTERINFO* info, uint32_t align);
  // A built-in kernel; NoFilter succeeds without changing anything.
  int Create(SystemFilter filter, uint32_t align);

  // Filters one band; the bytes written to destination, or kApplyFailed on failure.
  uint32_t Apply(uint32_t width, uint32_t rows, uint32_t bpp, const uint8_t* source,
                 FilterStage stage, uint8_t* destination);
  // The same for 16-bit samples, bpp 16 or 48.
  uint32_t Apply16(uint32_t width, uint32_t rows, uint32_t bpp, const uint16_t* source,
                   FilterStage stage, uint16_t* destination);

  // The current description, or null; valid until the next Create or destruction.
  tagFILTERINFO* GetFilterInfo() const;
  // 1 when the kernel mirrors about its middle row and its middle column, else 0.
  int IsSymmetric() const;

 protected:
  // (size - 1) / 2 of the current kernel, 0 without one.
  uint32_t GetHalf() const;
  // The threads that Apply computes a band of rows rows of width pixels of bpp bits on: 1
  // when such a band is too small to share, the rows run serially, or Apply would refuse it.
  uint32_t GetRowThreads(uint32_t width, uint32_t rows, uint32_t bpp) const;
  // One output sample centred on sample; step between pixels, stride between rows, in bytes.
  uint8_t Process(const uint8_t* sample, uint32_t step, uint32_t stride) const;

  tagFILTERINFO* m_pInfo;  // current kernel description, owned; null without a kernel
  uint8_t* m_pCarry;       // the 2 x h rows carried between bands, owned
  uint32_t m_nHalf;        // h = (size - 1) / 2 of the current kernel
  bool m_bSymmetric;       // kernel mirrors about its middle row and column
  uint32_t m_nAlign;       // row alignment in bytes for the stride of Apply
  uint32_t m_nRowThreads;  // threads computing a band's rows, chosen by Create; 1: serial

 private:
  struct Prepared;  // the engine's row pass and row layout for one Apply

  // The row layout, kernel view and thread count Apply (or Apply16, for words) uses for rows
  // of width pixels of bpp bits with the current description; false where it refuses them.
  bool Prepare(uint32_t width, uint32_t bpp, bool words, Prepared* prepared) const;
  // Completes a prepared pass with the row filter and what it needs, once for every row.
  void PrepareRows(Prepared* prepared) const;
  // Runs one stage of a prepared band.
  uint32_t ApplyPrepared(uint32_t width, uint32_t bpp, bool words, const uint8_t* source,
                         uint32_t rows, FilterStage stage, uint8_t* destination);
};
