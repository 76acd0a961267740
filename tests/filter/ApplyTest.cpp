// Band application: row layout, the three stages, carried rows, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "zup_Filter/filter/FilterMemory.h"

namespace filter_test {
namespace {

// The first band's byte count over rows h + 1 is exactly one stride, the one RowStride gives.
TEST(ApplyTest, RowStride) {
  struct Case {
    uint32_t width, bpp, align, stride;
  };
  const Case cases[] = {
      {6, 24, 3, 20}, {5, 8, 4, 8},   {5, 8, 1, 5},  {6, 24, 1, 18}, {5, 8, 2, 6},
      {5, 8, 8, 8},   {7, 24, 4, 24}, {9, 8, 8, 16}, {4, 24, 5, 16}, {3, 8, 6, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.bpp) + " align " +
                 std::to_string(c.align));
    TestFilter filter;
    ASSERT_EQ(filter.Create(kSobel3, c.align), 1);
    std::vector<uint8_t> source(256), destination(256);
    EXPECT_EQ(filter.Apply(c.width, 2, c.bpp, source.data(), FirstBand, destination.data()),
              c.stride);
    EXPECT_EQ(RowStride(c.width, c.bpp, c.align), c.stride);
  }
}

// Rows whose stride rule overflows, or that have no alignment, have no stride.
TEST(ApplyTest, RowStrideWithoutAnAnswer) {
  EXPECT_EQ(RowStride(178956971, 24, 1), 0u);  // width x bpp beyond 32 bits
  EXPECT_EQ(RowStride(10, 8, 536870912), 0u);  // 8 x align beyond 32 bits
  EXPECT_EQ(RowStride(536870911, 8, 2), 0u);   // the rounding beyond 32 bits
  EXPECT_EQ(RowStride(10, 8, 0), 0u);
  EXPECT_EQ(RowStride(536870911, 8, 1), 536870911u);  // the largest that still fits
}

TEST(ApplyTest, FiveRowsAsOneBand) {
  std::mt19937 rng(5);
  Image source = RandomImage(rng, 7, 5, 8, 4);
  Image expected = RandomImage(rng, 7, 5, 8, 4);
  Image actual = expected;
  ReferenceFilter(kSobel3, source, &expected);

  TestFilter filter;
  ASSERT_EQ(filter.Create(kSobel3, 4), 1);
  uint8_t* out = actual.bytes.data();
  uint32_t first = filter.Apply(7, 5, 8, source.Row(0), FirstBand, out);
  EXPECT_EQ(first, 4 * source.stride);
  out += first;
  EXPECT_EQ(filter.Apply(7, 0, 8, source.Row(5), NextBand, out), 0u);
  EXPECT_EQ(filter.Apply(7, 0, 8, nullptr, FinalRows, out), source.stride);
  EXPECT_EQ(actual.bytes, expected.bytes);
}

TEST(ApplyTest, OutermostPixelsAreCopied) {
  std::mt19937 rng(11);
  Image source = RandomImage(rng, 13, 12, 24, 4);
  Image actual = RandomImage(rng, 13, 12, 24, 4);
  TestFilter filter;
  ASSERT_EQ(filter.Create(Gauss11, 4), 1);
  ASSERT_TRUE(ApplyInBands(filter, source, {12}, &actual));
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 15; ++x) {
      EXPECT_EQ(actual.Row(y)[x], source.Row(y)[x]);
      EXPECT_EQ(actual.Row(y)[39 - 15 + x], source.Row(y)[39 - 15 + x]);
    }
  }
}

// Random images, kernels, alignments and band splits, byte for byte against the reference
// and against one single band, on the row path and the row runner in force.
void BandSplitsMatchTheReference() {
  std::mt19937 rng(1234);
  const uint32_t sizes[] = {3, 5, 7, 9, 11, 17, 31};
  for (int round = 0; round < 140; ++round) {
    const uint32_t n = sizes[round % 7];
    const uint32_t h = (n - 1) / 2;
    const bool symmetric = (round / 7) % 2 == 1;
    const uint32_t bpp = (round / 14) % 2 == 0 ? 8 : 24;
    const uint32_t align = 1 + RandomBelow(rng, 8);
    // Now and then rows wide enough for several vectors of every path, coefficients around
    // the ends of a signed byte, and coefficients small enough for sums in 16 bits.
    const uint32_t width = 2 * h + RandomBelow(rng, round % 5 == 0 ? 90 : 23);
    const uint32_t height = h + RandomBelow(rng, 30);
    const int32_t limits[] = {100000, 60, 128, 4};
    Kernel kernel = RandomKernel(rng, n, symmetric, limits[round % 4]);
    Image source = RandomImage(rng, width, height, bpp, align);
    Image expected = RandomImage(rng, width, height, bpp, align);
    Image single = expected, split = expected;
    ReferenceFilter(kernel, source, &expected);

    const std::vector<uint32_t> bands = RandomBands(rng, height, h, 2 * n, true);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(width) + "x" +
                 std::to_string(height) + " bpp " + std::to_string(bpp) + " align " +
                 std::to_string(align) + " size " + std::to_string(n) + " bands " +
                 std::to_string(bands.size()));
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, align), 1);
    ASSERT_TRUE(ApplyInBands(filter, source, {height}, &single));
    ASSERT_TRUE(ApplyInBands(filter, source, bands, &split));
    ASSERT_EQ(single.bytes, expected.bytes);
    ASSERT_EQ(split.bytes, expected.bytes);
  }
}

class ApplyOnRowPath : public OnEveryRowPath {};
ZUP_ON_EVERY_ROW_PATH(ApplyOnRowPath);

// The table on every row path and every row runner.
TEST_P(ApplyOnRowPath, AnyBandSplitMatchesTheReference) {
  for (const RowRunner& runner : kRowRunners) {
    SCOPED_TRACE(runner.name);
    RowRunnerScope runnerScope(runner);
    LentThreadsScope lent(runner);
    BandSplitsMatchTheReference();
  }
}

// Every refused call answers kApplyFailed, writes nothing and keeps what was carried.
TEST(ApplyTest, RefusedCalls) {
  struct Case {
    const char* name;
    uint32_t width, rows, bpp;
    int stage;
    bool started;  // a FirstBand over the image came before
    bool nullSource;
    int allocations;  // allocations that succeed before the fault; -1 for none
  };
  const Case cases[] = {
      {"bpp 32", 8, 4, 32, FirstBand, false, false, -1},
      {"bpp 1", 8, 4, 1, FirstBand, false, false, -1},
      {"bpp 16 continuing", 8, 4, 16, NextBand, true, false, -1},
      {"stage 3", 8, 4, 8, 3, true, false, -1},
      {"stage -1", 8, 4, 8, -1, true, false, -1},
      {"narrower than 2h", 1, 4, 8, FirstBand, false, false, -1},
      {"width 0", 0, 4, 8, FirstBand, false, false, -1},
      {"first band shorter than h", 8, 0, 8, FirstBand, false, false, -1},
      {"next band without a first", 8, 4, 8, NextBand, false, false, -1},
      {"final rows without a first", 8, 0, 8, FinalRows, false, false, -1},
      {"next band of another width", 9, 4, 8, NextBand, true, false, -1},
      {"next band of another depth", 8, 4, 24, NextBand, true, false, -1},
      {"final rows of another width", 7, 0, 8, FinalRows, true, false, -1},
      {"first band without source", 8, 4, 8, FirstBand, false, true, -1},
      {"next band without source", 8, 4, 8, NextBand, true, true, -1},
      {"no work buffer", 8, 4, 8, FirstBand, false, false, 0},
      {"no carried block", 8, 4, 8, FirstBand, false, false, 1},
      {"no work buffer, next band", 8, 4, 8, NextBand, true, false, 0},
      {"no carried block, next band", 8, 4, 8, NextBand, true, false, 1},
      {"no work buffer, large band", 8, 9, 8, NextBand, true, false, 0},
      {"no carried block, final rows", 8, 0, 8, FinalRows, true, false, 1},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image source = RandomImage(rng, 8, 9, 8, 1);
    std::vector<uint8_t> wide(9 * 9 * 3, 7);
    TestFilter filter;
    ASSERT_EQ(filter.Create(kSobel3, 1), 1);
    std::vector<uint8_t> destination(512, 0xAB);
    if (c.started) {
      ASSERT_EQ(filter.Apply(8, 2, 8, source.Row(0), FirstBand, destination.data()), 8u);
      std::fill(destination.begin(), destination.end(), 0xAB);
    }
    const uint8_t* carried = filter.m_pCarry;
    const uint8_t* from =
        c.nullSource ? nullptr : (c.width > 8 || c.bpp > 8 ? wide.data() : source.Row(0));
    filter::InjectAllocationFault(c.allocations);
    uint32_t result = filter.Apply(c.width, c.rows, c.bpp, from, static_cast<FilterStage>(c.stage),
                                   destination.data());
    filter::InjectAllocationFault(-1);
    EXPECT_EQ(result, kApplyFailed);
    EXPECT_EQ(destination, std::vector<uint8_t>(512, 0xAB));
    EXPECT_EQ(filter.m_pCarry, carried);
  }
}

// After a band refused for want of memory the sequence continues as if it had not happened.
TEST(ApplyTest, OutOfMemoryMidwayKeepsTheSequence) {
  std::mt19937 rng(17);
  Image source = RandomImage(rng, 10, 12, 24, 4);
  Image expected = RandomImage(rng, 10, 12, 24, 4);
  Image actual = expected;
  const Kernel kernel = RandomKernel(rng, 5, false, 50);
  ReferenceFilter(kernel, source, &expected);
  TestFilter filter;
  ASSERT_EQ(filter.Create(kernel, 4), 1);
  uint8_t* out = actual.bytes.data();
  out += filter.Apply(10, 3, 24, source.Row(0), FirstBand, out);
  filter::InjectAllocationFault(1);
  EXPECT_EQ(filter.Apply(10, 6, 24, source.Row(3), NextBand, out), kApplyFailed);
  filter::InjectAllocationFault(-1);
  out += filter.Apply(10, 6, 24, source.Row(3), NextBand, out);
  out += filter.Apply(10, 3, 24, source.Row(9), NextBand, out);
  out += filter.Apply(10, 0, 24, nullptr, FinalRows, out);
  EXPECT_EQ(out, actual.bytes.data() + actual.bytes.size());
  EXPECT_EQ(actual.bytes, expected.bytes);
}

// Calls that write no row take a null destination: a first band of just h rows, an empty
// band, and the final rows of a kernel edited to h = 0; the image still comes out whole.
TEST(ApplyTest, BandsThatWriteNothingTakeNoDestination) {
  std::mt19937 rng(29);
  const Kernel kernel = RandomKernel(rng, 7, false, 30);
  Image source = RandomImage(rng, 12, 5, 24, 4);
  Image expected = RandomImage(rng, 12, 5, 24, 4);
  Image actual = expected;
  ReferenceFilter(kernel, source, &expected);
  TestFilter filter;
  ASSERT_EQ(filter.Create(kernel, 4), 1);
  ASSERT_EQ(filter.Apply(12, 3, 24, source.Row(0), FirstBand, nullptr), 0u);
  ASSERT_EQ(filter.Apply(12, 0, 24, nullptr, NextBand, nullptr), 0u);
  uint8_t* out = actual.bytes.data();
  out += filter.Apply(12, 2, 24, source.Row(3), NextBand, out);
  out += filter.Apply(12, 0, 24, nullptr, FinalRows, out);
  EXPECT_EQ(out, actual.bytes.data() + actual.bytes.size());
  EXPECT_EQ(actual.bytes, expected.bytes);

  filter.GetFilterInfo()->size = 1;
  ASSERT_EQ(filter.Apply(12, 0, 24, source.Row(0), FirstBand, nullptr), 0u);
  EXPECT_EQ(filter.Apply(12, 0, 24, nullptr, FinalRows, nullptr), 0u);
  // Rows of no bytes (width 0) write nothing either, however many there are: the row
  // filter is never handed the null destination.
  ASSERT_EQ(filter.Apply(0, 3, 24, source.Row(0), FirstBand, nullptr), 0u);
  ASSERT_EQ(filter.Apply(0, 2, 24, source.Row(0), NextBand, nullptr), 0u);
  EXPECT_EQ(filter.Apply(0, 0, 24, nullptr, FinalRows, nullptr), 0u);
}

// Edits of the description between two images take effect at the next one, on every row
// path: a coefficient, then the weight, then the add. Each Apply prepares its rows from the
// description as it is then, so each sees every edit before it.
TEST_P(ApplyOnRowPath, EditedDescriptionTakesEffectAtTheNextImage) {
  std::mt19937 rng(31);
  {
    Kernel kernel = RandomKernel(rng, 5, false, 20);
    kernel.weight = 3;
    const Image source = RandomImage(rng, 40, 9, 24, 4);
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, 4), 1);
    for (int edit = 0; edit < 4; ++edit) {
      tagFILTERINFO* info = filter.GetFilterInfo();
      int32_t* coefficients = info->data;
      if (edit == 1) coefficients[7] = kernel.coefficients[7] += 3;
      if (edit == 2) info->weight = static_cast<uint32_t>(kernel.weight = 7);
      if (edit == 3) info->add = static_cast<uint32_t>(kernel.add = 17);
      Image expected = source;
      Image actual = source;
      ReferenceFilter(kernel, source, &expected);
      ASSERT_TRUE(ApplyInBands(filter, source, {9}, &actual));
      EXPECT_EQ(actual.bytes, expected.bytes) << "edit " << edit;
    }
  }
}

TEST(ApplyTest, NewFirstBandStartsANewImage) {
  std::mt19937 rng(23);
  Image first = RandomImage(rng, 9, 7, 8, 2);
  Image second = RandomImage(rng, 9, 7, 8, 2);
  Image expected = RandomImage(rng, 9, 7, 8, 2);
  Image actual = expected;
  ReferenceFilter(kSobel3, second, &expected);
  TestFilter filter;
  ASSERT_EQ(filter.Create(kSobel3, 2), 1);
  std::vector<uint8_t> scratch(first.bytes.size());
  ASSERT_NE(filter.Apply(9, 4, 8, first.Row(0), FirstBand, scratch.data()), kApplyFailed);
  ASSERT_TRUE(ApplyInBands(filter, second, {1, 6}, &actual));
  EXPECT_EQ(actual.bytes, expected.bytes);
}

}  // namespace
}  // namespace filter_test
