// KernelEvaluation.h - the value of one output sample and its four evaluations.
//
// The value: the weighted sum of the n x n samples around the centre (kernel row 0 meets the
// row h = (n - 1) / 2 above the centre, column 0 the sample h steps to the left; the kernel
// is not mirrored), divided by the weight truncating toward zero, plus add, clamped to
// 0..255. Products and the sum wrap like two's-complement 32-bit integers; they are formed in
// unsigned arithmetic so the wrap is defined and every order of summation gives the same sum.
// 16-bit samples have no such older contract: their sums are exact, in 64 bits (Apply16 takes
// only kernels whose sums cannot pass them), the add counts 257 times (so 128 stays the
// middle grey) and the value clamps to 0..65535.
// SumPlain is the definition; the written-out 3 x 3 forms and the grouped sums of symmetric
// kernels give exactly its sum and are chosen once per kernel, never per sample. Each takes
// its samples' own step and stride.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

struct tagFILTERINFO;

namespace filter {

// A kernel as the evaluations read it.
struct KernelView {
  const uint32_t* coefficients;  // n x n, row by row, as their two's-complement bit patterns
  uint32_t size;                 // n: odd, at least 3
  uint32_t half;                 // h = (n - 1) / 2
  int32_t weight;                // divisor, never 0
  int32_t add;                   // added after the division
};

// True for the sizes no description made by Create has, and which evaluate to 0 without a
// sample read: even sizes and sizes below 3 (a description edited through GetFilterInfo).
bool IsUnevaluableSize(uint32_t size);

// The view of a description whose block holds (2 x createdHalf + 1)^2 coefficients; false
// for a missing description or one whose size was changed to one the block cannot serve.
bool MakeKernelView(const tagFILTERINFO* info, uint32_t createdHalf, KernelView* view);

// sum / weight truncating toward zero; the one quotient that does not fit, the most negative
// sum divided by -1, saturates to the largest value instead of trapping.
inline int32_t Quotient(int32_t sum, int32_t weight) {
  if (weight == -1) {
    return sum == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -sum;
  }
  return sum / weight;
}

// The sum of a kernel over 8-bit samples (wrapping) and over 16-bit samples (exact).
template <class Sample>
using SumOf = std::conditional_t<sizeof(Sample) == 1, uint32_t, int64_t>;

// One product of the sum: a sample, or a group of at most four, times a coefficient.
template <class Sum>
inline Sum Term(uint32_t samples, uint32_t coefficient) {
  if constexpr (std::is_same_v<Sum, uint32_t>) {
    return samples * coefficient;
  } else {
    return int64_t{samples} * static_cast<int32_t>(coefficient);
  }
}

// The output byte of a weighted sum: quotient, plus add (wrapping), clamped to 0..255.
inline uint8_t Finish(uint32_t sum, int32_t weight, int32_t add) {
  int32_t value =
      static_cast<int32_t>(static_cast<uint32_t>(Quotient(static_cast<int32_t>(sum), weight)) +
                           static_cast<uint32_t>(add));
  // In two steps, which compilers keep free of branches.
  const int32_t atLeastZero = std::max(value, 0);
  return static_cast<uint8_t>(std::min(atLeastZero, 255));
}

// The output sample of an exact 16-bit sum: quotient, plus 257 x add, clamped to 0..65535.
inline uint16_t Finish(int64_t sum, int32_t weight, int32_t add) {
  const int64_t value = sum / weight + int64_t{add} * 257;
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 65535));
}

// The definition: the double loop, rows outer, columns inner.
template <class Sample>
inline SumOf<Sample> SumPlain(const KernelView& k, const Sample* sample, ptrdiff_t step,
                              ptrdiff_t stride) {
  using Sum = SumOf<Sample>;
  const ptrdiff_t half = k.half;
  const uint32_t* c = k.coefficients;
  const Sample* row = sample - half * stride - half * step;
  Sum sum = 0;
  for (uint32_t i = 0; i < k.size; ++i, row += stride) {
    for (uint32_t j = 0; j < k.size; ++j) sum += Term<Sum>(row[j * step], *c++);
  }
  return sum;
}

// 3 x 3, nine products written out: the three row sums, then their total.
template <class Sample>
inline SumOf<Sample> Sum3(const KernelView& k, const Sample* s, ptrdiff_t step, ptrdiff_t stride) {
  using Sum = SumOf<Sample>;
  const uint32_t* c = k.coefficients;
  const Sample* above = s - stride;
  const Sample* below = s + stride;
  Sum top =
      Term<Sum>(above[-step], c[0]) + Term<Sum>(above[0], c[1]) + Term<Sum>(above[step], c[2]);
  Sum middle = Term<Sum>(s[-step], c[3]) + Term<Sum>(s[0], c[4]) + Term<Sum>(s[step], c[5]);
  Sum bottom =
      Term<Sum>(below[-step], c[6]) + Term<Sum>(below[0], c[7]) + Term<Sum>(below[step], c[8]);
  return top + middle + bottom;
}

// Symmetric 3 x 3: corners, middle column, middle row and centre each share one coefficient.
template <class Sample>
inline SumOf<Sample> SumSymmetric3(const KernelView& k, const Sample* s, ptrdiff_t step,
                                   ptrdiff_t stride) {
  using Sum = SumOf<Sample>;
  const uint32_t* c = k.coefficients;
  const Sample* above = s - stride;
  const Sample* below = s + stride;
  uint32_t corners = uint32_t{above[-step]} + above[step] + below[-step] + below[step];
  uint32_t column = uint32_t{above[0]} + below[0];
  uint32_t row = uint32_t{s[-step]} + s[step];
  return Term<Sum>(corners, c[0]) + Term<Sum>(column, c[1]) + Term<Sum>(row, c[3]) +
         Term<Sum>(s[0], c[4]);
}

// Symmetric n x n (n >= 5): the four mirror samples of every coefficient of the top-left
// quarter, the two of the middle column and row, then the centre.
template <class Sample>
inline SumOf<Sample> SumSymmetric(const KernelView& k, const Sample* s, ptrdiff_t step,
                                  ptrdiff_t stride) {
  using Sum = SumOf<Sample>;
  const ptrdiff_t half = k.half;
  const ptrdiff_t n = k.size;
  const uint32_t* c = k.coefficients;
  Sum sum = 0;
  for (ptrdiff_t i = 0; i < half; ++i) {
    const Sample* top = s + (i - half) * stride;
    const Sample* bottom = s + (half - i) * stride;
    for (ptrdiff_t j = 0; j < half; ++j) {
      ptrdiff_t left = (j - half) * step;
      ptrdiff_t right = (half - j) * step;
      uint32_t group = uint32_t{top[left]} + bottom[left] + top[right] + bottom[right];
      sum += Term<Sum>(group, c[i * n + j]);
    }
    sum += Term<Sum>(uint32_t{top[0]} + bottom[0], c[i * n + half]);
  }
  for (ptrdiff_t j = 0; j < half; ++j) {
    sum += Term<Sum>(uint32_t{s[(j - half) * step]} + s[(half - j) * step], c[half * n + j]);
  }
  return sum + Term<Sum>(s[0], c[half * n + half]);
}

}  // namespace filter
