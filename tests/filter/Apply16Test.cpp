// The 16-bit entry: exact sums against the 16-bit reference, its bands, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterTestSupport.h"

namespace filter_test {
namespace {

// A 16-bit image: rows of stride bytes (RowStride's), held as samples.
struct Image16 {
  uint32_t width = 0, height = 0, bpp = 16, stride = 0;
  std::vector<uint16_t> samples;

  uint32_t StrideSamples() const { return stride / 2; }
  const uint16_t* Row(uint32_t y) const { return samples.data() + size_t{y} * StrideSamples(); }
  zup_test::SampleRows16 Rows() const {
    return {samples.data(), width, height, StrideSamples(), bpp / 16};
  }
};

// Random samples, a quarter of them at the ends of the range where clamping and wide sums
// show.
Image16 RandomImage16(std::mt19937& rng, uint32_t width, uint32_t height, uint32_t bpp,
                      uint32_t align) {
  Image16 image{width, height, bpp, RowStride(width, bpp, align), {}};
  image.samples.resize(size_t{image.StrideSamples()} * height);
  for (uint16_t& s : image.samples) {
    const uint32_t r = rng();
    s = r % 8 == 0 ? 65535 : r % 8 == 1 ? 0 : static_cast<uint16_t>(r >> 8);
  }
  return image;
}

// The whole image through Apply16 in bands; false on a refused call.
bool Apply16InBands(CImageFilter& filter, const Image16& source, const std::vector<uint32_t>& bands,
                    Image16* destination) {
  uint16_t* out = destination->samples.data();
  uint32_t row = 0;
  for (size_t b = 0; b < bands.size(); ++b) {
    const uint32_t written = filter.Apply16(source.width, bands[b], source.bpp, source.Row(row),
                                            b == 0 ? FirstBand : NextBand, out);
    if (written == kApplyFailed || written % 2 != 0) return false;
    out += written / 2;
    row += bands[b];
  }
  const uint32_t written = filter.Apply16(source.width, 0, source.bpp, nullptr, FinalRows, out);
  if (written == kApplyFailed) return false;
  out += written / 2;
  return out == destination->samples.data() + destination->samples.size();
}

// Random kernels (small coefficients, large ones, and ones of the full 32-bit range whose
// 8-bit sums would wrap), depths, alignments and band splits, sample for sample against the
// reference.
void BandSplitsMatchThe16BitReference() {
  std::mt19937 rng(1616);
  const uint32_t sizes[] = {3, 5, 7, 11, 17};
  const int32_t limits[] = {60, 100000, INT32_MAX};
  for (int round = 0; round < 90; ++round) {
    const uint32_t n = sizes[round % 5];
    const uint32_t h = (n - 1) / 2;
    const bool symmetric = (round / 5) % 2 == 1;
    const uint32_t bpp = (round / 10) % 2 == 0 ? 16 : 48;
    const uint32_t align = 2 * (1 + RandomBelow(rng, 4));
    const uint32_t width = 2 * h + RandomBelow(rng, 23);
    const uint32_t height = h + RandomBelow(rng, 20);
    Kernel kernel = RandomKernel(rng, n, symmetric, limits[(round / 20) % 3]);
    if (round % 4 == 0) kernel.weight = 1;  // undivided sums reach the clamps
    const Image16 source = RandomImage16(rng, width, height, bpp, align);
    Image16 expected = RandomImage16(rng, width, height, bpp, align);
    Image16 single = expected, split = expected;
    zup_test::ReferenceFilterRows16(kernel, source.Rows(), expected.samples.data());

    const std::vector<uint32_t> bands = RandomBands(rng, height, h, n, false);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(width) + "x" +
                 std::to_string(height) + " bpp " + std::to_string(bpp) + " align " +
                 std::to_string(align) + " size " + std::to_string(n) + " bands " +
                 std::to_string(bands.size()));
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, align), 1);
    ASSERT_TRUE(Apply16InBands(filter, source, {height}, &single));
    ASSERT_TRUE(Apply16InBands(filter, source, bands, &split));
    ASSERT_EQ(single.samples, expected.samples);
    ASSERT_EQ(split.samples, expected.samples);
  }
}

class Apply16OnRowPath : public OnEveryRowPath {};
ZUP_ON_EVERY_ROW_PATH(Apply16OnRowPath);

TEST_P(Apply16OnRowPath, AnyBandSplitMatchesTheReference) {
  for (const RowRunner& runner : kRowRunners) {
    SCOPED_TRACE(runner.name);
    RowRunnerScope runnerScope(runner);
    LentThreadsScope lent(runner);
    BandSplitsMatchThe16BitReference();
  }
}

// Kernels whose largest sums lie just inside and just past 32 bits (the vector rows' lanes),
// on samples at the top of the range, with a weight and an add that push the quotient and the
// value to their edges too.
TEST_P(Apply16OnRowPath, SumsAtTheEdgeOf32Bits) {
  struct Case {
    int32_t centre, weight, add;
  };
  // 32767 x 65535 = 2147385345 fits; the add's 257 x 3 still does, 257 x 400 does not.
  const Case cases[] = {{32767, 1, 0}, {-32767, 1, 0},    {32767, 1, 3}, {32767, -1, -300},
                        {32768, 1, 0}, {-32768, -1, 400}, {32767, 7, 0}, {32766, 3, -127}};
  std::mt19937 rng(32);
  Image16 source = RandomImage16(rng, 40, 6, 48, 4);
  for (uint16_t& s : source.samples) s = s % 2 == 0 ? 65535 : s;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.centre) + " / " + std::to_string(c.weight) + " + " +
                 std::to_string(c.add));
    const Kernel kernel{3, c.weight, c.add, {0, 0, 0, 0, c.centre, 0, 0, 0, 0}};
    Image16 expected = source, actual = source;
    zup_test::ReferenceFilterRows16(kernel, source.Rows(), expected.samples.data());
    TestFilter filter;
    ASSERT_EQ(filter.Create(kernel, 4), 1);
    ASSERT_TRUE(Apply16InBands(filter, source, {6}, &actual));
    EXPECT_EQ(actual.samples, expected.samples);
  }
}

// Every built-in kernel on a colour image; on flat grey the edge kernels' add of 128 gives
// the middle of the 16-bit range, 32896.
TEST(Apply16Test, CatalogueKernels) {
  std::mt19937 rng(49);
  const Image16 source = RandomImage16(rng, 40, 30, 48, 4);
  for (int number = 0; number < 50; ++number) {
    SCOPED_TRACE(number);
    const Kernel kernel = zup_test::CatalogueKernel(number);
    Image16 expected = source, actual = source;
    zup_test::ReferenceFilterRows16(kernel, source.Rows(), expected.samples.data());
    TestFilter filter;
    ASSERT_EQ(filter.Create(static_cast<SystemFilter>(number), 4), 1);
    ASSERT_TRUE(Apply16InBands(filter, source, {15, 7, 8}, &actual));
    EXPECT_EQ(actual.samples, expected.samples);
  }
  Image16 flat{9, 5, 16, RowStride(9, 16, 4), {}};
  flat.samples.assign(size_t{flat.StrideSamples()} * 5, 40000);
  Image16 out = flat;
  TestFilter filter;
  ASSERT_EQ(filter.Create(SobelX3, 4), 1);
  ASSERT_TRUE(Apply16InBands(filter, flat, {5}, &out));
  EXPECT_EQ(out.Row(2)[4], 32896);
  EXPECT_EQ(out.Row(2)[0], 40000);  // the edge column is copied
}

// The two entries keep to their own depths, and Apply16 refuses what it cannot filter
// exactly or at all, writing nothing.
TEST(Apply16Test, RefusedCalls) {
  std::vector<uint16_t> source(64 * 300, 1000), destination(64 * 300, 0xABCD);
  const std::vector<uint16_t> untouched = destination;
  const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
  auto* out = reinterpret_cast<uint8_t*>(destination.data());
  TestFilter filter;
  ASSERT_EQ(filter.Create(kSobel3, 1), 1);
  for (uint32_t bpp : {8u, 24u, 32u, 0u}) {
    EXPECT_EQ(filter.Apply16(8, 4, bpp, source.data(), FirstBand, destination.data()), kApplyFailed)
        << bpp;
  }
  for (uint32_t bpp : {16u, 48u}) {
    EXPECT_EQ(filter.Apply(8, 4, bpp, bytes, FirstBand, out), kApplyFailed) << bpp;
  }
  // A 16-bit band cannot go on as another depth.
  ASSERT_NE(filter.Apply16(8, 4, 48, source.data(), FirstBand, destination.data()), kApplyFailed);
  destination = untouched;
  EXPECT_EQ(filter.Apply16(8, 4, 16, source.data(), NextBand, destination.data()), kApplyFailed);

  // 257 x 257 coefficients of -2^31: their 16-bit sums could pass 64 bits.
  const uint32_t n = 257;
  TestFilter huge;
  ASSERT_EQ(huge.Create(Kernel{n, 1, 0, std::vector<int32_t>(n * n, INT32_MIN)}, 1), 1);
  EXPECT_EQ(huge.Apply16(300, 200, 16, source.data(), FirstBand, destination.data()), kApplyFailed);
  EXPECT_EQ(destination, untouched);
}

}  // namespace
}  // namespace filter_test
