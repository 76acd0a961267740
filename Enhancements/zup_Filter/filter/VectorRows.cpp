// VectorRows.cpp - the AVX2 row filter: sixteen output samples at a time.
//
// The weighted sum is regrouped by coefficient value: the samples under all taps that share
// one coefficient are added first (in 16-bit lanes: at most 15 x 15 samples of 255 fit), and
// each such group sum is multiplied once. The products and their total wrap in 32-bit lanes,
// and a wrapping sum does not depend on grouping or order, so the sum is exactly the scalar
// one. Catalogue kernels have few distinct values, so this also saves most multiplications.
// A kernel whose sums stay within 16 bits whatever the samples (the sum of |coefficient| x
// 255 at most 32767, as for most 3 x 3 and 5 x 5 kernels) multiplies and adds in 16-bit
// lanes, sixteen samples an instruction, and widens only the total; when it also has weight
// 1 and an add within 16 bits, it never widens: the saturating 16-bit add and pack clamp the
// result to 0 .. 255 exactly as the 32-bit arithmetic does, since nothing in it reaches
// beyond 16 bits before the saturation.
// The quotient is a truncated floating-point quotient: for integer operands below 2^24 the
// correctly rounded single-precision quotient never crosses an integer, nor does the
// double-precision one for 32-bit operands, so truncating it gives the integer quotient; the
// one quotient beyond the 32-bit range saturates as in the scalar path. Single precision,
// twice the lanes at a lower cost, serves kernels whose sums stay below 2^24. The samples at
// the end of a row that fill no whole step are computed by the step that ends at the row's
// end; rows of fewer samples than one step go through the scalar evaluation.
#include "zup_Filter/filter/VectorRows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZUP_SCALAR)
#define ZUP_VECTOR_ROWS 1
#include <immintrin.h>
#endif

namespace filter {

#if defined(ZUP_VECTOR_ROWS)
namespace {

// Kernels up to this size keep their taps on the stack.
constexpr uint32_t kMaxVectorSize = 15;
constexpr uint32_t kMaxTaps = kMaxVectorSize * kMaxVectorSize;
// Sums up to these magnitudes fit 16-bit lanes, and a float exactly.
constexpr uint64_t kNarrowBound = 32767;
constexpr uint64_t kSingleBound = uint64_t{1} << 24;

// How a sum becomes its quotient.
enum class Division { kNone, kSingle, kDouble };

// The lanes a kernel is summed in: 32 bits; 16 bits, widened for the quotient; or 16 bits
// throughout, for kernels with weight 1 and an add within 16 bits.
enum class Lanes { kWide, kNarrow, kNarrowThroughout };

// The nonzero coefficients of a kernel, grouped by value, and the arithmetic they need.
struct Taps {
  ptrdiff_t offset[kMaxTaps];     // from the centre sample, in bytes, group after group
  int32_t coefficient[kMaxTaps];  // of each group
  uint32_t size[kMaxTaps];        // taps in each group
  uint32_t groups = 0;
  Lanes lanes = Lanes::kWide;
  Division division = Division::kDouble;
};

// A kernel set up as symmetric is summed as its grouped sums are: every tap takes the
// coefficient of its mirror image in the top-left quarter or the middle row or column, which
// is its own coefficient as long as the description has not been edited since.
template <bool Symmetric>
void CollectTaps(const KernelView& k, ptrdiff_t step, ptrdiff_t stride, Taps* taps) {
  const uint32_t n = k.size;
  auto at = [&k, n](uint32_t i, uint32_t j) {
    if (Symmetric) {
      i = std::min(i, n - 1 - i);
      j = std::min(j, n - 1 - j);
    }
    return static_cast<int32_t>(k.coefficients[i * n + j]);
  };
  uint64_t bound = 0;  // the largest magnitude of any partial sum
  for (uint32_t i = 0; i < n; ++i) {  // the distinct values and how often each occurs
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = at(i, j);
      if (c == 0) continue;
      bound += static_cast<uint64_t>(std::llabs(c)) * 255;
      uint32_t g = 0;
      while (g < taps->groups && taps->coefficient[g] != c) ++g;
      if (g == taps->groups) {
        taps->coefficient[g] = c;
        taps->size[g] = 0;
        ++taps->groups;
      }
      ++taps->size[g];
    }
  }
  uint32_t first[kMaxTaps];  // where each group's offsets go
  for (uint32_t g = 0, next = 0; g < taps->groups; next += taps->size[g], ++g) first[g] = next;
  const ptrdiff_t half = k.half;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = at(i, j);
      if (c == 0) continue;
      uint32_t g = 0;
      while (taps->coefficient[g] != c) ++g;
      taps->offset[first[g]++] = (static_cast<ptrdiff_t>(i) - half) * stride +
                                 (static_cast<ptrdiff_t>(j) - half) * step;
    }
  }
  taps->division = k.weight == 1           ? Division::kNone
                   : bound < kSingleBound ? Division::kSingle
                                          : Division::kDouble;
  const bool addFits = k.add >= INT16_MIN && k.add <= INT16_MAX;
  taps->lanes = bound > kNarrowBound                               ? Lanes::kWide
                : taps->division == Division::kNone && addFits ? Lanes::kNarrowThroughout
                                                                 : Lanes::kNarrow;
}

// The taps last collected on this thread and what they were collected from. The rows of one
// emission reach a thread run after run, often a row at a time, and collecting a large
// kernel's taps takes a good share of the time of one of its rows.
struct CollectedTaps {
  Taps taps;
  uint32_t coefficients[kMaxTaps];
  uint32_t size = 0;  // none collected yet
  int32_t weight = 0;
  int32_t add = 0;
  ptrdiff_t step = 0;
  ptrdiff_t stride = 0;
  bool symmetric = false;

  bool Fits(const KernelView& k, ptrdiff_t withStep, ptrdiff_t withStride, bool sym) const {
    return size == k.size && weight == k.weight && add == k.add && step == withStep &&
           stride == withStride && symmetric == sym &&
           std::memcmp(coefficients, k.coefficients, size_t{size} * size * sizeof(uint32_t)) == 0;
  }
};

// The taps of the kernel for rows of this step and stride: those collected last on this
// thread when they were collected from the same kernel, else collected anew. A kernel edited
// since compares unequal, so its taps are collected again.
template <bool Symmetric>
const Taps& TapsFor(const KernelView& k, ptrdiff_t step, ptrdiff_t stride) {
  thread_local CollectedTaps last;
  if (last.Fits(k, step, stride, Symmetric)) return last.taps;
  last.taps = Taps();
  CollectTaps<Symmetric>(k, step, stride, &last.taps);
  std::memcpy(last.coefficients, k.coefficients, size_t{k.size} * k.size * sizeof(uint32_t));
  last.size = k.size;
  last.weight = k.weight;
  last.add = k.add;
  last.step = step;
  last.stride = stride;
  last.symmetric = Symmetric;
  return last.taps;
}

// The samples under one group's taps added up, for Blocks x 16 consecutive output samples
// starting at src; offset walks on past the group.
template <int Blocks>
__attribute__((target("avx2"))) inline void SumGroup(const ptrdiff_t*& offset, uint32_t taps,
                                                     const uint8_t* src, __m256i* group) {
  for (int b = 0; b < Blocks; ++b) group[b] = _mm256_setzero_si256();
  for (const ptrdiff_t* end = offset + taps; offset != end; ++offset) {
    const uint8_t* p = src + *offset;
    for (int b = 0; b < Blocks; ++b) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
      group[b] = _mm256_add_epi16(group[b], _mm256_cvtepu8_epi16(bytes));
    }
  }
}

// The sums of Blocks x 16 consecutive output samples starting at src, sixteen to a vector in
// 16-bit lanes; only for kernels whose partial sums all fit them.
template <int Blocks>
__attribute__((target("avx2"))) inline void SumNarrow(const Taps& taps, const uint8_t* src,
                                                      __m256i* narrow) {
  for (int b = 0; b < Blocks; ++b) narrow[b] = _mm256_setzero_si256();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    __m256i group[Blocks];
    SumGroup<Blocks>(offset, taps.size[g], src, group);
    const __m256i c = _mm256_set1_epi16(static_cast<int16_t>(taps.coefficient[g]));
    for (int b = 0; b < Blocks; ++b) {
      narrow[b] = _mm256_add_epi16(narrow[b], _mm256_mullo_epi16(group[b], c));
    }
  }
}

// The wrapping sums of Blocks x 16 consecutive output samples starting at src, eight to a
// vector; Narrow kernels sum in 16-bit lanes and widen the totals.
template <int Blocks, bool Narrow>
__attribute__((target("avx2"))) inline void SumBlocks(const Taps& taps, const uint8_t* src,
                                                      __m256i* sums) {
  if (Narrow) {
    __m256i narrow[Blocks];
    SumNarrow<Blocks>(taps, src, narrow);
    for (int b = 0; b < Blocks; ++b) {
      sums[2 * b] = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(narrow[b]));
      sums[2 * b + 1] = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(narrow[b], 1));
    }
    return;
  }
  for (int v = 0; v < 2 * Blocks; ++v) sums[v] = _mm256_setzero_si256();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    __m256i group[Blocks];
    SumGroup<Blocks>(offset, taps.size[g], src, group);
    const __m256i c = _mm256_set1_epi32(taps.coefficient[g]);
    for (int b = 0; b < Blocks; ++b) {
      const __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(group[b]));
      const __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(group[b], 1));
      sums[2 * b] = _mm256_add_epi32(sums[2 * b], _mm256_mullo_epi32(lo, c));
      sums[2 * b + 1] = _mm256_add_epi32(sums[2 * b + 1], _mm256_mullo_epi32(hi, c));
    }
  }
}

// Eight output bytes from eight sums: quotient, plus add (wrapping), clamped to 0..255.
__attribute__((target("avx2"))) inline void StoreFinished(__m256i sum, const KernelView& k,
                                                          Division division, uint8_t* dst) {
  __m256i quotient = sum;
  if (division == Division::kSingle) {
    const __m256 weight = _mm256_set1_ps(static_cast<float>(k.weight));
    quotient = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), weight));
  } else if (division == Division::kDouble) {
    const __m256d weight = _mm256_set1_pd(k.weight);
    const __m256d largest = _mm256_set1_pd(2147483647.0);
    __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum));
    __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1));
    low = _mm256_min_pd(_mm256_div_pd(low, weight), largest);
    high = _mm256_min_pd(_mm256_div_pd(high, weight), largest);
    quotient = _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
  }
  __m256i value = _mm256_add_epi32(quotient, _mm256_set1_epi32(k.add));
  value = _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), _mm256_set1_epi32(255));
  const __m128i words =
      _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

// Blocks x 16 output samples from src to dst.
template <int Blocks, Lanes L>
__attribute__((target("avx2"))) inline void FilterBlocks(const Taps& taps, const KernelView& k,
                                                         const uint8_t* src, uint8_t* dst) {
  if (L == Lanes::kNarrowThroughout) {
    __m256i narrow[Blocks];
    SumNarrow<Blocks>(taps, src, narrow);
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(k.add));
    for (int b = 0; b < Blocks; ++b) narrow[b] = _mm256_adds_epi16(narrow[b], add);
    if (Blocks == 2) {
      // The pack works in 128-bit halves: its quarters hold samples 0-7, 16-23, 8-15, 24-31.
      const __m256i packed = _mm256_packus_epi16(narrow[0], narrow[Blocks - 1]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                          _mm256_permute4x64_epi64(packed, 0xD8));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                       _mm_packus_epi16(_mm256_castsi256_si128(narrow[0]),
                                        _mm256_extracti128_si256(narrow[0], 1)));
    }
    return;
  }
  __m256i sums[2 * Blocks];
  SumBlocks<Blocks, L == Lanes::kNarrow>(taps, src, sums);
  for (int v = 0; v < 2 * Blocks; ++v) StoreFinished(sums[v], k, taps.division, dst + 8 * v);
}

// count samples (at least 16) in each of rows rows: whole vector steps, then for samples that
// fill no whole step the step that ends at the row's end, which writes some samples a second
// time with the same values.
template <Lanes L>
__attribute__((target("avx2"))) void FilterVectored(const Taps& taps, const KernelView& kernel,
                                                    const uint8_t* src, uint8_t* dst,
                                                    uint32_t count, uint32_t rows,
                                                    ptrdiff_t stride) {
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(r) * stride;
    uint32_t x = 0;
    for (; x + 32 <= count; x += 32) FilterBlocks<2, L>(taps, kernel, row + x, out + x);
    if (x + 16 <= count) {
      FilterBlocks<1, L>(taps, kernel, row + x, out + x);
      x += 16;
    }
    if (x < count) FilterBlocks<1, L>(taps, kernel, row + count - 16, out + count - 16);
  }
}

template <bool Symmetric>
void FilterRowAvx2(const KernelView& kernel, const uint8_t* src, uint8_t* dst, uint32_t count,
                   uint32_t rows, ptrdiff_t step, ptrdiff_t stride) {
  if (count < 16) {
    SelectScalarRowFilter(kernel, Symmetric)(kernel, src, dst, count, rows, step, stride);
    return;
  }
  const Taps& taps = TapsFor<Symmetric>(kernel, step, stride);  // the same for every row
  switch (taps.lanes) {
    case Lanes::kNarrowThroughout:
      FilterVectored<Lanes::kNarrowThroughout>(taps, kernel, src, dst, count, rows, stride);
      break;
    case Lanes::kNarrow:
      FilterVectored<Lanes::kNarrow>(taps, kernel, src, dst, count, rows, stride);
      break;
    case Lanes::kWide:
      FilterVectored<Lanes::kWide>(taps, kernel, src, dst, count, rows, stride);
      break;
  }
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

RowFilter SelectVectorRowFilter(const KernelView& kernel, bool symmetric) {
  if (!HasAvx2() || kernel.size > kMaxVectorSize) return nullptr;
  return symmetric ? FilterRowAvx2<true> : FilterRowAvx2<false>;
}

#else

RowFilter SelectVectorRowFilter(const KernelView&, bool) { return nullptr; }

#endif

}  // namespace filter
