/*
 * Computes filtered pixels directly from a kernel and raw rows, as the expected values for tests.
 * The range function hands each row to the row function, which copies the pixels at the row ends
 * and calls the sample function for the others. No state is kept between calls, so separate row
 * ranges of one image can run on separate threads. The catalogue lookup takes its kernels from the
 * engine's own CImageFilter.
 */
#include "ReferenceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "zup_Filter/filter/ImageFilter.h"

namespace zup_test {

uint8_t ReferenceSample(const Kernel& kernel, const PixelRows& source, int64_t y, int64_t at) {
  const int64_t n = kernel.size;
  const int64_t h = (n - 1) / 2;
  const int64_t step = source.pixel_bytes;
  int64_t sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    // With y = 0 and a 3 x 3 kernel, rows -1, 0, 1 become 0, 0, 1.
    const int64_t row = std::clamp<int64_t>(y + i - h, 0, int64_t{source.height} - 1);
    const uint8_t* samples = source.bytes + row * source.stride;
    for (int64_t j = 0; j < n; ++j) {
      // Moving by whole pixels stays in one channel. Columns are not clamped, so the caller must
      // keep h pixels away from both row ends.
      sum += int64_t{kernel.coefficients[i * n + j]} * samples[at + (j - h) * step];
    }
  }
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(sum));
  const int64_t weight = kernel.weight == 0 ? 1 : kernel.weight;
  // The quotient exceeds 32 bits just for -2147483648 / -1, which becomes 2147483647.
  const int64_t quotient = std::min<int64_t>(wrapped / weight, INT32_MAX);
  const auto value = static_cast<int32_t>(static_cast<uint32_t>(quotient + kernel.add));
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

void ReferenceFilterRow(const Kernel& kernel, const PixelRows& source, uint32_t y,
                        uint8_t* row) {
  const int64_t h = (int64_t{kernel.size} - 1) / 2;
  const int64_t width = source.width;
  const int64_t pixel = source.pixel_bytes;
  const uint8_t* from = source.bytes + int64_t{y} * source.stride;
  for (int64_t x = 0; x < width; ++x) {
    // For width 4 and h = 2, x < 2 or x >= 2 covers the whole row.
    const bool edge = x < h || x >= width - h;
    for (int64_t c = 0; c < pixel; ++c) {
      const int64_t at = x * pixel + c;
      row[at] = edge ? from[at] : ReferenceSample(kernel, source, y, at);
    }
  }
}

void ReferenceFilterRows(const Kernel& kernel, const PixelRows& source, uint8_t* destination,
                         uint32_t first_row, uint32_t end_row) {
  for (uint32_t y = first_row; y < std::min(end_row, source.height); ++y) {
    ReferenceFilterRow(kernel, source, y, destination + int64_t{y} * source.stride);
  }
}

Kernel CatalogueKernel(int number) {
  CImageFilter filter;
  EXPECT_EQ(filter.Create(static_cast<SystemFilter>(number), 1), 1) << number;
  const tagFILTERINFO* info = filter.GetFilterInfo();
  // EXPECT_EQ does not stop the function, so a missing info ends here with an empty kernel of size
  // 0.
  if (info == nullptr) return Kernel{};
  return Kernel{info->size, static_cast<int32_t>(info->weight), static_cast<int32_t>(info->add),
                std::vector<int32_t>(info->data, info->data + size_t{info->size} * info->size)};
}

}  // namespace zup_test
