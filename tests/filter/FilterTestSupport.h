// FilterTestSupport.h - a plain reference convolution and small helpers for the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ReferenceFilter.h"
#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/filter/RowHelpers.h"
#include "zup_Filter/filter/RowRunner.h"

namespace filter {
// Test parameters print as their path's name.
inline void PrintTo(RowPath path, std::ostream* out) { *out << RowPathName(path); }
}  // namespace filter

namespace filter_test {

// A kernel as Create takes it.
using Kernel = zup_test::Kernel;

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

// A random split of height rows into bands for Apply: a first band of half + something rows,
// then bands of 0 to most rows (a third of them empty) until every row is handed over; with
// trailing_empty, empty bands may also follow the last row.
inline std::vector<uint32_t> RandomBands(std::mt19937& rng, uint32_t height, uint32_t half,
                                         uint32_t most, bool trailing_empty) {
  std::vector<uint32_t> bands{half + RandomBelow(rng, height - half + 1)};
  for (uint32_t left = height - bands[0];
       left > 0 || (trailing_empty && RandomBelow(rng, 4) == 0);) {
    const uint32_t rows = RandomBelow(rng, 3) == 0 ? 0 : std::min(left, 1 + RandomBelow(rng, most));
    bands.push_back(rows);
    left -= rows;
  }
  return bands;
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

inline zup_test::PixelRows RowsOf(const Image& image) {
  return {image.bytes.data(), image.width, image.height, image.stride, image.bpp / 8};
}

// The output sample at byte x of row y.
inline uint8_t ReferenceValue(const Kernel& kernel, const Image& image, int64_t y, int64_t x) {
  return zup_test::ReferenceSample(kernel, RowsOf(image), y, x);
}

// The whole filtered image written over destination (which keeps its pad bytes).
inline void ReferenceFilter(const Kernel& kernel, const Image& source, Image* destination) {
  zup_test::ReferenceFilterRows(kernel, RowsOf(source), destination->bytes.data());
}

// An asymmetric kernel with an offset, as Create takes it.
inline const Kernel kSobel3{3, 1, 128, {1, 0, -1, 2, 0, -2, 1, 0, -1}};

// The coefficients of the kernel the filter holds now, row by row.
inline std::vector<int32_t> Coefficients(const CImageFilter& filter) {
  const tagFILTERINFO* info = filter.GetFilterInfo();
  return std::vector<int32_t>(info->data, info->data + size_t{info->size} * info->size);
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
      kernel.coefficients[i * n + j] =
          (si == i && sj == j) ? coefficient(rng) : kernel.coefficients[si * n + sj];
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
                                static_cast<uint32_t>(kernel.add), kernel.coefficients.data(),
                                align);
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
    if (written == kApplyFailed) return false;
    out += written;
    row += bands[b];
  }
  uint32_t written = filter.Apply(source.width, 0, source.bpp, nullptr, FinalRows, out);
  if (written == kApplyFailed) return false;
  out += written;
  return out == destination->bytes.data() + destination->bytes.size();
}

// Forces one of the engine's test choices for the life of the scope, then gives the
// choice back to the engine's default.
template <typename Named, typename Choice, void (*Force)(Choice)>
class ForcedChoiceScope {
 public:
  explicit ForcedChoiceScope(const Named& named) { Force(named.choice); }
  ~ForcedChoiceScope() { Force(Choice::kDefault); }
  ForcedChoiceScope(const ForcedChoiceScope&) = delete;
  ForcedChoiceScope& operator=(const ForcedChoiceScope&) = delete;
};

// The row runners a whole-image table runs on: filters created in the scope of one use it,
// with lent threads lent to the rows for the life of a LentThreadsScope.
struct RowRunner {
  const char* name;
  filter::RowRunnerChoice choice;
  uint32_t lent;
};
inline const RowRunner kRowRunners[] = {
    {"serial rows", filter::RowRunnerChoice::kSerial, 0},
    {"pooled rows", filter::RowRunnerChoice::kSplitAlways, 0},
    {"pooled rows on lent threads", filter::RowRunnerChoice::kSplitAlways, 3}};

using RowRunnerScope =
    ForcedChoiceScope<RowRunner, filter::RowRunnerChoice, filter::ForceRowRunner>;

// The runner's lent threads, lending themselves until the scope ends; the scope's end waits
// for every one of them to be given back.
class LentThreadsScope {
 public:
  explicit LentThreadsScope(const RowRunner& runner) : helpers_(runner.lent) {
    for (uint32_t i = 0; i < runner.lent; ++i) threads_.emplace_back([this] { helpers_.Lend(); });
  }
  ~LentThreadsScope() {
    helpers_.End();
    for (std::thread& thread : threads_) thread.join();
  }
  LentThreadsScope(const LentThreadsScope&) = delete;
  LentThreadsScope& operator=(const LentThreadsScope&) = delete;

 private:
  CRowHelpers helpers_;
  std::vector<std::thread> threads_;
};

// A fixture for tables that run on every row path the engine has: each test runs with its
// path forced, and is reported as skipped, by the path's name, where the processor or the
// build lacks it.
class OnEveryRowPath : public ::testing::TestWithParam<filter::RowPath> {
 protected:
  void SetUp() override {
    if (!filter::RowPathRuns(GetParam())) {
      GTEST_SKIP() << "the " << filter::RowPathName(GetParam())
                   << " row path does not run on this processor or build";
    }
    filter::ForceRowPath(GetParam());
  }
  void TearDown() override { filter::UnforceRowPath(); }
};

// The path's name as a test name: letters and digits only.
inline std::string RowPathTestName(const ::testing::TestParamInfo<filter::RowPath>& info) {
  std::string name;
  for (const char* c = filter::RowPathName(info.param); *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

// Runs the fixture's tests once per row path.
#define ZUP_ON_EVERY_ROW_PATH(Fixture)                                                   \
  INSTANTIATE_TEST_SUITE_P(RowPaths, Fixture, ::testing::ValuesIn(filter::kAllRowPaths), \
                           RowPathTestName)

}  // namespace filter_test
