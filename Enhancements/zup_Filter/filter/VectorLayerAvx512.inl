// VectorLayerAvx512.inl - the AVX-512 vector layer: thirty-two output samples to a vector.
//
// Included by the files that compile row filters for AVX-512, inside their anonymous
// namespace in namespace filter, where ZUP_VECTOR_TARGET names at least AVX2, AVX-512F and
// AVX-512BW.
struct Avx512 {
  static constexpr uint32_t kSamples = 32;
  static constexpr uint32_t kInts = 16;
  using Words = __m512i;
  using Ints = __m512i;

  // Rows too short for these vectors: AVX2, which every processor with AVX-512 has.
  static RowFilter Narrower() { return kAvx2Rows; }
  ZUP_VECTOR_TARGET static Words ZeroWords() { return _mm512_setzero_si512(); }
  ZUP_VECTOR_TARGET static Words Bytes(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  ZUP_VECTOR_TARGET static Words Raw(const uint8_t* p) { return _mm512_loadu_si512(p); }
  ZUP_VECTOR_TARGET static Words SubWords(Words a, Words b) { return _mm512_sub_epi16(a, b); }
  ZUP_VECTOR_TARGET static Words HighBytes(Words w) { return _mm512_srli_epi16(w, 8); }
  ZUP_VECTOR_TARGET static Words ShiftWordsUp8(Words w) { return _mm512_slli_epi16(w, 8); }
  ZUP_VECTOR_TARGET static Words AddWords(Words a, Words b) { return _mm512_add_epi16(a, b); }
  ZUP_VECTOR_TARGET static Words ShiftWords(Words w, int32_t n) {
    return _mm512_sll_epi16(w, _mm_cvtsi32_si128(n));
  }
  ZUP_VECTOR_TARGET static Words MulWords(Words a, Words b) { return _mm512_mullo_epi16(a, b); }
  ZUP_VECTOR_TARGET static Words SetWords(int16_t v) { return _mm512_set1_epi16(v); }
  ZUP_VECTOR_TARGET static Words AddWordsSaturated(Words a, Words b) {
    return _mm512_adds_epi16(a, b);
  }
  ZUP_VECTOR_TARGET static Ints LowUnsigned(Words w) {
    return _mm512_cvtepu16_epi32(_mm512_castsi512_si256(w));
  }
  ZUP_VECTOR_TARGET static Ints HighUnsigned(Words w) {
    return _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(w, 1));
  }
  ZUP_VECTOR_TARGET static Ints LowSigned(Words w) {
    return _mm512_cvtepi16_epi32(_mm512_castsi512_si256(w));
  }
  ZUP_VECTOR_TARGET static Ints HighSigned(Words w) {
    return _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(w, 1));
  }
  ZUP_VECTOR_TARGET static Ints ZeroInts() { return _mm512_setzero_si512(); }
  ZUP_VECTOR_TARGET static Ints AddInts(Ints a, Ints b) { return _mm512_add_epi32(a, b); }
  ZUP_VECTOR_TARGET static Ints MulInts(Ints a, Ints b) { return _mm512_mullo_epi32(a, b); }
  ZUP_VECTOR_TARGET static Ints SetInts(int32_t v) { return _mm512_set1_epi32(v); }
  ZUP_VECTOR_TARGET static Ints Pairs(const uint8_t* p, const uint8_t* q, Ints c) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi8(a, b), _mm_unpacklo_epi8(a, b));
    return _mm512_madd_epi16(_mm512_cvtepu8_epi16(pairs), c);
  }
  ZUP_VECTOR_TARGET static void StoreWords(Words w, uint8_t* dst) {
    const __m256i bytes = _mm512_cvtusepi16_epi8(_mm512_max_epi16(w, _mm512_setzero_si512()));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
  }
  ZUP_VECTOR_TARGET static void StoreWords2(Words a, Words b, uint8_t* dst) {
    // The pack works in 128-bit quarters, a's eight samples then b's in each.
    const __m512i packed = _mm512_packus_epi16(a, b);
    const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
    _mm512_storeu_si512(dst, _mm512_permutexvar_epi64(order, packed));
  }
  // Sixteen quotients of sixteen sums.
  ZUP_VECTOR_TARGET static Ints Quotient(Ints sum, const KernelView& k, const Taps& taps) {
    const Division division = taps.division;
    __m512i quotient = sum;
    if (division == Division::kReciprocal) {
      const __m512 reciprocal = _mm512_set1_ps(taps.reciprocal);
      quotient = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(sum), reciprocal));
    } else if (division == Division::kSingle) {
      const __m512 weight = _mm512_set1_ps(static_cast<float>(k.weight));
      quotient = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sum), weight));
    } else if (division == Division::kDouble) {
      const __m512d weight = _mm512_set1_pd(k.weight);
      const __m512d largest = _mm512_set1_pd(2147483647.0);
      __m512d low = _mm512_cvtepi32_pd(_mm512_castsi512_si256(sum));
      __m512d high = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(sum, 1));
      low = _mm512_min_pd(_mm512_div_pd(low, weight), largest);
      high = _mm512_min_pd(_mm512_div_pd(high, weight), largest);
      quotient = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(low)),
                                    _mm512_cvttpd_epi32(high), 1);
    }
    return quotient;
  }
  // Sixteen output values from sixteen sums: quotient, plus add (wrapping), clamped to 0..255.
  ZUP_VECTOR_TARGET static Ints Value(Ints sum, const KernelView& k, const Taps& taps) {
    const __m512i value = _mm512_add_epi32(Quotient(sum, k, taps), _mm512_set1_epi32(k.add));
    return _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()),
                            _mm512_set1_epi32(255));
  }
  // Sixteen 16-bit samples at p widened to 32-bit lanes.
  ZUP_VECTOR_TARGET static Ints Samples16(const uint8_t* p) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  // Sixteen 16-bit values at dst of sixteen exact sums: quotient, plus add257 (257 x add; the
  // pass keeps both within 32 bits), clamped to 0..65535.
  ZUP_VECTOR_TARGET static void StoreValues16(Ints sum, const KernelView& k, const Taps& taps,
                                              int32_t add257, uint8_t* dst) {
    const __m512i value = _mm512_add_epi32(Quotient(sum, k, taps), _mm512_set1_epi32(add257));
    const __m512i clamped =
        _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()), _mm512_set1_epi32(65535));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtepi32_epi16(clamped));
  }
  // Sixteen bytes of sixteen values.
  ZUP_VECTOR_TARGET static void StoreValues(Ints value, uint8_t* dst) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm512_cvtepi32_epi8(value));
  }
  // Thirty-two bytes, even and odd values in turn.
  ZUP_VECTOR_TARGET static void StoreValuesInTurn(Ints even, Ints odd, uint8_t* dst) {
    const __m512i pairs = _mm512_or_si512(even, _mm512_slli_epi32(odd, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm512_cvtepi32_epi16(pairs));
  }
};
