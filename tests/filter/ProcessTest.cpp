// One output sample: the arithmetic, and every evaluation path against the reference.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/KernelEvaluation.h"
#include "zup_Filter/filter/VectorRows.h"

namespace filter_test {
namespace {

// A 3 x 3 neighbourhood of grey samples, row by row, centred in a 5 x 5 buffer.
struct Neighbourhood {
  uint8_t bytes[25] = {};
  Neighbourhood(std::initializer_list<uint8_t> rows) {
    size_t i = 0;
    for (uint8_t v : rows) bytes[(1 + i / 3) * 5 + 1 + i % 3] = v, ++i;
  }
  const uint8_t* Centre() const { return bytes + 12; }
};

TEST(ProcessTest, Arithmetic) {
  struct Case {
    const char* name;
    Kernel kernel;
    Neighbourhood samples;
    uint8_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {"uniform under a kernel summing to its weight",
       {3, 16, 0, {1, 2, 1, 2, 4, 2, 1, 2, 1}}, {100, 100, 100, 100, 100, 100, 100, 100, 100}, 100},
      {"uniform under a zero-sum kernel",
       {3, 1, 128, {1, 1, 1, 1, -8, 1, 1, 1, 1}}, {100, 100, 100, 100, 100, 100, 100, 100, 100}, 128},
      {"negative quotient truncates toward zero before add",
       {3, 2, 128, {0, 0, 0, 0, -7, 0, 0, 0, 0}}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 125},
      {"above 255 clamps", {3, 1, 0, {0, 0, 0, 0, 2, 0, 0, 0, 0}}, {0, 0, 0, 0, 200, 0, 0, 0, 0}, 255},
      {"below 0 clamps", {3, 1, 0, {0, 0, 0, 0, -1, 0, 0, 0, 0}}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},
      {"symmetric 3x3 grouped", {3, 24, 0, {1, 2, 1, 4, 8, 4, 1, 2, 1}},
       {0, 240, 0, 0, 0, 0, 0, 0, 0}, 20},
      {"kernel row 0 meets the row above, column 0 the left sample",
       {3, 1, 0, {5, 0, 0, 0, 0, 0, 0, 0, 0}}, {10, 1, 1, 1, 1, 1, 1, 1, 1}, 50},
      {"negative weight", {3, -2, 0, {0, 0, 0, 0, -9, 0, 0, 0, 0}}, {0, 0, 0, 0, 10, 0, 0, 0, 0}, 45},
      {"most negative sum over weight -1 saturates",
       {3, -1, 0, {0, 0, 0, 0, INT_MIN, 0, 0, 0, 0}}, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 255},
      {"products wrap like 32-bit integers",
       {3, 1, 128, {0, 0, 0, 0, INT_MAX, 0, 0, 0, 0}}, {0, 0, 0, 0, 2, 0, 0, 0, 0}, 126},
      {"sum wraps past the largest value",
       {3, 1, 0, {0, 0, 0, 0, INT_MAX, 0, 0, 0, 1}}, {0, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
      {"quotient plus add wraps", {3, 1, 2, {0, 0, 0, 0, INT_MAX, 0, 0, 0, 0}},
       {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFilter filter;
    ASSERT_EQ(filter.Create(c.kernel, 1), 1);
    EXPECT_EQ(filter.Process(c.samples.Centre(), 1, 5), c.expected);
  }
}

TEST(ProcessTest, ColourReadsOnlyItsOwnChannel) {
  // Three rows of five colour pixels: the second byte of every pixel is 10, the others 250.
  uint8_t rows[3 * 15];
  for (size_t i = 0; i < sizeof rows; ++i) rows[i] = i % 3 == 1 ? 10 : 250;
  TestFilter filter;
  ASSERT_EQ(filter.Create(Kernel{3, 9, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}}, 1), 1);
  EXPECT_EQ(filter.Process(rows + 15 + 2 * 3 + 1, 3, 15), 10);
}

TEST(ProcessTest, WithoutAUsableKernelGivesZero) {
  const uint8_t samples[25] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                               9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  TestFilter none;
  EXPECT_EQ(none.Process(samples + 12, 1, 5), 0);
  // A description changed through GetFilterInfo. An even size or one below 3 evaluates to 0,
  // and Apply still copies the h pixels at each end of a row; an odd size beyond what the
  // block holds cannot be evaluated, and Apply refuses it, as it refuses size 0, whose h no
  // row is wide enough for.
  struct Case {
    uint32_t size;
    uint32_t written;  // by a first band of all five rows
  };
  const uint32_t kRefused = kApplyFailed;
  const Case cases[] = {{0, kRefused},       {1, 25}, {2, 25}, {4, 20}, {6, 15}, {5, kRefused},
                        {kRefused, kRefused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TestFilter filter;
    ASSERT_EQ(filter.Create(Kernel{3, 1, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}}, 1), 1);
    filter.GetFilterInfo()->size = c.size;
    EXPECT_EQ(filter.Process(samples + 12, 1, 5), 0);
    uint8_t destination[25];
    std::fill(std::begin(destination), std::end(destination), 0xAB);
    ASSERT_EQ(filter.Apply(5, 5, 8, samples, FirstBand, destination), c.written);
    const uint32_t h = (c.size - 1) / 2;  // the half of the edited size
    const uint32_t written = c.written == kRefused ? 0 : c.written;
    for (uint32_t i = 0; i < 25; ++i) {
      const uint32_t x = i % 5;
      const uint8_t expected = i >= written ? 0xAB : (x < h || x >= 5 - h) ? 9 : 0;
      EXPECT_EQ(destination[i], expected) << "byte " << i;
    }
  }
}

// Every way of computing a row of samples, each checked against the reference.
struct Path {
  std::string name;
  std::function<void(const TestFilter&, const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t)>
      run;
};

// A row pass of the filter's kernel on path, prepared for each call as Apply prepares it.
Path RowsOn(const TestFilter& filter, filter::RowPath path, bool symmetric) {
  filter::KernelView view;
  EXPECT_TRUE(filter::MakeKernelView(filter.GetFilterInfo(), filter.m_nHalf, &view));
  std::string name =
      std::string(filter::RowPathName(path)) + (symmetric ? "" : " unsymmetric") + " rows";
  return Path{name, [view, path, symmetric](const TestFilter&, const uint8_t* src, uint8_t* dst,
                                            uint32_t count, uint32_t step, uint32_t stride) {
                filter::RowPass pass;
                filter::PrepareRowPass(view, symmetric, step, stride, path, &pass);
                EXPECT_EQ(pass.path, path);
                pass.filter(pass, src, dst, count, 1);
              }};
}

// Process, the scalar rows as an unsymmetric kernel, and the rows of path.
std::vector<Path> PathsFor(const TestFilter& filter, filter::RowPath path) {
  std::vector<Path> paths;
  paths.push_back({"Process", [](const TestFilter& f, const uint8_t* src, uint8_t* dst,
                                 uint32_t count, uint32_t step, uint32_t stride) {
                     for (uint32_t x = 0; x < count; ++x) dst[x] = f.Process(src + x, step, stride);
                   }});
  paths.push_back(RowsOn(filter, filter::RowPath::kScalar, false));
  paths.push_back(RowsOn(filter, path, filter.IsSymmetric() == 1));
  return paths;
}

class ProcessOnRowPath : public OnEveryRowPath {};
ZUP_ON_EVERY_ROW_PATH(ProcessOnRowPath);

TEST_P(ProcessOnRowPath, EveryPathGivesTheReferenceValue) {
  std::mt19937 rng(2024);
  std::vector<Kernel> kernels;
  for (uint32_t n : {3u, 5u, 7u, 9u, 11u}) {
    for (bool symmetric : {false, true}) {
      kernels.push_back(RandomKernel(rng, n, symmetric, 300));      // everyday coefficients
      kernels.push_back(RandomKernel(rng, n, symmetric, INT_MAX));  // products that wrap
      Kernel unit = RandomKernel(rng, n, symmetric, 40);
      unit.weight = 1;  // no division
      kernels.push_back(unit);
      Kernel negative = RandomKernel(rng, n, symmetric, INT_MAX);
      negative.weight = -1;
      kernels.push_back(negative);
      kernels.push_back(RandomKernel(rng, n, symmetric, 4));  // sums within 16 bits
    }
  }
  // Sums of |coefficient| x 255 just within 16 bits, and just beyond.
  kernels.push_back(Kernel{3, 1, 0, {16, 16, 16, 16, 0, 16, 16, 16, 16}});
  kernels.push_back(Kernel{3, 3, 7, {-16, -16, -16, -16, -1, -16, -16, -16, -16}});
  kernels.push_back(Kernel{3, -2, 300, {-16, -16, -16, -16, 0, -16, -16, -16, -16}});
  kernels.push_back(Kernel{3, -1, 0, {0, 0, 0, 0, INT_MIN, 0, 0, 0, 0}});  // saturates
  // Weight 1 and sums within 16 bits, which never leave 16-bit lanes when the add fits them
  // too: adds at the ends of that range and just beyond it, with sums that carry the total
  // past those ends, or past 0 and 255.
  for (int32_t add : {32767, -32768, 32768, -32769, 255, -255}) {
    kernels.push_back(Kernel{3, 1, add, {16, 16, 16, 16, 0, 16, 16, 16, 16}});
    kernels.push_back(Kernel{3, 1, add, {-16, -16, -16, -16, 0, -16, -16, -16, -16}});
  }
  // Kernels whose taps live in the pass, and larger ones with a block of their own: one
  // coefficient over all taps (groups of more samples than 16 bits can sum), distinct ones
  // that fit 16 bits (taken in pairs, an odd one left over), and wrapping ones.
  kernels.push_back(Kernel{15, 225, 0, std::vector<int32_t>(225, 1)});
  kernels.push_back(Kernel{17, 289, 0, std::vector<int32_t>(289, -1)});
  kernels.push_back(Kernel{31, 961, 3, std::vector<int32_t>(961, 1)});
  kernels.push_back(Kernel{101, 10201, 0, std::vector<int32_t>(10201, 1)});
  kernels.push_back(RandomKernel(rng, 15, true, 1000));
  kernels.push_back(RandomKernel(rng, 3, false, 30000));
  kernels.push_back(RandomKernel(rng, 9, false, 30000));
  kernels.push_back(RandomKernel(rng, 25, false, 32767));
  kernels.push_back(RandomKernel(rng, 31, true, 300));
  kernels.push_back(RandomKernel(rng, 21, false, INT_MAX));
  // Kernels of signed-byte coefficients from 9 x 9 on, which the dot products of bytes sum
  // where the processor has them: the ends of the byte's range over all taps, random ones
  // with 128 (beyond it) now and then, and sizes that fill no whole quad of taps.
  kernels.push_back(Kernel{9, 1, 0, std::vector<int32_t>(81, -128)});
  kernels.push_back(Kernel{13, 169 * 127, 0, std::vector<int32_t>(169, 127)});
  for (uint32_t n : {9u, 11u, 13u, 15u, 25u, 51u}) {
    kernels.push_back(RandomKernel(rng, n, n % 4 == 1, 128));
  }

  for (const Kernel& kernel : kernels) {
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, 1), 1);
    const uint32_t h = filter.GetHalf();
    for (uint32_t bpp : {8u, 24u}) {
      // Widths that leave 1 to 40 inner pixels, so vector bodies and their tails both run.
      for (uint32_t inner : {1u, 3u, 7u, 8u, 16u, 31u, 40u}) {
        Image image = RandomImage(rng, inner + 2 * h, 2 * h + 1, bpp, 1);
        if (inner == 16) std::fill(image.bytes.begin(), image.bytes.end(), 255);  // largest sums
        const uint32_t step = bpp / 8;
        const uint32_t count = inner * step;
        const uint8_t* first = image.Row(h) + h * step;
        std::vector<uint8_t> expected(count);
        for (uint32_t x = 0; x < count; ++x)
          expected[x] = ReferenceValue(kernel, image, h, h * step + x);
        for (const Path& path : PathsFor(filter, GetParam())) {
          SCOPED_TRACE(path.name + ", size " + std::to_string(kernel.size) + ", bpp " +
                       std::to_string(bpp) + ", inner " + std::to_string(inner));
          std::vector<uint8_t> out(count);
          path.run(filter, first, out.data(), count, step, image.stride);
          ASSERT_EQ(out, expected);
        }
      }
    }
  }
}

// The seam forces each path that runs, and giving it up brings back the fastest one.
TEST(ProcessTest, RowPathSeamDecidesThePath) {
  EXPECT_TRUE(filter::RowPathRuns(filter::RowPath::kScalar));
  const filter::RowPath fastest = filter::ChosenRowPath();
  EXPECT_TRUE(filter::RowPathRuns(fastest));
  for (filter::RowPath path : filter::kAllRowPaths) {
    if (!filter::RowPathRuns(path)) continue;
    EXPECT_LE(static_cast<int>(path), static_cast<int>(fastest)) << filter::RowPathName(path);
    filter::ForceRowPath(path);
    EXPECT_EQ(filter::ChosenRowPath(), path);
    filter::UnforceRowPath();
  }
  EXPECT_EQ(filter::ChosenRowPath(), fastest);
}

// A kernel set up as symmetric stays summed by its top-left quarter and the middle row and
// column, as the grouped sums read it, after its other coefficients are edited through
// GetFilterInfo: every path and Apply give the same value.
TEST(ProcessTest, EditedSymmetricKernelKeepsItsEvaluation) {
  std::mt19937 rng(77);
  for (uint32_t n : {3u, 5u, 9u}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const uint32_t h = (n - 1) / 2;
    const Kernel kernel = RandomKernel(rng, n, true, 300);
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, 1), 1);
    ASSERT_EQ(filter.IsSymmetric(), 1);
    int32_t* data = filter.GetFilterInfo()->data;
    data[n * n - 1] += 7;        // bottom-right corner
    data[h * n + n - 1] -= 5;    // right end of the middle row
    data[(n - 1) * n + h] += 3;  // bottom of the middle column

    Image source = RandomImage(rng, 2 * h + 45, 2 * h + 3, 8, 1);
    const uint32_t count = 45;
    std::vector<uint8_t> expected(count);
    for (uint32_t x = 0; x < count; ++x) expected[x] = ReferenceValue(kernel, source, h, h + x);
    for (filter::RowPath rowPath : filter::kAllRowPaths) {
      if (!filter::RowPathRuns(rowPath)) continue;
      for (const Path& path : PathsFor(filter, rowPath)) {
        if (path.name == "scalar unsymmetric rows") continue;  // the plain sum of the edits
        SCOPED_TRACE(path.name);
        std::vector<uint8_t> out(count);
        path.run(filter, source.Row(h) + h, out.data(), count, 1, source.stride);
        EXPECT_EQ(out, expected);
      }
    }
    Image reference = source, applied = source;
    ReferenceFilter(kernel, source, &reference);
    ASSERT_TRUE(ApplyInBands(filter, source, {source.height}, &applied));
    EXPECT_EQ(applied.bytes, reference.bytes);
  }
}

}  // namespace
}  // namespace filter_test

// The vector rows divide sums below 2^20 as a product with the weight's reciprocal: every
// such sum, for weights small and large, of both signs, gives the truncated quotient.
TEST(ProcessTest, ReciprocalQuotientsAreExact) {
  const int32_t weights[] = {2,       3,       5,        7,          9,        10,      16,
                             96,      255,     256,      257,        999,      1000,    4095,
                             65535,   65536,   99991,    524287,     1048575,  1048577, 2097151,
                             2097153, 3145727, 16777215, 1000000007, INT32_MAX};
  constexpr int32_t kLargest = (1 << 20) - 1;
  for (const int32_t magnitude : weights) {
    for (const int32_t weight : {magnitude, -magnitude}) {
      const float reciprocal = filter::WeightReciprocal(weight);
      int32_t wrong = 0;
      for (int32_t sum = -kLargest; sum <= kLargest; ++sum) {
        const auto quotient = static_cast<int32_t>(static_cast<float>(sum) * reciprocal);
        wrong += quotient == sum / weight ? 0 : 1;
      }
      EXPECT_EQ(wrong, 0) << "weight " << weight;
    }
  }
  EXPECT_EQ(
      static_cast<int32_t>(static_cast<float>(-kLargest) * filter::WeightReciprocal(INT32_MIN)), 0);
}
