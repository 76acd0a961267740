// Kernel set-up: validation, what a refused Create keeps, symmetry, ownership of the blocks.
#include <gtest/gtest.h>

#include <vector>

#include "FilterTestSupport.h"
#include "zup_Filter/filter/FilterMemory.h"

namespace filter_test {
namespace {

// Symmetric and with add 0, unlike kSobel3, so a test that swaps one for the other can tell which
// kernel is held.
const Kernel kBox3{3, 9, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}};

// The row stride Apply uses now, seen through a one-row FirstBand of a 3 x 3 kernel.
uint32_t StrideSeenByApply(CImageFilter& filter, uint32_t width) {
  std::vector<uint8_t> source(4096), destination(4096);
  // With h = 1 a first band of two rows writes exactly one, so the byte count is the stride: width
  // 5 gives 5, 6 or 8 at alignment 1, 2 or 4. The call starts a new image, so it must not be used
  // in the middle of a band sequence.
  return filter.Apply(width, 2, 8, source.data(), FirstBand, destination.data());
}

TEST(CreateTest, NewObjectHasNoKernel) {
  TestFilter filter;
  EXPECT_EQ(filter.GetFilterInfo(), nullptr);
  EXPECT_EQ(filter.GetHalf(), 0u);
  EXPECT_EQ(filter.IsSymmetric(), 0);
  uint8_t bytes[64] = {};
  // The buffer serves as both: four rows of 8 bytes are the source, and the output would start
  // right after them at byte 32.
  EXPECT_EQ(filter.Apply(8, 4, 8, bytes, FirstBand, bytes + 32), kApplyFailed);
}

TEST(CreateTest, StoresTheKernelAndItsHalf) {
  TestFilter filter;
  Kernel seven{7, 49, 3, std::vector<int32_t>(49)};
  for (size_t i = 0; i < seven.coefficients.size(); ++i) {
    // Values run from -20 to 28 without a repeat, so swapped or transposed coefficients cannot go
    // unnoticed, and negative ones are covered too.
    seven.coefficients[i] = static_cast<int32_t>(i) - 20;
  }
  ASSERT_EQ(filter.Create(seven, 4), 1);
  const tagFILTERINFO* info = filter.GetFilterInfo();
  EXPECT_EQ(info->size, 7u);
  EXPECT_EQ(info->weight, 49u);
  EXPECT_EQ(info->add, 3u);
  EXPECT_EQ(Coefficients(filter), seven.coefficients);
  EXPECT_EQ(filter.GetHalf(), 3u);
  EXPECT_EQ(filter.m_nHalf, 3u);
}

TEST(CreateTest, WeightZeroIsStoredAsOne) {
  TestFilter filter;
  Kernel kernel = kBox3;
  kernel.weight = 0;
  ASSERT_EQ(filter.Create(kernel, 1), 1);
  // The replacement is visible in the stored description: a caller reading the weight back gets 1,
  // not the 0 passed in.
  EXPECT_EQ(filter.GetFilterInfo()->weight, 1u);
}

// Refused arguments keep the previous kernel but still set the row alignment.
TEST(CreateTest, RefusedArgumentsKeepThePreviousKernel) {
  // Holds 25 values only, far fewer than the large sizes below call for, so those sizes must be
  // refused before any coefficient is read.
  const int32_t coefficients[25] = {};
  struct Case {
    uint32_t size;
    const int32_t* data;
  };
  // Sizes below 3 and even sizes are refused. 32769 is the smallest odd size whose block
  // overflows: 12 + 4 x 32769 x 32769 = 4295229456, which wraps to 262160 in 32 bits. 4294967295
  // squared wraps to 1, so the block would seem to need just 16 bytes.
  const Case cases[] = {
      {0, coefficients},
      {1, coefficients},
      {2, coefficients},
      {4, coefficients},
      {3, nullptr},
      {32769, coefficients},  // 12 + 4 x n x n bytes does not fit 32 bits
      {4294967295u, coefficients},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TestFilter filter;
    ASSERT_EQ(filter.Create(kSobel3, 1), 1);
    const tagFILTERINFO* before = filter.GetFilterInfo();
    EXPECT_EQ(filter.CImageFilter::Create(c.size, 1, 0, c.data, 4), 0);
    // The same address as before: the old block is kept, not released and rebuilt.
    EXPECT_EQ(filter.GetFilterInfo(), before);
    EXPECT_EQ(Coefficients(filter), kSobel3.coefficients);
    EXPECT_EQ(filter.GetHalf(), 1u);
    EXPECT_EQ(filter.IsSymmetric(), 0);
    EXPECT_EQ(StrideSeenByApply(filter, 5), 8u);  // alignment 4 now, not 1
  }
}

TEST(CreateTest, RefusedArgumentsKeepTheCarriedRows) {
  Image source = [] {
    std::mt19937 rng(7);
    return RandomImage(rng, 9, 6, 8, 1);
  }();
  // Both outputs start as copies of the source, so bytes that a run leaves unwritten are equal in
  // both and the byte counts must show the gap.
  Image whole = source, split = source;
  TestFilter one, two;
  ASSERT_EQ(one.Create(kSobel3, 1), 1);
  ASSERT_EQ(two.Create(kSobel3, 1), 1);
  ASSERT_TRUE(ApplyInBands(one, source, {6}, &whole));

  uint8_t* out = split.bytes.data();
  out += two.Apply(9, 3, 8, source.Row(0), FirstBand, out);
  // Passes alignment 1, the one already in force, because a refused kernel still sets the
  // alignment and another value would change the row layout between two bands.
  EXPECT_EQ(two.CImageFilter::Create(4, 1, 0, kBox3.coefficients.data(), 1), 0);
  // If NoFilter took alignment 2, rows of 9 bytes would grow to 10 and the end check below would
  // fail. The bands should write 2, 3 and 1 rows: 18 + 27 + 9 = 54 bytes.
  EXPECT_EQ(two.Create(NoFilter, 2), 1);
  out += two.Apply(9, 3, 8, source.Row(3), NextBand, out);
  out += two.Apply(9, 0, 8, nullptr, FinalRows, out);
  EXPECT_EQ(out, split.bytes.data() + split.bytes.size());
  EXPECT_EQ(split.bytes, whole.bytes);
}

TEST(CreateTest, NewKernelDropsTheCarriedRows) {
  TestFilter filter;
  ASSERT_EQ(filter.Create(kSobel3, 1), 1);
  std::vector<uint8_t> source(64), destination(64);
  ASSERT_EQ(filter.Apply(8, 4, 8, source.data(), FirstBand, destination.data()), 24u);
  ASSERT_NE(filter.m_pCarry, nullptr);
  // Same size and alignment as the kernel before, so the carried rows would still fit; they are
  // dropped all the same, since they belong to an image begun with another kernel.
  ASSERT_EQ(filter.Create(kBox3, 1), 1);
  EXPECT_EQ(filter.m_pCarry, nullptr);
  EXPECT_EQ(filter.Apply(8, 4, 8, source.data(), NextBand, destination.data()), kApplyFailed);
}

TEST(CreateTest, NullDescriptionChangesNothing) {
  TestFilter filter;
  ASSERT_EQ(filter.Create(kBox3, 4), 1);
  EXPECT_EQ(filter.Create(static_cast<const tagFILTERINFO*>(nullptr), 1), 0);
  EXPECT_EQ(Coefficients(filter), kBox3.coefficients);
  // Still 8, so alignment 4 stayed: a null description is turned away before the alignment is set,
  // unlike a null coefficient pointer.
  EXPECT_EQ(StrideSeenByApply(filter, 5), 8u);
}

TEST(CreateTest, FromADescription) {
  TestFilter source, copy;
  ASSERT_EQ(source.Create(kSobel3, 1), 1);
  ASSERT_EQ(copy.Create(source.GetFilterInfo(), 2), 1);
  // The copy has a block of its own, so neither filter depends on the life of the other.
  EXPECT_NE(copy.GetFilterInfo(), source.GetFilterInfo());
  EXPECT_EQ(Coefficients(copy), kSobel3.coefficients);
  EXPECT_EQ(copy.GetFilterInfo()->add, 128u);
  EXPECT_EQ(StrideSeenByApply(copy, 5), 6u);
}

// Re-creating a kernel from the object's own description reads it before it is released.
TEST(CreateTest, FromItsOwnDescription) {
  TestFilter filter;
  Kernel big{11, 7, 1, std::vector<int32_t>(121)};
  for (size_t i = 0; i < big.coefficients.size(); ++i) {
    // 121 different values, so reading any part of the block after its release or overwriting is
    // likely to show in the comparison.
    big.coefficients[i] = static_cast<int32_t>(i * 3) - 100;
  }
  ASSERT_EQ(filter.Create(big, 1), 1);
  ASSERT_EQ(filter.Create(filter.GetFilterInfo(), 1), 1);
  EXPECT_EQ(Coefficients(filter), big.coefficients);
  // Fetched again because the Create above may have replaced the block. The next call passes a
  // coefficient pointer into the filter's own block, the same overlap by the other overload.
  const tagFILTERINFO* info = filter.GetFilterInfo();
  ASSERT_EQ(filter.CImageFilter::Create(info->size, info->weight, info->add, info->data, 1), 1);
  EXPECT_EQ(Coefficients(filter), big.coefficients);
}

TEST(CreateTest, OutOfMemoryLeavesNoKernel) {
  TestFilter filter;
  ASSERT_EQ(filter.Create(kSobel3, 1), 1);
  // 0 lets no allocation succeed, so the request for the new kernel block fails; -1 below switches
  // the fault off again for the code that follows.
  filter::InjectAllocationFault(0);
  EXPECT_EQ(filter.Create(kBox3, 1), 0);
  filter::InjectAllocationFault(-1);
  // Unlike refused arguments, a failed allocation costs the previous kernel: the filter is back to
  // the state of a new object, and Apply refuses until another Create succeeds.
  EXPECT_EQ(filter.GetFilterInfo(), nullptr);
  EXPECT_EQ(filter.GetHalf(), 0u);
  uint8_t bytes[64] = {};
  EXPECT_EQ(filter.Apply(8, 4, 8, bytes, FirstBand, bytes + 32), kApplyFailed);
}

// Symmetry means mirrored rows and mirrored columns, not equality across the diagonal: 0 above the
// middle and 1 to its left still counts as symmetric. The 5 x 5 cases each change one coefficient,
// in a corner, the middle row or the middle column, so a check that skips one of these places
// fails.
TEST(CreateTest, Symmetry) {
  struct Case {
    const char* name;
    std::vector<int32_t> k;
    int symmetric;
  };
  // clang-format off
  const Case cases[] = {
      {"binomial", {1, 2, 1, 4, 8, 4, 1, 2, 1}, 1},
      {"sobel", {1, 0, -1, 2, 0, -2, 1, 0, -1}, 0},
      {"top-middle differs from middle-left", {0, 0, 0, 1, -2, 1, 0, 0, 0}, 1},
      {"rows mirrored, columns not", {1, 2, 3, 4, 5, 6, 1, 2, 3}, 0},
      {"5x5 symmetric",
       {1, 2, 3, 2, 1, 4, 5, 6, 5, 4, 7, 8, 9, 8, 7, 4, 5, 6, 5, 4, 1, 2, 3, 2, 1}, 1},
      {"5x5 one corner differs",
       {1, 2, 3, 2, 1, 4, 5, 6, 5, 4, 7, 8, 9, 8, 7, 4, 5, 6, 5, 4, 1, 2, 3, 2, 0}, 0},
      {"5x5 middle row differs",
       {1, 2, 3, 2, 1, 4, 5, 6, 5, 4, 7, 8, 9, 0, 7, 4, 5, 6, 5, 4, 1, 2, 3, 2, 1}, 0},
      {"5x5 middle column differs",
       {1, 2, 3, 2, 1, 4, 5, 6, 5, 4, 7, 8, 9, 8, 7, 4, 5, 0, 5, 4, 1, 2, 3, 2, 1}, 0},
      {"5x5 sign only differs",
       {1, 2, 3, 2, 1, 4, 5, 6, 5, 4, 7, 8, 9, 8, 7, 4, 5, 6, 5, 4, 1, 2, 3, 2, -1}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFilter filter;
    // The size comes from the number of coefficients, so a case must list 9 or 25; other lengths
    // would be taken as 5 x 5.
    const uint32_t n = c.k.size() == 9 ? 3 : 5;
    ASSERT_EQ(filter.Create(Kernel{n, 1, 0, c.k}, 1), 1);
    EXPECT_EQ(filter.IsSymmetric(), c.symmetric);
  }
}

TEST(CreateTest, AssignmentCopiesTheFourDeclaredFields) {
  int32_t a[12] = {3, 9, 128, 5, 6, 7};
  int32_t b[12] = {5, 2, 0, -1, -2, -3};
  // The arrays are laid over the description: size, weight and add in the first three elements,
  // coefficients from index 3 on.
  auto* to = reinterpret_cast<tagFILTERINFO*>(a);
  const auto* from = reinterpret_cast<const tagFILTERINFO*>(b);
  tagFILTERINFO& result = (*to = *from);
  EXPECT_EQ(&result, to);
  EXPECT_EQ(to->size, 5u);
  EXPECT_EQ(to->weight, 2u);
  EXPECT_EQ(to->add, 0u);
  EXPECT_EQ(a[3], -1);
  // Just the first coefficient lies inside the declared struct, so assignment cannot copy a whole
  // kernel; Create has to be used for that.
  EXPECT_EQ(a[4], 6);  // further coefficients stay
  EXPECT_EQ(a[5], 7);
}

}  // namespace
}  // namespace filter_test
