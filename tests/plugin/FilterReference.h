// FilterReference.h - the filtered image computed the plain way, a test host with Filter,
// and small helpers to run Filter from scripts.
//
// Output row y, pixel x, channel c is the kernel over the source rows y - h ... y + h (rows
// beyond the image edge taken from the nearest edge row) and pixels x - h ... x + h; the h
// pixels at each row end, and every pixel of a row narrower than 2 x h, are plain copies;
// padding bytes keep the source's values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "TestHost.h"
#include "zup_Filter/bitmap/BitmapData.h"
#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/plugin/Filter.h"

namespace zup_test {

// The test host with the global Filter, as the plug-in's entry point registers it.
class FilterHost : public TestHost {
 public:
  FilterHost() { lua_register(L(), "Filter", Filter); }
};

struct Kernel {
  uint32_t size;
  int32_t weight;
  int32_t add;
  std::vector<int32_t> coefficients;  // size x size, row by row
};

// The kernel that the engine holds for a catalogue number.
inline Kernel CatalogueKernel(int number) {
  CImageFilter filter;
  EXPECT_EQ(filter.Create(static_cast<SystemFilter>(number), 1), 1) << number;
  const tagFILTERINFO* info = filter.GetFilterInfo();
  Kernel kernel{info->size, static_cast<int32_t>(info->weight), static_cast<int32_t>(info->add),
                {}};
  kernel.coefficients.assign(info->data, info->data + info->size * info->size);
  return kernel;
}

inline std::vector<uint8_t> PixelBytes(const BitmapData& record) {
  return std::vector<uint8_t>(record.Pixels, record.Pixels + size_t(record.Height) * record.Stride);
}

inline std::vector<uint8_t> ReferenceFilter(const BitmapData& source, const Kernel& kernel) {
  std::vector<uint8_t> out = PixelBytes(source);
  const int64_t n = kernel.size;
  const int64_t h = (n - 1) / 2;
  const int64_t width = source.Width;
  const int64_t height = source.Height;
  const int64_t pixel = source.GetBpp() / 8;
  const int32_t weight = kernel.weight == 0 ? 1 : kernel.weight;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = h; x < width - h; ++x) {
      for (int64_t c = 0; c < pixel; ++c) {
        uint32_t sum = 0;  // wraps like the engine's 32-bit sum
        for (int64_t i = 0; i < n; ++i) {
          const int64_t row = std::clamp<int64_t>(y + i - h, 0, height - 1);
          for (int64_t j = 0; j < n; ++j) {
            const uint8_t sample = source.Pixels[row * source.Stride + (x + j - h) * pixel + c];
            sum += static_cast<uint32_t>(kernel.coefficients[i * n + j]) * sample;
          }
        }
        const int32_t value = static_cast<int32_t>(sum) / weight + kernel.add;
        out[y * source.Stride + x * pixel + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
  return out;
}

// The table form of a kernel as a script writes it: {size, weight, {values}}, the values in
// the order the script lists them.
inline std::string KernelTable(int64_t size, int64_t weight, const std::vector<int32_t>& values) {
  std::ostringstream text;
  text << "{" << size << ", " << weight << ", {";
  for (size_t i = 0; i < values.size(); ++i) text << (i ? ", " : "") << values[i];
  text << "}}";
  return text.str();
}

// The kernel a table form gives: its values reach the engine last first.
inline Kernel TableKernel(uint32_t size, int32_t weight, const std::vector<int32_t>& values) {
  Kernel kernel{size, weight, 0, std::vector<int32_t>(values.rbegin(), values.rend())};
  kernel.coefficients.resize(size_t(size) * size);
  return kernel;
}

// Distinct, mostly asymmetric coefficients between -4 and 6.
inline std::vector<int32_t> MixedValues(size_t count, int32_t seed) {
  std::vector<int32_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>((i * 7 + seed) % 11) - 4;
  return values;
}

}  // namespace zup_test
