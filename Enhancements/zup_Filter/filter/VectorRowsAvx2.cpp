// VectorRowsAvx2.cpp - the AVX2 row filter: sixteen output samples to a vector.
#include <cstddef>
#include <cstdint>

#include "zup_Filter/filter/VectorRows.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZUP_SCALAR)
#include <immintrin.h>

// Each function that uses AVX2 intrinsics carries this attribute, so the file itself needs no AVX2
// compiler flag; without it the compiler refuses to inline the intrinsics.
#define ZUP_VECTOR_TARGET __attribute__((target("avx2")))

namespace filter {
namespace {

// The vector operations that FilterRows and FilterRows16 take as a template argument. Words is
// sixteen 16-bit lanes and Ints eight 32-bit ones, so one Words widens into two Ints, low half
// first, in sample order.
struct Avx2 {
  static constexpr uint32_t kSamples = 16;
  static constexpr uint32_t kInts = 8;
  using Words = __m256i;
  using Ints = __m256i;

  // Rows too short for these vectors: none narrower here.
  static RowFilter Narrower() { return nullptr; }
  ZUP_VECTOR_TARGET static Words ZeroWords() { return _mm256_setzero_si256(); }
  ZUP_VECTOR_TARGET static Words Bytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Thirty-two samples as sixteen words, the even sample in each low byte and the odd one in the
  // high byte. The word 0x0502 holds 2 and 5: HighBytes gives 5, and subtracting 5 shifted up by 8
  // leaves 2.
  ZUP_VECTOR_TARGET static Words Raw(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  ZUP_VECTOR_TARGET static Words SubWords(Words a, Words b) { return _mm256_sub_epi16(a, b); }
  ZUP_VECTOR_TARGET static Words HighBytes(Words w) { return _mm256_srli_epi16(w, 8); }
  ZUP_VECTOR_TARGET static Words ShiftWordsUp8(Words w) { return _mm256_slli_epi16(w, 8); }
  ZUP_VECTOR_TARGET static Words AddWords(Words a, Words b) { return _mm256_add_epi16(a, b); }
  // One count serves all lanes. ShiftFor's -1 would act as a huge unsigned count and clear every
  // lane, so a group without a shift has to be multiplied instead.
  ZUP_VECTOR_TARGET static Words ShiftWords(Words w, int32_t n) {
    return _mm256_sll_epi16(w, _mm_cvtsi32_si128(n));
  }
  ZUP_VECTOR_TARGET static Words MulWords(Words a, Words b) { return _mm256_mullo_epi16(a, b); }
  ZUP_VECTOR_TARGET static Words SetWords(int16_t v) { return _mm256_set1_epi16(v); }
  // Stops at the 16-bit limits: 32000 + 1000 gives 32767, which still packs to 255, where a
  // wrapped sum would turn negative and pack to 0.
  ZUP_VECTOR_TARGET static Words AddWordsSaturated(Words a, Words b) {
    return _mm256_adds_epi16(a, b);
  }
  // Zero extension, because a full group of 257 samples of 255 sums to 65535, which sign extension
  // would read as -1.
  ZUP_VECTOR_TARGET static Ints LowUnsigned(Words w) {
    return _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w));
  }
  ZUP_VECTOR_TARGET static Ints HighUnsigned(Words w) {
    return _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w, 1));
  }
  ZUP_VECTOR_TARGET static Ints LowSigned(Words w) {
    return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(w));
  }
  ZUP_VECTOR_TARGET static Ints HighSigned(Words w) {
    return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(w, 1));
  }
  ZUP_VECTOR_TARGET static Ints ZeroInts() { return _mm256_setzero_si256(); }
  ZUP_VECTOR_TARGET static Ints AddInts(Ints a, Ints b) { return _mm256_add_epi32(a, b); }
  ZUP_VECTOR_TARGET static Ints MulInts(Ints a, Ints b) { return _mm256_mullo_epi32(a, b); }
  ZUP_VECTOR_TARGET static Ints SetInts(int32_t v) { return _mm256_set1_epi32(v); }
  // Interleaves eight samples of p with eight of q, so c holds p's coefficient in the low half of
  // each lane and q's in the high half. Samples 10 and 20 with coefficients 3 and -1 give 30 - 20
  // = 10.
  ZUP_VECTOR_TARGET static Ints Pairs(const uint8_t* p, const uint8_t* q, Ints c) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), c);
  }
  ZUP_VECTOR_TARGET static void StoreWords(Words w, uint8_t* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
  }
  ZUP_VECTOR_TARGET static void StoreWords2(Words a, Words b, uint8_t* dst) {
    // The pack works in 128-bit halves: its quarters hold samples 0-7, 16-23, 8-15, 24-31.
    const __m256i packed = _mm256_packus_epi16(a, b);
    // 0xD8 picks quarters 0, 2, 1, 3, which restores sample order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  // Eight quotients of eight sums.
  ZUP_VECTOR_TARGET static Ints Quotient(Ints sum, const KernelView& k, const Taps& taps) {
    const Division division = taps.division;
    // Division::kNone matches no branch below, so the sum itself is the quotient for weight 1.
    __m256i quotient = sum;
    if (division == Division::kReciprocal) {
      const __m256 reciprocal = _mm256_set1_ps(taps.reciprocal);
      // The conversion truncates toward zero, as integer division does: -7 / 2 gives -3.
      quotient = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), reciprocal));
    } else if (division == Division::kSingle) {
      // Sums below 2^24 convert exactly. A larger weight may round, but its quotient stays below 1
      // in magnitude and truncates to 0 either way.
      const __m256 weight = _mm256_set1_ps(static_cast<float>(k.weight));
      quotient = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), weight));
    } else if (division == Division::kDouble) {
      const __m256d weight = _mm256_set1_pd(k.weight);
      // -2147483648 / -1 is one more than an int32_t holds; unclamped, the conversion would answer
      // the most negative value instead of the largest.
      const __m256d largest = _mm256_set1_pd(2147483647.0);
      __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum));
      __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1));
      low = _mm256_min_pd(_mm256_div_pd(low, weight), largest);
      high = _mm256_min_pd(_mm256_div_pd(high, weight), largest);
      quotient = _mm256_set_m128i(_mm256_cvttpd_epi32(high), _mm256_cvttpd_epi32(low));
    }
    return quotient;
  }
  // Eight output values from eight sums: quotient, plus add (wrapping), clamped to 0..255.
  ZUP_VECTOR_TARGET static Ints Value(Ints sum, const KernelView& k, const Taps& taps) {
    const __m256i value = _mm256_add_epi32(Quotient(sum, k, taps), _mm256_set1_epi32(k.add));
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
  }
  // Eight 16-bit samples at p widened to 32-bit lanes.
  ZUP_VECTOR_TARGET static Ints Samples16(const uint8_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Eight 16-bit values at dst of eight exact sums: quotient, plus add257 (257 x add; the
  // pass keeps both within 32 bits), clamped to 0..65535 by the pack.
  ZUP_VECTOR_TARGET static void StoreValues16(Ints sum, const KernelView& k, const Taps& taps,
                                              int32_t add257, uint8_t* dst) {
    const __m256i value = _mm256_add_epi32(Quotient(sum, k, taps), _mm256_set1_epi32(add257));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst),
        _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1)));
  }
  // Eight bytes of eight values.
  ZUP_VECTOR_TARGET static void StoreValues(Ints value, uint8_t* dst) {
    // The second pack reads its words as signed, so a value of 40000 would become 0; the values
    // must already lie within 0 to 255, as Value leaves them.
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
  }
  // Sixteen bytes, even and odd values in turn.
  ZUP_VECTOR_TARGET static void StoreValuesInTurn(Ints even, Ints odd, uint8_t* dst) {
    // Both inputs must be within 0 to 255. Even 18 and odd 52 make 18 + 52 x 256 = 13330, stored
    // low byte first as 18, 52; the largest pair, 65535, still passes the pack unchanged.
    const __m256i pairs = _mm256_or_si256(even, _mm256_slli_epi32(odd, 8));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(dst),
        _mm_packus_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
  }
};

#include "zup_Filter/filter/VectorRows.inl"

}  // namespace

// Set by the build alone: nothing here asks whether the processor has AVX2, which a call requires.
const RowFilter kAvx2Rows = FilterRows<Avx2>;
const RowFilter kAvx2Rows16 = FilterRows16<Avx2>;

}  // namespace filter

#else

namespace filter {
// A const at namespace scope is local to its file unless declared extern first, so this branch
// needs VectorRows.h too.
const RowFilter kAvx2Rows = nullptr;
const RowFilter kAvx2Rows16 = nullptr;
}  // namespace filter

#endif
