// VectorRows.cpp - the taps of a kernel as the vector row filters sum them.
//
// The weighted sum is regrouped by coefficient value: the samples under all taps that share
// one coefficient are added first, in 16-bit lanes, and each such group sum is multiplied
// once. The products and their total wrap in 32-bit lanes, and a wrapping sum does not depend
// on grouping or order, so the sum is exactly the scalar one. Catalogue kernels have few
// distinct values, so this also saves most multiplications. A kernel whose sums stay within
// 16 bits whatever the samples (the sum of |coefficient| x 255 at most 32767, as for most
// 3 x 3 and 5 x 5 kernels) multiplies and adds in 16-bit lanes and widens only the total,
// its taps grouped by magnitude instead, so that +c and -c share one multiplication, which
// is a shift for a power of two and none for 1 (lanes that wrap on the way still end exact);
// when it also has weight 1 and an add within 16 bits, it never widens: the saturating
// 16-bit add and pack clamp the result to 0 .. 255 exactly as the 32-bit arithmetic does.
// Larger sums take 32-bit lanes: a group sum of at most 257 samples still fits 16 unsigned
// bits, so larger groups are cut into groups of 257; a kernel of mostly distinct
// coefficients that fit 16 bits multiplies and adds its taps two at a time instead, as
// 16-bit pairs whose products are summed in 32 bits.
#include "zup_Filter/filter/VectorRows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/filter/FilterMemory.h"

namespace filter {
namespace {

// The smallest kernel size whose rows the dot products of bytes compute faster than the
// grouped sums.
constexpr uint32_t kSmallestDotSize = 9;

// Sums up to these magnitudes fit 16-bit lanes, and a float exactly.
constexpr uint64_t kNarrowBound = 32767;
// Sums below this magnitude are divided as a product with the weight's reciprocal.
constexpr uint64_t kReciprocalBound = uint64_t{1} << 20;
constexpr uint64_t kSingleBound = uint64_t{1} << 24;
// The samples of 255 whose sum still fits 16 unsigned bits.
constexpr uint32_t kMostGroupTaps = 257;

struct Tap {
  int32_t coefficient;
  ptrdiff_t offset;
};

// Where the taps go: in the pass for small kernels, else in a block of the pass's own, with
// room for the unsorted taps behind them.
bool TapStorage(RowPass* pass, uint32_t count, ptrdiff_t** offsets, TapGroup** groups,
                Tap** unsorted, Tap* local) {
  *offsets = pass->inlineOffset;
  *groups = pass->inlineGroup;
  *unsorted = local;
  if (count <= kInlineTaps) return true;
  size_t bytes = 0;
  if (!sizes::Multiply<size_t>(count, sizeof(ptrdiff_t) + sizeof(TapGroup) + sizeof(Tap), &bytes)) {
    return false;
  }
  auto* block = static_cast<uint8_t*>(AllocateBlock(bytes));
  if (block == nullptr) return false;
  pass->block = block;
  *offsets = reinterpret_cast<ptrdiff_t*>(block);
  *unsorted = reinterpret_cast<Tap*>(block + size_t{count} * sizeof(ptrdiff_t));
  *groups = reinterpret_cast<TapGroup*>(block + size_t{count} * (sizeof(ptrdiff_t) + sizeof(Tap)));
  return true;
}

// The power of two that magnitude is, or -1.
int32_t ShiftFor(int32_t magnitude) {
  for (int32_t shift = 0; shift < 16; ++shift) {
    if (magnitude == int32_t{1} << shift) return shift;
  }
  return -1;
}

// Sorts the taps into their groups, writes their offsets in that order and the groups, and
// answers how many groups there are. by magnitude: the groups of the 16-bit lanes, one a
// magnitude with its negative taps last; else one a coefficient value.
uint32_t GroupTaps(Tap* taps, uint32_t count, bool byMagnitude, ptrdiff_t* offsets,
                   TapGroup* groups) {
  const auto key = [byMagnitude](const Tap& tap) {
    return byMagnitude ? std::abs(tap.coefficient) : tap.coefficient;
  };
  std::sort(taps, taps + count, [&key](const Tap& a, const Tap& b) {
    return key(a) != key(b) ? key(a) < key(b) : a.coefficient > b.coefficient;
  });
  uint32_t g = 0;
  for (uint32_t t = 0; t < count; ++t) {
    offsets[t] = taps[t].offset;
    const uint32_t negative = byMagnitude && taps[t].coefficient < 0 ? 1 : 0;
    if (t > 0 && key(taps[t - 1]) == key(taps[t]) && groups[g - 1].taps < kMostGroupTaps) {
      ++groups[g - 1].taps;
      groups[g - 1].negative += negative;
    } else {
      const int32_t coefficient = key(taps[t]);
      groups[g++] = {coefficient, 1, negative, byMagnitude ? ShiftFor(coefficient) : -1};
    }
  }
  return g;
}

// The coefficient values among taps sorted by value.
uint32_t DistinctCoefficients(const Tap* taps, uint32_t count) {
  uint32_t distinct = 0;
  for (uint32_t t = 0; t < count; ++t) {
    distinct += t > 0 && taps[t - 1].coefficient == taps[t].coefficient ? 0 : 1;
  }
  return distinct;
}

// The division for sums of magnitude at most bound.
void ChooseDivision(const KernelView& k, uint64_t bound, Taps* taps) {
  taps->division = k.weight == 1              ? Division::kNone
                   : bound < kReciprocalBound ? Division::kReciprocal
                   : bound < kSingleBound     ? Division::kSingle
                                              : Division::kDouble;
  if (taps->division == Division::kReciprocal) taps->reciprocal = WeightReciprocal(k.weight);
}

}  // namespace

// Why the product is exact: let a = |s| < 2^20, b = |weight| >= 2, and r = 1/b (1 + e) the
// reciprocal's magnitude. The float nearest 1/b is within half a unit of it, and one unit
// more away from zero puts r above 1/b by at least half a unit and at most one and a half:
// 0 < e <= 2^-22. a is exact in single precision, and the product a/b (1 + e) rounds to a
// float f no smaller than the whole number k below a/b, since k is a float itself. When b
// divides a, f stays below k + 1/2. Otherwise a/b = k + d with 1/b <= d <= 1 - 1/b, and
// f < k + 1 needs 1 - d > (k + 1)(2^-22 + 2^-24) (the product's excess and the rounding's
// half unit near k + 1), which 1/b > (a + b)/b x 1.25 x 2^-22 assures while a + b < 3 x 2^20,
// that is whenever b <= 2a; and when b > 2a, f < 1 and k = 0. So f truncated is k, and the
// sign, the same on both sides, follows.
float WeightReciprocal(int32_t weight) {
  const auto nearest = static_cast<float>(1.0 / static_cast<double>(weight));
  return std::nextafter(nearest, weight > 0 ? HUGE_VALF : -HUGE_VALF);
}

bool Taps16Fit(RowPass* pass) {
  const KernelView& k = pass->kernel;
  constexpr uint64_t kMost = INT32_MAX;
  const uint64_t magnitude = CoefficientMagnitude(k, pass->symmetric, kMost / 65535);
  const uint64_t add = static_cast<uint64_t>(std::llabs(int64_t{k.add})) * 257;
  if (magnitude > kMost / 65535 || magnitude * 65535 + add > kMost) return false;
  const uint64_t bound = magnitude * 65535;
  ChooseDivision(k, bound, &pass->taps);
  return true;
}

bool CollectTaps(RowPass* pass) {
  const KernelView& k = pass->kernel;
  const uint32_t n = k.size;
  uint32_t count = 0;
  uint64_t bound = 0;  // the largest magnitude of any partial sum
  bool pairsFit = true;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = CoefficientAt(k, pass->symmetric, i, j);
      if (c == 0) continue;
      ++count;
      bound += static_cast<uint64_t>(std::llabs(c)) * 255;
      pairsFit = pairsFit && c >= INT16_MIN && c <= INT16_MAX;
    }
  }
  ptrdiff_t* offsets = nullptr;
  TapGroup* groups = nullptr;
  Tap* taps = nullptr;
  Tap local[kInlineTaps];
  if (!TapStorage(pass, count, &offsets, &groups, &taps, local)) return false;

  uint32_t t = 0;
  const ptrdiff_t half = k.half;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = CoefficientAt(k, pass->symmetric, i, j);
      if (c == 0) continue;
      taps[t++] = {c, (static_cast<ptrdiff_t>(i) - half) * pass->stride +
                          (static_cast<ptrdiff_t>(j) - half) * pass->step};
    }
  }
  const bool narrow = bound <= kNarrowBound && pass->samples == Samples::k8Bit;
  const uint32_t g = GroupTaps(taps, count, narrow, offsets, groups);

  Taps& out = pass->taps;
  out.offset = offsets;
  out.group = groups;
  out.groups = g;
  out.count = count;
  ChooseDivision(k, bound, &out);
  const bool addFits = k.add >= INT16_MIN && k.add <= INT16_MAX;
  if (narrow) {
    out.lanes =
        out.division == Division::kNone && addFits ? Lanes::kNarrowThroughout : Lanes::kNarrow;
  } else if (pairsFit && 2 * DistinctCoefficients(taps, count) > count) {
    // One group a tap: the pairs are taken in order, each with its own coefficient.
    for (t = 0; t < count; ++t) groups[t] = {taps[t].coefficient, 1};
    out.groups = count;
    out.lanes = Lanes::kWidePairs;
  } else {
    out.lanes = Lanes::kWide;
  }
  return true;
}

bool CollectDotTaps(RowPass* pass) {
  const KernelView& k = pass->kernel;
  const uint32_t n = k.size;
  if (n < kSmallestDotSize) return false;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = CoefficientAt(k, pass->symmetric, i, j);
      if (c < INT8_MIN || c > INT8_MAX) return false;
    }
  }
  const uint32_t quads = (n + 3) / 4;
  const size_t entries = (size_t{n} + 2 * kDotMargin) * quads;
  auto* rows = static_cast<int32_t*>(AllocateBlock(entries * sizeof(int32_t)));
  if (rows == nullptr) return false;
  std::fill(rows, rows + entries, 0);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t* row = rows + size_t{i + kDotMargin} * quads;
    for (uint32_t j = 0; j < n; ++j) {
      const auto byte =
          static_cast<uint8_t>(static_cast<int8_t>(CoefficientAt(k, pass->symmetric, i, j)));
      row[j / 4] =
          static_cast<int32_t>(static_cast<uint32_t>(row[j / 4]) | uint32_t{byte} << (8 * (j % 4)));
    }
  }
  pass->dotBlock = rows;
  pass->dot = {rows, quads};
  return true;
}

}  // namespace filter
