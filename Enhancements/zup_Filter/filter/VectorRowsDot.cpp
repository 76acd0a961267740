// VectorRowsDot.cpp - the AVX-512 VNNI row filter: dot products of bytes for large kernels.
//
// A large kernel of coefficients within a signed byte is summed four taps of a row at a time:
// the samples under four neighbouring taps of one output sample are gathered into one 32-bit
// lane by a byte permutation of one load, and one dot-product instruction multiplies them by
// the four coefficients and adds them to the lane's sum. A gathered vector serves every
// output row of a block of up to eight rows whose kernel covers its source row, each with
// that row's coefficients, so each source vector is loaded and permuted once a block rather
// than once an output row. The products of a byte and a signed byte, and the lane sums,
// wrap in 32 bits like the scalar sums (a kernel of signed bytes never comes near it), so
// the values are exactly the scalar ones.
#include <cstddef>
#include <cstdint>

#include "zup_Filter/filter/VectorRows.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZUP_SCALAR)
#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define ZUP_VECTOR_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vnni,avx512vbmi")))

namespace filter {
namespace {

#include "zup_Filter/filter/VectorLayerAvx512.inl"

// Output samples a block computes in each of its rows: two vectors of sixteen 32-bit sums.
constexpr uint32_t kBlockSamples = 32;

// The permutation that gathers, for sixteen output samples from first on, the samples under
// four neighbouring taps step bytes apart into each output's lane.
ZUP_VECTOR_TARGET __m512i GatherIndex(uint32_t first, ptrdiff_t step) {
  alignas(64) uint8_t index[64];
  for (uint32_t o = 0; o < 16; ++o) {
    for (uint32_t t = 0; t < 4; ++t) index[4 * o + t] = static_cast<uint8_t>(first + o + t * step);
  }
  return _mm512_load_si512(index);
}

// The bytes a quad of taps reads for a block: those under its first taps of the kernel
// row (four, or what the last quad has), and no byte beyond the kernel's reach.
inline __mmask64 QuadMask(uint32_t taps, ptrdiff_t step) {
  const uint32_t bytes = kBlockSamples + static_cast<uint32_t>((taps - 1) * step);
  return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
}

// Rows x kBlockSamples output samples, the first centred on src.
template <int Rows>
ZUP_VECTOR_TARGET void DotBlock(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                                const __m512i* gather, __mmask64 full, __mmask64 last) {
  const uint32_t n = pass.kernel.size;
  const ptrdiff_t h = static_cast<ptrdiff_t>(pass.kernel.half);
  const uint32_t quads = pass.dot.quads;
  __m512i sums[Rows][2];
#pragma GCC unroll 8
  for (int r = 0; r < Rows; ++r) sums[r][0] = sums[r][1] = _mm512_setzero_si512();
  // Source row s of the block lies s - h rows from the first output row; output row r reads
  // it against kernel row s - r, a row of zeros where that is none.
  for (uint32_t s = 0; s + 1 < n + Rows; ++s) {
    const uint8_t* row = src + (static_cast<ptrdiff_t>(s) - h) * pass.stride - h * pass.step;
    const int32_t* coefficients = pass.dot.rows + size_t{s + kDotMargin} * quads;
    for (uint32_t q = 0; q < quads; ++q, row += 4 * pass.step) {
      const __m512i bytes = _mm512_maskz_loadu_epi8(q + 1 == quads ? last : full, row);
      const __m512i low = _mm512_permutexvar_epi8(gather[0], bytes);
      const __m512i high = _mm512_permutexvar_epi8(gather[1], bytes);
#pragma GCC unroll 8
      for (int r = 0; r < Rows; ++r) {
        const __m512i c = _mm512_set1_epi32(coefficients[q - static_cast<ptrdiff_t>(r) * quads]);
        sums[r][0] = _mm512_dpbusd_epi32(sums[r][0], low, c);
        sums[r][1] = _mm512_dpbusd_epi32(sums[r][1], high, c);
      }
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < Rows; ++r) {
    uint8_t* out = dst + r * pass.stride;
#pragma GCC unroll 2
    for (int v = 0; v < 2; ++v) {
      Avx512::StoreValues(Avx512::Value(sums[r][v], pass.kernel, pass.taps), out + 16 * v);
    }
  }
}

// count samples (at least kBlockSamples) in each of Rows rows: whole blocks, then the block
// that ends at the row's end.
template <int Rows>
ZUP_VECTOR_TARGET void DotRows(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                               uint32_t count, const __m512i* gather, __mmask64 full,
                               __mmask64 last) {
  uint32_t x = 0;
  for (; x + kBlockSamples <= count; x += kBlockSamples) {
    DotBlock<Rows>(pass, src + x, dst + x, gather, full, last);
  }
  if (x < count) {
    x = count - kBlockSamples;
    DotBlock<Rows>(pass, src + x, dst + x, gather, full, last);
  }
}

ZUP_VECTOR_TARGET void FilterDotRows(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                                     uint32_t count, uint32_t rows) {
  if (count < kBlockSamples) {
    kAvx512Rows(pass, src, dst, count, rows);
    return;
  }
  const __m512i gather[2] = {GatherIndex(0, pass.step), GatherIndex(16, pass.step)};
  const __mmask64 full = QuadMask(4, pass.step);
  const __mmask64 last = QuadMask(pass.kernel.size - 4 * (pass.dot.quads - 1), pass.step);
  static_assert(kDotMargin + 1 == 8, "the largest block is one of eight rows");
  for (; rows >= 8; rows -= 8, src += 8 * pass.stride, dst += 8 * pass.stride) {
    DotRows<8>(pass, src, dst, count, gather, full, last);
  }
  if (rows >= 4) {
    DotRows<4>(pass, src, dst, count, gather, full, last);
    rows -= 4, src += 4 * pass.stride, dst += 4 * pass.stride;
  }
  if (rows >= 2) {
    DotRows<2>(pass, src, dst, count, gather, full, last);
    rows -= 2, src += 2 * pass.stride, dst += 2 * pass.stride;
  }
  if (rows == 1) DotRows<1>(pass, src, dst, count, gather, full, last);
}

}  // namespace

const RowFilter kAvx512DotRows = FilterDotRows;

}  // namespace filter

#else

namespace filter {
const RowFilter kAvx512DotRows = nullptr;
}  // namespace filter

#endif
