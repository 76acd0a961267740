// BandApplication.h - the three stages of CImageFilter::Apply.
//
// The output of a band lags its input by h rows, so each call keeps the last 2 x h rows of
// the image seen so far in a carried block that the next call continues from. The virtual
// input is the image with its first row repeated h times above it and its last row h times
// below; the h pixels at each end of a row are copied, the pixels between them filtered, and
// the pad bytes of destination rows are never written.
#pragma once

#include <cstdint>

#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/ImageFilter.h"

namespace filter {

using ::kApplyFailed;

// The row layout of one Apply call.
struct BandGeometry {
  uint32_t width;   // pixels per row
  uint32_t bpp;     // bits per pixel: 8 or 24, or 16 or 48 of 16-bit samples
  uint32_t half;    // h of the kernel
  uint32_t stride;  // bytes from one row to the next
  uint32_t pixel;   // bytes per pixel: 1, 3, 2 or 6
  uint32_t sample;  // bytes per sample: 1, or 2 for 16 and 48 bits
  uint32_t border;  // bytes of the h pixels copied unfiltered at each end of a row
  uint32_t inner;   // bytes of the filtered pixels between the borders
};

// The layout of rows of width pixels of bpp bits (8, 24, 16 or 48), aligned by align: the stride is
// ((width x bpp + 8 x align - 1) AND NOT (8 x align - 1)) / 8. False when a term of that
// overflows 32 bits, align is 0, or the row is narrower than 2 x half pixels.
bool MakeBandGeometry(uint32_t width, uint32_t bpp, uint32_t align, uint32_t half,
                      BandGeometry* geometry);

// The cost of one row of the geometry through the pass, in taps of AVX2 rows (the unit the
// row runner's sharing is tuned in): its filtered samples x the kernel's taps, of which
// AVX-512 rows compute about twice as many in the same time, and the dot products of bytes
// about three times as many.
uint64_t RowWork(const BandGeometry& geometry, const RowPass& pass);

// Each stage answers the bytes written to destination, or kApplyFailed having written
// nothing and left *carry as it was. *carry is the object's carried block (null for none),
// which a successful call replaces.
//
// FirstBand: rows >= h; writes (rows - h) rows.
uint32_t ApplyFirstBand(const RowPass& pass, const BandGeometry& geometry, const uint8_t* source,
                        uint32_t rows, uint8_t* destination, uint8_t** carry);
// NextBand: any rows, 0 included, continuing a carried block of the same geometry.
uint32_t ApplyNextBand(const RowPass& pass, const BandGeometry& geometry, const uint8_t* source,
                       uint32_t rows, uint8_t* destination, uint8_t** carry);
// FinalRows: the image's last h rows, its last row repeated below it.
uint32_t ApplyFinalRows(const RowPass& pass, const BandGeometry& geometry, uint8_t* destination,
                        uint8_t** carry);

}  // namespace filter
