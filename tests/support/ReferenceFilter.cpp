/*
 * Computes the expected pixels of a filter one sample at a time, as the measure for the engine's
 * output. The row loops call FilterRow, which copies the edge pixels and gets the others from a
 * sample function, which in turn scales and clamps the sum from PlainSum. The destination must not
 * be the source, because later rows still read the unfiltered rows above them. CatalogueKernel
 * alone asks the engine, for its coefficients.
 */
#include "ReferenceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "zup_Filter/filter/ImageFilter.h"

namespace zup_test {

namespace {

// The kernel's plain sum around sample at of row y; no kernel of the tests comes near 64
// bits.
template <class Sample>
int64_t PlainSum(const Kernel& kernel, const SampleRows<Sample>& source, int64_t y, int64_t at) {
  // Signed 64-bit values, so that y + i - h and j - h can go below zero.
  const int64_t n = kernel.size;
  const int64_t h = (n - 1) / 2;
  const int64_t step = source.pixel_samples;
  int64_t sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Rows beyond the image repeat the nearest edge row: with size 3, y = 0 and i = 0 give -1,
    // which becomes row 0.
    const int64_t row = std::clamp<int64_t>(y + i - h, 0, int64_t{source.height} - 1);
    const Sample* samples = source.samples + row * source.stride;
    for (int64_t j = 0; j < n; ++j) {
      // Columns are not clamped, so at must lie at least h pixels from both row ends. The step
      // stays in one channel: for colour, h = 1 and at = 7 read samples 4, 7 and 10.
      sum += int64_t{kernel.coefficients[i * n + j]} * samples[at + (j - h) * step];
    }
  }
  return sum;
}

// Row y of a filtered image: the h pixels at either end copied, the rest filtered by value.
template <class Sample, class Value>
void FilterRow(const Kernel& kernel, const SampleRows<Sample>& source, uint32_t y, Sample* row,
               Value value) {
  const Sample* from = source.samples + int64_t{y} * source.stride;
  const int64_t pixel = source.pixel_samples;
  const int64_t width = source.width;
  const int64_t h = (int64_t{kernel.size} - 1) / 2;
  for (int64_t x = 0; x < width; ++x) {
    // Width 5 with h = 1 copies pixels 0 and 4; width 2 copies both. value is therefore called
    // only where PlainSum has all its columns.
    const bool edge = x < h || x >= width - h;
    for (int64_t c = 0; c < pixel; ++c) {
      const int64_t at = x * pixel + c;
      row[at] = edge ? from[at] : value(at);
    }
  }
}

}  // namespace

uint8_t ReferenceSample(const Kernel& kernel, const PixelRows& source, int64_t y, int64_t at) {
  const int64_t sum = PlainSum(kernel, source, y, at);
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(sum));
  const int64_t weight = kernel.weight == 0 ? 1 : kernel.weight;
  // Divides in 64 bits, as -2147483648 / -1 would overflow 32; the result 2147483648 is then held
  // to 2147483647. Division truncates towards zero.
  const int64_t quotient = std::min<int64_t>(wrapped / weight, INT32_MAX);
  // The addition wraps: 2147483647 + 1 becomes -2147483648, which clamps to 0, not to 255.
  const auto value = static_cast<int32_t>(static_cast<uint32_t>(quotient + kernel.add));
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void ReferenceFilterRow(const Kernel& kernel, const PixelRows& source, uint32_t y, uint8_t* row) {
  FilterRow(kernel, source, y, row,
            [&](int64_t at) { return ReferenceSample(kernel, source, y, at); });
}

void ReferenceFilterRows(const Kernel& kernel, const PixelRows& source, uint8_t* destination,
                         uint32_t first_row, uint32_t end_row) {
  for (uint32_t y = first_row; y < std::min(end_row, source.height); ++y) {
    // destination is the start of the whole image, not of first_row, so threads given separate row
    // ranges can share one pointer.
    ReferenceFilterRow(kernel, source, y, destination + int64_t{y} * source.stride);
  }
}

uint16_t ReferenceSample16(const Kernel& kernel, const SampleRows16& source, int64_t y,
                           int64_t at) {
  const int64_t sum = PlainSum(kernel, source, y, at);
  const int64_t weight = kernel.weight == 0 ? 1 : kernel.weight;
  // 255 x 257 = 65535, so add shifts a 16-bit sample by the same share of its range as an 8-bit
  // one.
  const int64_t value = sum / weight + int64_t{kernel.add} * 257;
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

void ReferenceFilterRow16(const Kernel& kernel, const SampleRows16& source, uint32_t y,
                          uint16_t* row) {
  FilterRow(kernel, source, y, row,
            [&](int64_t at) { return ReferenceSample16(kernel, source, y, at); });
}

void ReferenceFilterRows16(const Kernel& kernel, const SampleRows16& source,
                           uint16_t* destination) {
  for (uint32_t y = 0; y < source.height; ++y) {
    ReferenceFilterRow16(kernel, source, y, destination + int64_t{y} * source.stride);
  }
}

Kernel CatalogueKernel(int number) {
  CImageFilter filter;
  EXPECT_EQ(filter.Create(static_cast<SystemFilter>(number), 1), 1) << number;
  const tagFILTERINFO* info = filter.GetFilterInfo();
  if (info == nullptr) return Kernel{};
  // The coefficients are copied, so the kernel outlives the local filter.
  return Kernel{info->size, static_cast<int32_t>(info->weight), static_cast<int32_t>(info->add),
                std::vector<int32_t>(info->data, info->data + size_t{info->size} * info->size)};
}

}  // namespace zup_test
