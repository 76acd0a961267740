// FilterCatalogue.cpp - the 50 built-in kernels, each written row by row (the first line is
// kernel row 0, which meets the sample rows above the centre).
#include "zup_Filter/filter/FilterCatalogue.h"

#include <cstddef>
#include <cstring>

#include "zup_Filter/TextCase.h"

namespace filter {
namespace {

// An entry whose coefficient table must hold exactly Size x Size values.
template <uint32_t Size, size_t Count>
constexpr CatalogueEntry MakeEntry(const char* name, uint32_t weight, uint32_t add,
                                   const int32_t (&data)[Count]) {
  // Count is deduced from the array reference, so a row or coefficient left out stops the build:
  // MakeEntry<5> demands 25 values, MakeEntry<3> demands 9. Taking the table as a plain pointer
  // would lose that length and the check with it.
  static_assert(Count == Size * Size, "a kernel table holds size x size coefficients");
  // The entry refers to the table and does not copy it, so each table must have static storage, as
  // the namespace-scope arrays below do.
  return CatalogueEntry{Size, weight, add, data, name};
}

// The coefficients sum to the weight of the table's entry: 4 x 1 + 4 x 8 + 62 = 98. Changing a
// coefficient here means changing that weight in kEntries too, since nothing checks the sum.
constexpr int32_t kSmooth3A[] = {
     1,  8,  1,
     8, 62,  8,
     1,  8,  1,
};
// Same sum as kSmooth3A, 4 x 5 + 4 x 12 + 30 = 98, but with less of it in the centre, so
// neighbours count for more.
constexpr int32_t kSmooth3B[] = {
     5, 12,  5,
    12, 30, 12,
     5, 12,  5,
};
// The rows sum to 4, 24, 40, 24 and 4, together the entry's weight of 96. The zero corners must
// stay written out, because the size check counts them.
constexpr int32_t kSmooth5A[] = {
     0,  1,  2,  1,  0,
     1,  6, 10,  6,  1,
     2, 10, 16, 10,  2,
     1,  6, 10,  6,  1,
     0,  1,  2,  1,  0,
};
// The rows sum to 9, 24, 33, 24 and 9, which gives the weight of 99.
constexpr int32_t kSmooth5B[] = {
     1,  2,  3,  2,  1,
     2,  6,  8,  6,  2,
     3,  8, 11,  8,  3,
     2,  6,  8,  6,  2,
     1,  2,  3,  2,  1,
};
// The eight neighbours sum to -12 and the centre is 16, so the sum is 4, the entry's weight. The
// negative neighbours are what raise the contrast against the centre.
constexpr int32_t kSharpen3A[] = {
    -1, -2, -1,
    -2, 16, -2,
    -1, -2, -1,
};
// Only the centre differs from kSharpen3A: 14 - 12 = 2. With the same neighbours over half the
// weight, the sharpening is stronger.
constexpr int32_t kSharpen3B[] = {
    -1, -2, -1,
    -2, 14, -2,
    -1, -2, -1,
};
// The rows sum to -4, -1, 13, -1 and -4, which gives the weight of 3.
constexpr int32_t kSharpen5A[] = {
     0, -1, -2, -1,  0,
    -1,  0,  1,  0, -1,
    -2,  1, 15,  1, -2,
    -1,  0,  1,  0, -1,
     0, -1, -2, -1,  0,
};
// kSharpen5A with a centre of 14 instead of 15, which lowers the sum, and so the entry's weight,
// from 3 to 2.
constexpr int32_t kSharpen5B[] = {
     0, -1, -2, -1,  0,
    -1,  0,  1,  0, -1,
    -2,  1, 14,  1, -2,
    -1,  0,  1,  0, -1,
     0, -1, -2, -1,  0,
};
// The four direct neighbours cancel the centre, 4 x 1 - 4 = 0, so equal samples give 0. A sum of 0
// cannot serve as a weight, and the entry uses weight 1 with an add of 128.
constexpr int32_t kLaplaceCross3[] = {
     0,  1,  0,
     1, -4,  1,
     0,  1,  0,
};
// Takes in the diagonal neighbours as well, so the centre has to be -8 to keep the sum at 0.
constexpr int32_t kLaplaceSquare3[] = {
     1,  1,  1,
     1, -8,  1,
     1,  1,  1,
};
// The corners give 8, the direct neighbours -4 and the centre -4, which again sum to 0.
constexpr int32_t kLaplaceDiagonal3[] = {
     2, -1,  2,
    -1, -4, -1,
     2, -1,  2,
};
// kLaplaceDiagonal3 with the corner and direct-neighbour coefficients swapped; the sum stays 0.
constexpr int32_t kLaplaceOrthogonal3[] = {
    -1,  2, -1,
     2, -4,  2,
    -1,  2, -1,
};
// Unlike the 3 x 3 Laplace tables above, the centre is positive: 16 against neighbours that sum to
// -16.
constexpr int32_t kLaplace5[] = {
     0,  0, -1,  0,  0,
     0, -1, -2, -1,  0,
    -1, -2, 16, -2, -1,
     0, -1, -2, -1,  0,
     0,  0, -1,  0,  0,
};
// Takes the difference between the centre and one corner neighbour, so a flat area gives 0 and a
// step between those two samples keeps its sign.
constexpr int32_t kReliefTopRight3[] = {
     0,  0, -1,
     0,  1,  0,
     0,  0,  0,
};
constexpr int32_t kReliefTopLeft3[] = {
    -1,  0,  0,
     0,  1,  0,
     0,  0,  0,
};
// Each row is 1, 0, -1, so the result is the difference between the two outer columns summed over
// three rows; the centre column has no part in it.
constexpr int32_t kPrewittX3[] = {
     1,  0, -1,
     1,  0, -1,
     1,  0, -1,
};
// The sign runs the other way from a plain transpose of kPrewittX3, which would have the row of 1s
// on top.
constexpr int32_t kPrewittY3[] = {
    -1, -1, -1,
     0,  0,  0,
     1,  1,  1,
};
// The middle row counts double, so the outer columns weigh 4 and -4, where those of kPrewittX3
// weigh 3 and -3.
constexpr int32_t kSobelX3[] = {
     1,  0, -1,
     2,  0, -2,
     1,  0, -1,
};
constexpr int32_t kSobelY3[] = {
    -1, -2, -1,
     0,  0,  0,
     1,  2,  1,
};
// kSobelY3 with each sign flipped, and also the transpose of kSobelX3. Row order matters here:
// swapping the first and last rows turns it into kSobelY3.
constexpr int32_t kSobelYReversed3[] = {
     1,  2,  1,
     0,  0,  0,
    -1, -2, -1,
};
constexpr int32_t kGradientDiagonal3[] = {
    -1,  0,  0,
     0,  0,  0,
     0,  0,  1,
};
// The weight of an unweighted mean is the number of 1s, here 5, not the 9 cells of the table.
constexpr int32_t kMeanCross3[] = {
    0, 1, 0,
    1, 1, 1,
    0, 1, 0,
};
// The rows hold 1, 3, 5, 3 and 1 ones, so the entry's weight is 13.
constexpr int32_t kMeanDiamond5[] = {
    0, 0, 1, 0, 0,
    0, 1, 1, 1, 0,
    1, 1, 1, 1, 1,
    0, 1, 1, 1, 0,
    0, 0, 1, 0, 0,
};
// The full 5 x 5 square without its four corners: 25 - 4 = 21, the entry's weight.
constexpr int32_t kMeanDisc5[] = {
    0, 1, 1, 1, 0,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    0, 1, 1, 1, 0,
};
// Holds the same coefficients as kMeanCross3; the two stay separate entries, 24 and 21, each with
// its own name and value.
constexpr int32_t kMeanDisc3[] = {
    0, 1, 0,
    1, 1, 1,
    0, 1, 0,
};
constexpr int32_t kMeanDiagonal3[] = {
    1, 0, 1,
    0, 1, 0,
    1, 0, 1,
};
// Both diagonals of five cells share the centre, so the weight is 5 + 5 - 1 = 9.
constexpr int32_t kMeanDiagonal5[] = {
    1, 0, 0, 0, 1,
    0, 1, 0, 1, 0,
    0, 0, 1, 0, 0,
    0, 1, 0, 1, 0,
    1, 0, 0, 0, 1,
};
// This table and the two after it repeat the coefficients of kLaplaceCross3, kLaplaceSquare3 and
// kLaplaceOrthogonal3. An edit to one of a pair does not reach the other.
constexpr int32_t kLaplaceCross3B[] = {
     0,  1,  0,
     1, -4,  1,
     0,  1,  0,
};
constexpr int32_t kLaplaceSquare3B[] = {
     1,  1,  1,
     1, -8,  1,
     1,  1,  1,
};
constexpr int32_t kLaplaceOrthogonal3B[] = {
    -1,  2, -1,
     2, -4,  2,
    -1,  2, -1,
};
constexpr int32_t kGradientVertical3[] = {
     0,  1,  0,
     0,  0,  0,
     0, -1,  0,
};
// kGradientDiagonal3 with its signs flipped, so the same edge moves the result to the other side
// of the entry's add of 128.
constexpr int32_t kGradientDiagonalReversed3[] = {
     1,  0,  0,
     0,  0,  0,
     0,  0, -1,
};
// The largest table, with 121 coefficients. Its middle 5 x 5 cells are all 10, so the falloff lies
// only in the three outer rings.
constexpr int32_t kGauss11[] = {
     6,  6,  7,  7,  8,  8,  8,  7,  7,  6,  6,
     6,  7,  8,  8,  8,  9,  8,  8,  8,  7,  6,
     7,  8,  8,  9,  9,  9,  9,  9,  8,  8,  7,
     7,  8,  9, 10, 10, 10, 10, 10,  9,  8,  7,
     8,  8,  9, 10, 10, 10, 10, 10,  9,  8,  8,
     8,  9,  9, 10, 10, 10, 10, 10,  9,  9,  8,
     8,  8,  9, 10, 10, 10, 10, 10,  9,  8,  8,
     7,  8,  9, 10, 10, 10, 10, 10,  9,  8,  7,
     7,  8,  8,  9,  9,  9,  9,  9,  8,  8,  7,
     6,  7,  8,  8,  8,  9,  8,  8,  8,  7,  6,
     6,  6,  7,  7,  8,  8,  8,  7,  7,  6,  6,
};
// The first four rows sum to 83, 100, 120 and 132 and are mirrored below the middle row of 136: 2
// x 435 + 136 = 1006, the entry's weight.
constexpr int32_t kGauss9A[] = {
     7,  8, 10, 11, 11, 11, 10,  8,  7,
     8, 10, 12, 13, 14, 13, 12, 10,  8,
    10, 12, 14, 16, 16, 16, 14, 12, 10,
    11, 13, 16, 17, 18, 17, 16, 13, 11,
    11, 14, 16, 18, 18, 18, 16, 14, 11,
    11, 13, 16, 17, 18, 17, 16, 13, 11,
    10, 12, 14, 16, 16, 16, 14, 12, 10,
     8, 10, 12, 13, 14, 13, 12, 10,  8,
     7,  8, 10, 11, 11, 11, 10,  8,  7,
};
constexpr int32_t kGauss7A[] = {
     7, 11, 15, 17, 15, 11,  7,
    11, 18, 25, 27, 25, 18, 11,
    15, 25, 33, 37, 33, 25, 15,
    17, 27, 37, 40, 37, 27, 17,
    15, 25, 33, 37, 33, 25, 15,
    11, 18, 25, 27, 25, 18, 11,
     7, 11, 15, 17, 15, 11,  7,
};
constexpr int32_t kGauss7B[] = {
    11, 15, 18, 19, 18, 15, 11,
    15, 20, 23, 25, 23, 20, 15,
    18, 23, 27, 29, 27, 23, 18,
    19, 25, 29, 31, 29, 25, 19,
    18, 23, 27, 29, 27, 23, 18,
    15, 20, 23, 25, 23, 20, 15,
    11, 15, 18, 19, 18, 15, 11,
};
constexpr int32_t kGauss5A[] = {
    29, 36, 39, 36, 29,
    36, 46, 50, 46, 36,
    39, 50, 54, 50, 39,
    36, 46, 50, 46, 36,
    29, 36, 39, 36, 29,
};
// Integer coefficients scaled to a sum near 1000: 4 x 88 + 4 x 121 + 166 = 1002. The entry's
// weight is that exact sum, not a rounded 1000.
constexpr int32_t kGauss3A[] = {
     88, 121,  88,
    121, 166, 121,
     88, 121,  88,
};
// The centre holds 619 of the 995, so this smooths far less than kGauss3A. kGauss3D and kGauss3E
// carry the same nine values under entries 42 and 46.
constexpr int32_t kGauss3B[] = {
     11,  83,  11,
     83, 619,  83,
     11,  83,  11,
};
// Also sums to 995, as kGauss3B does, but with only 231 of it in the centre: 4 x 67 + 4 x 124 +
// 231.
constexpr int32_t kGauss3C[] = {
     67, 124,  67,
    124, 231, 124,
     67, 124,  67,
};
constexpr int32_t kGauss5B[] = {
      9,  23,  31,  23,   9,
     23,  57,  77,  57,  23,
     31,  77, 104,  77,  31,
     23,  57,  77,  57,  23,
      9,  23,  31,  23,   9,
};
constexpr int32_t kGauss7C[] = {
     2,  6, 10, 12, 10,  6,  2,
     6, 14, 24, 29, 24, 14,  6,
    10, 24, 41, 49, 41, 24, 10,
    12, 29, 49, 59, 49, 29, 12,
    10, 24, 41, 49, 41, 24, 10,
     6, 14, 24, 29, 24, 14,  6,
     2,  6, 10, 12, 10,  6,  2,
};
constexpr int32_t kGauss3D[] = {
     11,  83,  11,
     83, 619,  83,
     11,  83,  11,
};
// The rows sum to 51, 242, 400, 242 and 51, which gives the weight of 986.
constexpr int32_t kGauss5C[] = {
      2,  13,  21,  13,   2,
     13,  59,  98,  59,  13,
     21,  98, 162,  98,  21,
     13,  59,  98,  59,  13,
      2,  13,  21,  13,   2,
};
constexpr int32_t kGauss7D[] = {
     1,  4,  7,  9,  7,  4,  1,
     4, 12, 24, 30, 24, 12,  4,
     7, 24, 46, 58, 46, 24,  7,
     9, 30, 58, 73, 58, 30,  9,
     7, 24, 46, 58, 46, 24,  7,
     4, 12, 24, 30, 24, 12,  4,
     1,  4,  7,  9,  7,  4,  1,
};
// The corners are 0 and add nothing to the sum of 953, yet they count toward the 81 values that
// MakeEntry<9> requires.
constexpr int32_t kGauss9B[] = {
     0,  1,  3,  4,  5,  4,  3,  1,  0,
     1,  4,  8, 11, 13, 11,  8,  4,  1,
     3,  8, 15, 22, 25, 22, 15,  8,  3,
     4, 11, 22, 32, 36, 32, 22, 11,  4,
     5, 13, 25, 36, 41, 36, 25, 13,  5,
     4, 11, 22, 32, 36, 32, 22, 11,  4,
     3,  8, 15, 22, 25, 22, 15,  8,  3,
     1,  4,  8, 11, 13, 11,  8,  4,  1,
     0,  1,  3,  4,  5,  4,  3,  1,  0,
};
constexpr int32_t kGauss3E[] = {
     11,  83,  11,
     83, 619,  83,
     11,  83,  11,
};
constexpr int32_t kGauss5D[] = {
      6,  19,  27,  19,   6,
     19,  59,  86,  59,  19,
     27,  86, 126,  86,  27,
     19,  59,  86,  59,  19,
      6,  19,  27,  19,   6,
};
constexpr int32_t kGauss7E[] = {
     3,  7, 11, 13, 11,  7,  3,
     7, 15, 25, 29, 25, 15,  7,
    11, 25, 39, 46, 39, 25, 11,
    13, 29, 46, 54, 46, 29, 13,
    11, 25, 39, 46, 39, 25, 11,
     7, 15, 25, 29, 25, 15,  7,
     3,  7, 11, 13, 11,  7,  3,
};
constexpr int32_t kGauss9C[] = {
     2,  3,  5,  7,  7,  7,  5,  3,  2,
     3,  6, 10, 13, 14, 13, 10,  6,  3,
     5, 10, 15, 19, 21, 19, 15, 10,  5,
     7, 13, 19, 25, 27, 25, 19, 13,  7,
     7, 14, 21, 27, 30, 27, 21, 14,  7,
     7, 13, 19, 25, 27, 25, 19, 13,  7,
     5, 10, 15, 19, 21, 19, 15, 10,  5,
     3,  6, 10, 13, 14, 13, 10,  6,  3,
     2,  3,  5,  7,  7,  7,  5,  3,  2,
};

// An entry's position is its value: FindCatalogueEntry indexes by it and FindCatalogueValue
// returns it. Inserting, removing or reordering entries renumbers those that follow, so a new
// kernel belongs at the end. The entries whose coefficients sum to 0, 8 to 20 and 27 to 31, have
// weight 1 and add 128; the others have add 0.
constexpr CatalogueEntry kEntries[] = {
    MakeEntry<3>("Smooth3A", 98, 0, kSmooth3A),       // 0
    MakeEntry<3>("Smooth3B", 98, 0, kSmooth3B),       // 1
    MakeEntry<5>("Smooth5A", 96, 0, kSmooth5A),       // 2
    MakeEntry<5>("Smooth5B", 99, 0, kSmooth5B),       // 3
    MakeEntry<3>("Sharpen3A", 4, 0, kSharpen3A),      // 4
    MakeEntry<3>("Sharpen3B", 2, 0, kSharpen3B),      // 5
    MakeEntry<5>("Sharpen5A", 3, 0, kSharpen5A),      // 6
    MakeEntry<5>("Sharpen5B", 2, 0, kSharpen5B),      // 7
    MakeEntry<3>("LaplaceCross3", 1, 128, kLaplaceCross3),  // 8
    MakeEntry<3>("LaplaceSquare3", 1, 128, kLaplaceSquare3),  // 9
    MakeEntry<3>("LaplaceDiagonal3", 1, 128, kLaplaceDiagonal3),  // 10
    MakeEntry<3>("LaplaceOrthogonal3", 1, 128, kLaplaceOrthogonal3),  // 11
    MakeEntry<5>("Laplace5", 1, 128, kLaplace5),      // 12
    MakeEntry<3>("ReliefTopRight3", 1, 128, kReliefTopRight3),  // 13
    MakeEntry<3>("ReliefTopLeft3", 1, 128, kReliefTopLeft3),  // 14
    MakeEntry<3>("PrewittX3", 1, 128, kPrewittX3),    // 15
    MakeEntry<3>("PrewittY3", 1, 128, kPrewittY3),    // 16
    MakeEntry<3>("SobelX3", 1, 128, kSobelX3),        // 17
    MakeEntry<3>("SobelY3", 1, 128, kSobelY3),        // 18
    MakeEntry<3>("SobelYReversed3", 1, 128, kSobelYReversed3),  // 19
    MakeEntry<3>("GradientDiagonal3", 1, 128, kGradientDiagonal3),  // 20
    MakeEntry<3>("MeanCross3", 5, 0, kMeanCross3),    // 21
    MakeEntry<5>("MeanDiamond5", 13, 0, kMeanDiamond5),  // 22
    MakeEntry<5>("MeanDisc5", 21, 0, kMeanDisc5),     // 23
    MakeEntry<3>("MeanDisc3", 5, 0, kMeanDisc3),      // 24
    MakeEntry<3>("MeanDiagonal3", 5, 0, kMeanDiagonal3),  // 25
    MakeEntry<5>("MeanDiagonal5", 9, 0, kMeanDiagonal5),  // 26
    MakeEntry<3>("LaplaceCross3B", 1, 128, kLaplaceCross3B),  // 27
    MakeEntry<3>("LaplaceSquare3B", 1, 128, kLaplaceSquare3B),  // 28
    MakeEntry<3>("LaplaceOrthogonal3B", 1, 128, kLaplaceOrthogonal3B),  // 29
    MakeEntry<3>("GradientVertical3", 1, 128, kGradientVertical3),  // 30
    MakeEntry<3>("GradientDiagonalReversed3", 1, 128, kGradientDiagonalReversed3),  // 31
    MakeEntry<11>("Gauss11", 999, 0, kGauss11),       // 32
    MakeEntry<9>("Gauss9A", 1006, 0, kGauss9A),       // 33
    MakeEntry<7>("Gauss7A", 1004, 0, kGauss7A),       // 34
    MakeEntry<7>("Gauss7B", 1003, 0, kGauss7B),       // 35
    MakeEntry<5>("Gauss5A", 998, 0, kGauss5A),        // 36
    MakeEntry<3>("Gauss3A", 1002, 0, kGauss3A),       // 37
    MakeEntry<3>("Gauss3B", 995, 0, kGauss3B),        // 38
    MakeEntry<3>("Gauss3C", 995, 0, kGauss3C),        // 39
    MakeEntry<5>("Gauss5B", 984, 0, kGauss5B),        // 40
    MakeEntry<7>("Gauss7C", 967, 0, kGauss7C),        // 41
    MakeEntry<3>("Gauss3D", 995, 0, kGauss3D),        // 42
    MakeEntry<5>("Gauss5C", 986, 0, kGauss5C),        // 43
    MakeEntry<7>("Gauss7D", 977, 0, kGauss7D),        // 44
    MakeEntry<9>("Gauss9B", 953, 0, kGauss9B),        // 45
    MakeEntry<3>("Gauss3E", 995, 0, kGauss3E),        // 46
    MakeEntry<5>("Gauss5D", 990, 0, kGauss5D),        // 47
    MakeEntry<7>("Gauss7E", 978, 0, kGauss7E),        // 48
    MakeEntry<9>("Gauss9C", 954, 0, kGauss9C),        // 49
};

}  // namespace

// Computed from the array, so both lookups follow when an entry is added. It is signed to compare
// with the int32_t values without a conversion.
constexpr int32_t kCount = sizeof(kEntries) / sizeof(kEntries[0]);

// The entry returned is static and read-only: callers must not free it, and the pointer stays
// valid as long as the program runs.
const CatalogueEntry* FindCatalogueEntry(int32_t value) {
  // The accepted values are 0 to 49. The -1 that FindCatalogueValue gives for an unknown name is
  // refused here, so its result can be passed straight on and checked once for null.
  if (value < 0 || value >= kCount) return nullptr;
  return &kEntries[value];
}

// Scans from entry 0 and stops at the first match, so if two entries ever shared a name, the later
// one could not be reached by it.
int32_t FindCatalogueValue(const char* name) {
  // name must be a terminated, non-null string, since strlen reads it before anything else is
  // checked. Its length is taken once, outside the loop.
  const size_t length = std::strlen(name);
  for (int32_t value = 0; value < kCount; ++value) {
    if (text::SameIgnoringCase(name, length, kEntries[value].name)) return value;
  }
  return -1;
}

}  // namespace filter
