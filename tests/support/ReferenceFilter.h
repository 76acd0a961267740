// ReferenceFilter.h - the filter computed the plain way, one sample at a time, for every
// test that checks filtered pixels.
//
// Output row y, byte x is the kernel over the source rows y - h ... y + h (rows beyond the
// image edge taken from the nearest edge row) and the same channel of pixels x - h ... x + h.
// Every sum is taken in 64 bits and then wrapped to 32 like the engine's two's-complement
// arithmetic; weight 0 divides by 1, the quotient saturates, add wraps, the value clamps to
// 0..255 (16-bit samples: below). The h pixels at each row end, and every pixel of a row narrower
// than 2 x h, are plain copies; padding bytes are left alone.
#pragma once

#include <cstdint>
#include <vector>

namespace zup_test {

// A square kernel, coefficients row by row, top row first.
struct Kernel {
  uint32_t size;
  int32_t weight;
  int32_t add;
  std::vector<int32_t> coefficients;  // size x size
};

// Rows of samples as they lie in memory, counted in samples: bytes, or 16-bit samples.
template <class Sample>
struct SampleRows {
  const Sample* samples;
  uint32_t width;
  uint32_t height;
  uint32_t stride;         // samples from one row to the next
  uint32_t pixel_samples;  // 1 grey, 3 colour
};
using PixelRows = SampleRows<uint8_t>;
using SampleRows16 = SampleRows<uint16_t>;

// The filtered value of byte at of row y (h <= pixel <= width - h - 1).
uint8_t ReferenceSample(const Kernel& kernel, const PixelRows& source, int64_t y, int64_t at);

// Writes the width x pixel_samples filtered bytes of row y into row.
void ReferenceFilterRow(const Kernel& kernel, const PixelRows& source, uint32_t y, uint8_t* row);

// Writes every pixel of the filtered image into destination, laid out like source; or only
// those of rows first_row .. end_row - 1, so that parts of a large image can go to threads.
void ReferenceFilterRows(const Kernel& kernel, const PixelRows& source, uint8_t* destination,
                         uint32_t first_row = 0, uint32_t end_row = UINT32_MAX);

// The same filter over 16-bit samples, where nothing wraps: the sum and quotient are exact,
// 257 x add is added and the value clamps to 0..65535.
uint16_t ReferenceSample16(const Kernel& kernel, const SampleRows16& source, int64_t y, int64_t at);
void ReferenceFilterRow16(const Kernel& kernel, const SampleRows16& source, uint32_t y,
                          uint16_t* row);
void ReferenceFilterRows16(const Kernel& kernel, const SampleRows16& source, uint16_t* destination);

// The kernel that the engine holds for a catalogue number.
Kernel CatalogueKernel(int number);

}  // namespace zup_test
