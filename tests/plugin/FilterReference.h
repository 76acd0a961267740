// FilterReference.h - the filtered record computed the plain way (ReferenceFilter.h), a test
// host with Filter, and small helpers to run Filter from scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ReferenceFilter.h"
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

inline std::vector<uint8_t> PixelBytes(const BitmapData& record) {
  return std::vector<uint8_t>(record.Pixels, record.Pixels + size_t(record.Height) * record.Stride);
}

// Filter takes grey records (a byte a pixel) and colour ones (three bytes) only.
inline std::vector<uint8_t> ReferenceFilter(const BitmapData& source, const Kernel& kernel) {
  std::vector<uint8_t> out = PixelBytes(source);
  const uint32_t pixel_bytes = source.ColorType == ColorTypeRGB ? 3 : 1;
  const PixelRows rows{source.Pixels, source.Width, source.Height, source.Stride, pixel_bytes};
  ReferenceFilterRows(kernel, rows, out.data());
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
