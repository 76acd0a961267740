// FilterTestSupport.h - a plain reference convolution and small helpers for the engine tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "zup_Filter/filter/ImageFilter.h"

namespace filter_test {

// A kernel as Create takes it.
struct Kernel {
  uint32_t size;
  int32_t weight;
  int32_t add;
  std::vector<int32_t> k;  // size x size, row by row
};

// An image of height rows at stride bytes; bpp 8 or 24.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpp = 8;
  uint32_t stride = 0;
  std::vector<uint8_t> bytes;

  uint8_t* Row(uint32_t y) { return bytes.data() + size_t{y} * stride; }
  const uint8_t* Row(uint32_t y) const { return bytes.data() + size_t{y} * stride; }
};

// A random number in [0, below).
inline uint32_t RandomBelow(std::mt19937& rng, uint32_t below) {
  return static_cast<uint32_t>(rng() % below);
}

// Row stride of rows aligned by align bytes, the way bitmap rows are laid out.
inline uint32_t StrideOf(uint32_t width, uint32_t bpp, uint32_t align) {
  uint32_t unit = 8 * align;
  return ((width * bpp + unit - 1) & ~(unit - 1)) / 8;
}

inline Image RandomImage(std::mt19937& rng, uint32_t width, uint32_t height, uint32_t bpp,
                         uint32_t align) {
  Image image{width, height, bpp, StrideOf(width, bpp, align), {}};
  image.bytes.resize(size_t{image.stride} * height);
  for (uint8_t& b : image.bytes) b = static_cast<uint8_t>(rng());
  return image;
}

// The output sample at byte x of row y: the virtual input repeats the first and the last
// row outside the image; every sum is taken in 64 bits and then wrapped to 32 like the
// engine's two's-complement arithmetic.
inline uint8_t ReferenceValue(const Kernel& kernel, const Image& image, int64_t y, int64_t x) {
  const int64_t n = kernel.size;
  const int64_t h = (n - 1) / 2;
  const int64_t step = image.bpp / 8;
  int64_t sum = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t row = std::clamp<int64_t>(y + i - h, 0, image.height - 1);
    for (int64_t j = 0; j < n; ++j) {
      sum += int64_t{kernel.k[i * n + j]} * image.Row(row)[x + (j - h) * step];
    }
  }
  const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(sum));
  const int64_t weight = kernel.weight == 0 ? 1 : kernel.weight;
  const int64_t quotient = std::min<int64_t>(wrapped / weight, INT32_MAX);
  const auto value = static_cast<int32_t>(static_cast<uint32_t>(quotient + kernel.add));
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The whole filtered image written over destination (which keeps its pad bytes): the h
// pixels at each end of a row copied, the others filtered channel by channel.
inline void ReferenceFilter(const Kernel& kernel, const Image& source, Image* destination) {
  const uint32_t h = (kernel.size - 1) / 2;
  const uint32_t pixel = source.bpp / 8;
  for (uint32_t y = 0; y < source.height; ++y) {
    for (uint32_t x = 0; x < source.width; ++x) {
      for (uint32_t c = 0; c < pixel; ++c) {
        const uint32_t at = x * pixel + c;
        const bool edge = x < h || x >= source.width - h;
        destination->Row(y)[at] = edge ? source.Row(y)[at] : ReferenceValue(kernel, source, y, at);
      }
    }
  }
}

// Random coefficients in [-limit, limit]; mirrored about the middle row and column when
// symmetric is set.
inline Kernel RandomKernel(std::mt19937& rng, uint32_t n, bool symmetric, int32_t limit) {
  std::uniform_int_distribution<int32_t> coefficient(-limit, limit);
  Kernel kernel{n, 0, 0, std::vector<int32_t>(size_t{n} * n)};
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t si = symmetric ? std::min(i, n - 1 - i) : i;
      uint32_t sj = symmetric ? std::min(j, n - 1 - j) : j;
      kernel.k[i * n + j] = (si == i && sj == j) ? coefficient(rng) : kernel.k[si * n + sj];
    }
  }
  std::uniform_int_distribution<int32_t> weight(-limit, limit);
  kernel.weight = weight(rng);
  kernel.add = std::uniform_int_distribution<int32_t>(-300, 300)(rng);
  return kernel;
}

// Opens the protected members to the tests.
class TestFilter : public CImageFilter {
 public:
  using CImageFilter::GetHalf;
  using CImageFilter::m_nHalf;
  using CImageFilter::m_pCarry;
  using CImageFilter::Process;

  int Create(const Kernel& kernel, uint32_t align) {
    return CImageFilter::Create(kernel.size, static_cast<uint32_t>(kernel.weight),
                                static_cast<uint32_t>(kernel.add), kernel.k.data(), align);
  }
  using CImageFilter::Create;
};

// Filters image in bands of the given row counts (the first at least h rows), then the final
// rows, into destination; false when a call fails or the byte counts do not add up.
inline bool ApplyInBands(CImageFilter& filter, const Image& source,
                         const std::vector<uint32_t>& bands, Image* destination) {
  uint8_t* out = destination->bytes.data();
  uint32_t row = 0;
  for (size_t b = 0; b < bands.size(); ++b) {
    const FilterStage stage = b == 0 ? FirstBand : NextBand;
    uint32_t written =
        filter.Apply(source.width, bands[b], source.bpp, source.Row(row), stage, out);
    if (written == 4294967295u) return false;
    out += written;
    row += bands[b];
  }
  uint32_t written = filter.Apply(source.width, 0, source.bpp, nullptr, FinalRows, out);
  if (written == 4294967295u) return false;
  out += written;
  return out == destination->bytes.data() + destination->bytes.size();
}

}  // namespace filter_test
