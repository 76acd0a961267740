// The built-in kernels: each entry as set up, its symmetry, the sum rules, unknown values.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "FilterTestSupport.h"

namespace filter_test {
namespace {

// One expected kernel per built-in value. The entry's position in the table must equal its value,
// because EveryEntryAsSetUp uses one counter as both index and value; an entry added in the middle
// shifts all those after it.
struct Entry {
  SystemFilter value;
  uint32_t size, weight, add;
  // Compared with the int from IsSymmetric, which is 1 only for a kernel mirrored both left to
  // right and top to bottom. GradientVertical3 mirrors left to right only, so its entry says 0.
  int symmetric;
  const char* rows;  // coefficients row by row, rows separated by " / "
};

// clang-format off
const Entry kCatalogue[] = {
    {Smooth3A, 3, 98, 0, 1,
     "1 8 1 / 8 62 8 / 1 8 1"},
    {Smooth3B, 3, 98, 0, 1,
     "5 12 5 / 12 30 12 / 5 12 5"},
    {Smooth5A, 5, 96, 0, 1,
     "0 1 2 1 0 / 1 6 10 6 1 / 2 10 16 10 2 / 1 6 10 6 1 / 0 1 2 1 0"},
    {Smooth5B, 5, 99, 0, 1,
     "1 2 3 2 1 / 2 6 8 6 2 / 3 8 11 8 3 / 2 6 8 6 2 / 1 2 3 2 1"},
    {Sharpen3A, 3, 4, 0, 1,
     "-1 -2 -1 / -2 16 -2 / -1 -2 -1"},
    {Sharpen3B, 3, 2, 0, 1,
     "-1 -2 -1 / -2 14 -2 / -1 -2 -1"},
    {Sharpen5A, 5, 3, 0, 1,
     "0 -1 -2 -1 0 / -1 0 1 0 -1 / -2 1 15 1 -2 / -1 0 1 0 -1 / 0 -1 -2 -1 0"},
    {Sharpen5B, 5, 2, 0, 1,
     "0 -1 -2 -1 0 / -1 0 1 0 -1 / -2 1 14 1 -2 / -1 0 1 0 -1 / 0 -1 -2 -1 0"},
    {LaplaceCross3, 3, 1, 128, 1,
     "0 1 0 / 1 -4 1 / 0 1 0"},
    {LaplaceSquare3, 3, 1, 128, 1,
     "1 1 1 / 1 -8 1 / 1 1 1"},
    {LaplaceDiagonal3, 3, 1, 128, 1,
     "2 -1 2 / -1 -4 -1 / 2 -1 2"},
    {LaplaceOrthogonal3, 3, 1, 128, 1,
     "-1 2 -1 / 2 -4 2 / -1 2 -1"},
    {Laplace5, 5, 1, 128, 1,
     "0 0 -1 0 0 / 0 -1 -2 -1 0 / -1 -2 16 -2 -1 / 0 -1 -2 -1 0 / 0 0 -1 0 0"},
    {ReliefTopRight3, 3, 1, 128, 0,
     "0 0 -1 / 0 1 0 / 0 0 0"},
    {ReliefTopLeft3, 3, 1, 128, 0,
     "-1 0 0 / 0 1 0 / 0 0 0"},
    {PrewittX3, 3, 1, 128, 0,
     "1 0 -1 / 1 0 -1 / 1 0 -1"},
    {PrewittY3, 3, 1, 128, 0,
     "-1 -1 -1 / 0 0 0 / 1 1 1"},
    {SobelX3, 3, 1, 128, 0,
     "1 0 -1 / 2 0 -2 / 1 0 -1"},
    {SobelY3, 3, 1, 128, 0,
     "-1 -2 -1 / 0 0 0 / 1 2 1"},
    {SobelYReversed3, 3, 1, 128, 0,
     "1 2 1 / 0 0 0 / -1 -2 -1"},
    {GradientDiagonal3, 3, 1, 128, 0,
     "-1 0 0 / 0 0 0 / 0 0 1"},
    {MeanCross3, 3, 5, 0, 1,
     "0 1 0 / 1 1 1 / 0 1 0"},
    {MeanDiamond5, 5, 13, 0, 1,
     "0 0 1 0 0 / 0 1 1 1 0 / 1 1 1 1 1 / 0 1 1 1 0 / 0 0 1 0 0"},
    {MeanDisc5, 5, 21, 0, 1,
     "0 1 1 1 0 / 1 1 1 1 1 / 1 1 1 1 1 / 1 1 1 1 1 / 0 1 1 1 0"},
    {MeanDisc3, 3, 5, 0, 1,
     "0 1 0 / 1 1 1 / 0 1 0"},
    {MeanDiagonal3, 3, 5, 0, 1,
     "1 0 1 / 0 1 0 / 1 0 1"},
    {MeanDiagonal5, 5, 9, 0, 1,
     "1 0 0 0 1 / 0 1 0 1 0 / 0 0 1 0 0 / 0 1 0 1 0 / 1 0 0 0 1"},
    {LaplaceCross3B, 3, 1, 128, 1,
     "0 1 0 / 1 -4 1 / 0 1 0"},
    {LaplaceSquare3B, 3, 1, 128, 1,
     "1 1 1 / 1 -8 1 / 1 1 1"},
    {LaplaceOrthogonal3B, 3, 1, 128, 1,
     "-1 2 -1 / 2 -4 2 / -1 2 -1"},
    {GradientVertical3, 3, 1, 128, 0,
     "0 1 0 / 0 0 0 / 0 -1 0"},
    {GradientDiagonalReversed3, 3, 1, 128, 0,
     "1 0 0 / 0 0 0 / 0 0 -1"},
    {Gauss11, 11, 999, 0, 1,
     "6 6 7 7 8 8 8 7 7 6 6 / 6 7 8 8 8 9 8 8 8 7 6 / 7 8 8 9 9 9 9 9 8 8 7 / 7 8 9 10 10 10 10 10 9 8 7 / 8 8 9 10 10 10 10 10 9 8 8 / 8 9 9 10 10 10 10 10 9 9 8 / 8 8 9 10 10 10 10 10 9 8 8 / 7 8 9 10 10 10 10 10 9 8 7 / 7 8 8 9 9 9 9 9 8 8 7 / 6 7 8 8 8 9 8 8 8 7 6 / 6 6 7 7 8 8 8 7 7 6 6"},
    {Gauss9A, 9, 1006, 0, 1,
     "7 8 10 11 11 11 10 8 7 / 8 10 12 13 14 13 12 10 8 / 10 12 14 16 16 16 14 12 10 / 11 13 16 17 18 17 16 13 11 / 11 14 16 18 18 18 16 14 11 / 11 13 16 17 18 17 16 13 11 / 10 12 14 16 16 16 14 12 10 / 8 10 12 13 14 13 12 10 8 / 7 8 10 11 11 11 10 8 7"},
    {Gauss7A, 7, 1004, 0, 1,
     "7 11 15 17 15 11 7 / 11 18 25 27 25 18 11 / 15 25 33 37 33 25 15 / 17 27 37 40 37 27 17 / 15 25 33 37 33 25 15 / 11 18 25 27 25 18 11 / 7 11 15 17 15 11 7"},
    {Gauss7B, 7, 1003, 0, 1,
     "11 15 18 19 18 15 11 / 15 20 23 25 23 20 15 / 18 23 27 29 27 23 18 / 19 25 29 31 29 25 19 / 18 23 27 29 27 23 18 / 15 20 23 25 23 20 15 / 11 15 18 19 18 15 11"},
    {Gauss5A, 5, 998, 0, 1,
     "29 36 39 36 29 / 36 46 50 46 36 / 39 50 54 50 39 / 36 46 50 46 36 / 29 36 39 36 29"},
    {Gauss3A, 3, 1002, 0, 1,
     "88 121 88 / 121 166 121 / 88 121 88"},
    {Gauss3B, 3, 995, 0, 1,
     "11 83 11 / 83 619 83 / 11 83 11"},
    {Gauss3C, 3, 995, 0, 1,
     "67 124 67 / 124 231 124 / 67 124 67"},
    {Gauss5B, 5, 984, 0, 1,
     "9 23 31 23 9 / 23 57 77 57 23 / 31 77 104 77 31 / 23 57 77 57 23 / 9 23 31 23 9"},
    {Gauss7C, 7, 967, 0, 1,
     "2 6 10 12 10 6 2 / 6 14 24 29 24 14 6 / 10 24 41 49 41 24 10 / 12 29 49 59 49 29 12 / 10 24 41 49 41 24 10 / 6 14 24 29 24 14 6 / 2 6 10 12 10 6 2"},
    {Gauss3D, 3, 995, 0, 1,
     "11 83 11 / 83 619 83 / 11 83 11"},
    {Gauss5C, 5, 986, 0, 1,
     "2 13 21 13 2 / 13 59 98 59 13 / 21 98 162 98 21 / 13 59 98 59 13 / 2 13 21 13 2"},
    {Gauss7D, 7, 977, 0, 1,
     "1 4 7 9 7 4 1 / 4 12 24 30 24 12 4 / 7 24 46 58 46 24 7 / 9 30 58 73 58 30 9 / 7 24 46 58 46 24 7 / 4 12 24 30 24 12 4 / 1 4 7 9 7 4 1"},
    {Gauss9B, 9, 953, 0, 1,
     "0 1 3 4 5 4 3 1 0 / 1 4 8 11 13 11 8 4 1 / 3 8 15 22 25 22 15 8 3 / 4 11 22 32 36 32 22 11 4 / 5 13 25 36 41 36 25 13 5 / 4 11 22 32 36 32 22 11 4 / 3 8 15 22 25 22 15 8 3 / 1 4 8 11 13 11 8 4 1 / 0 1 3 4 5 4 3 1 0"},
    {Gauss3E, 3, 995, 0, 1,
     "11 83 11 / 83 619 83 / 11 83 11"},
    {Gauss5D, 5, 990, 0, 1,
     "6 19 27 19 6 / 19 59 86 59 19 / 27 86 126 86 27 / 19 59 86 59 19 / 6 19 27 19 6"},
    {Gauss7E, 7, 978, 0, 1,
     "3 7 11 13 11 7 3 / 7 15 25 29 25 15 7 / 11 25 39 46 39 25 11 / 13 29 46 54 46 29 13 / 11 25 39 46 39 25 11 / 7 15 25 29 25 15 7 / 3 7 11 13 11 7 3"},
    {Gauss9C, 9, 954, 0, 1,
     "2 3 5 7 7 7 5 3 2 / 3 6 10 13 14 13 10 6 3 / 5 10 15 19 21 19 15 10 5 / 7 13 19 25 27 25 19 13 7 / 7 14 21 27 30 27 21 14 7 / 7 13 19 25 27 25 19 13 7 / 5 10 15 19 21 19 15 10 5 / 3 6 10 13 14 13 10 6 3 / 2 3 5 7 7 7 5 3 2"},
};
// clang-format on

std::vector<int32_t> ParseRows(const char* rows) {
  // Words are split at white space, so each slash needs a space on both sides. Written as "1/8",
  // the pair would reach std::stoi as one word, which stops at the slash, yields 1 and loses the
  // 8.
  std::istringstream in(rows);
  std::vector<int32_t> values;
  for (std::string word; in >> word;) {
    // Slashes are dropped without checking row lengths: "0 1 0 / 1 -4 1 / 0 1 0" becomes nine
    // values in one flat list. A slash in the wrong place goes unnoticed; a missing coefficient
    // shows up when the list is compared with the stored kernel.
    if (word != "/") values.push_back(std::stoi(word));
  }
  return values;
}

TEST(CatalogueTest, EveryEntryAsSetUp) {
  // Has to be an ASSERT: the loop below indexes up to 49, and a shorter table would be read past
  // its end.
  ASSERT_EQ(std::size(kCatalogue), 50u);
  for (int32_t value = 0; value < 50; ++value) {
    const Entry& e = kCatalogue[value];
    SCOPED_TRACE(value);
    ASSERT_EQ(e.value, value);
    // A new filter for each entry, so that a Create which stored nothing could not pass on the
    // kernel of the entry before.
    TestFilter filter;
    ASSERT_EQ(filter.Create(e.value, 1), 1);
    const tagFILTERINFO* info = filter.GetFilterInfo();
    EXPECT_EQ(info->size, e.size);
    EXPECT_EQ(info->weight, e.weight);
    EXPECT_EQ(info->add, e.add);
    // The vector comparison covers length as well as values, so it also fails when the stored size
    // differs from the number of coefficients in the entry.
    EXPECT_EQ(Coefficients(filter), ParseRows(e.rows));
    EXPECT_EQ(filter.IsSymmetric(), e.symmetric);
    // Half is the number of rows or columns on each side of the middle: 1 for size 3, 5 for size
    // 11.
    EXPECT_EQ(filter.GetHalf(), (e.size - 1) / 2);
  }
}

// add 0: the coefficients sum to the weight (Gauss11 alone is one short); add 128: to 0.
TEST(CatalogueTest, SumRules) {
  // Works on the kernels the filter hands out, not on kCatalogue, so the rules hold for the
  // engine's own data even if the table above is edited.
  for (int32_t value = 0; value < 50; ++value) {
    SCOPED_TRACE(value);
    TestFilter filter;
    ASSERT_EQ(filter.Create(static_cast<SystemFilter>(value), 1), 1);
    const std::vector<int32_t> k = Coefficients(filter);
    // The 64-bit start value makes std::accumulate add in 64 bits; a plain 0 would make it add in
    // int.
    const int64_t sum = std::accumulate(k.begin(), k.end(), int64_t{0});
    const tagFILTERINFO* info = filter.GetFilterInfo();
    // The add picks the rule. LaplaceCross3 has add 128 and four ones around -4, which sum to 0;
    // Smooth3A has add 0 and gives 4 x 1 + 4 x 8 + 62 = 98, its weight.
    if (info->add == 128) {
      EXPECT_EQ(sum, 0);
    } else {
      EXPECT_EQ(info->add, 0u);
      // Gauss11 sums to 998 against a weight of 999, so one is added for it alone. Both sides are
      // 64-bit signed, which keeps a negative sum from being compared as unsigned.
      EXPECT_EQ(sum + (value == Gauss11 ? 1 : 0), int64_t{info->weight});
    }
  }
}

TEST(CatalogueTest, UnknownValuesChangeNothing) {
  // 50 is the first value past the table, and the two INT limits would break a range check that
  // does arithmetic on the value before comparing it.
  for (int32_t value : {50, -2, 51, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(value);
    TestFilter filter;
    ASSERT_EQ(filter.Create(MeanDiamond5, 4), 1);
    const tagFILTERINFO* before = filter.GetFilterInfo();
    // Asks for alignment 1 while 4 is in force, so that a change of alignment would show in the
    // Apply call below. This differs from a refused size or null coefficients, which still set the
    // alignment.
    EXPECT_EQ(filter.Create(static_cast<SystemFilter>(value), 1), 0);
    EXPECT_EQ(filter.GetFilterInfo(), before);
    EXPECT_EQ(filter.GetFilterInfo()->weight, 13u);
    std::vector<uint8_t> source(64), destination(64);
    // The kernel has h = 2, so a first band of three rows writes one. Five 8-bit pixels take 8
    // bytes at alignment 4; had the refused call set alignment 1, the answer would be 5.
    EXPECT_EQ(filter.Apply(5, 3, 8, source.data(), FirstBand, destination.data()), 8u);  // align 4
  }
}

TEST(CatalogueTest, NoFilterChangesNothing) {
  TestFilter empty;
  // The answer is 1 although there is still no kernel, so a successful Create does not by itself
  // mean that GetFilterInfo returns something.
  EXPECT_EQ(empty.Create(NoFilter, 4), 1);
  EXPECT_EQ(empty.GetFilterInfo(), nullptr);

  TestFilter filter;
  ASSERT_EQ(filter.Create(SobelX3, 4), 1);
  std::vector<uint8_t> source(64), destination(64);
  // Two rows with h = 1 write one row and leave rows carried for the next band, which gives the
  // NoFilter call something it could wrongly drop.
  ASSERT_EQ(filter.Apply(5, 2, 8, source.data(), FirstBand, destination.data()), 8u);
  const tagFILTERINFO* info = filter.GetFilterInfo();
  const uint8_t* carried = filter.m_pCarry;
  EXPECT_EQ(filter.Create(NoFilter, 1), 1);
  // Compares addresses, not contents: the kernel block and the carried block must be the same
  // ones, not equal copies made anew.
  EXPECT_EQ(filter.GetFilterInfo(), info);
  EXPECT_EQ(filter.m_pCarry, carried);
  // Proves two things at once. The band is accepted, so the carried rows are still usable, and one
  // new row releases one output row of 8 bytes, so alignment 4 still holds; alignment 1 would give
  // 5.
  EXPECT_EQ(filter.Apply(5, 1, 8, source.data(), NextBand, destination.data()), 8u);
}

TEST(CatalogueTest, SobelX3OnFlatAreasAndSteps) {
  struct Case {
    const char* name;
    uint8_t left, right;
    uint8_t expected;
  };
  // The kernel takes the left column minus the right, weighted 1, 2, 1, then adds 128. Flat areas
  // cancel to 128; the rising step gives 4 x (0 - 100) + 128 = -272, held at 0; the falling step
  // gives 400 + 128 = 528, held at 255.
  const Case cases[] = {
      {"flat", 100, 100, 128},
      {"rising step", 0, 100, 0},
      {"falling step", 100, 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three rows of four pixels: two on the left, two on the right.
    const uint8_t rows[12] = {c.left,  c.left,  c.right, c.right, c.left,  c.left,
                              c.right, c.right, c.left,  c.left,  c.right, c.right};
    TestFilter filter;
    ASSERT_EQ(filter.Create(SobelX3, 1), 1);
    // Offsets 5 and 6 are the two middle pixels of the middle row, the only ones here with a full
    // 3 x 3 neighbourhood inside the buffer. Both have a left pixel on one side and a right pixel
    // on the other, so they give the same result. The 1 and 4 match this buffer's bytes per pixel
    // and bytes per row.
    EXPECT_EQ(filter.Process(rows + 5, 1, 4), c.expected);
    EXPECT_EQ(filter.Process(rows + 6, 1, 4), c.expected);
  }
}

}  // namespace
}  // namespace filter_test
