// VectorRowsAvx512.cpp - the AVX-512 row filter: thirty-two output samples to a vector.
#include <cstddef>
#include <cstdint>

#include "zup_Filter/filter/VectorRows.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZUP_SCALAR)
#include <immintrin.h>

// GCC's own AVX-512 intrinsics start some results from an undefined vector, which its
// warnings about uninitialized values take for a fault of the caller's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define ZUP_VECTOR_TARGET __attribute__((target("avx2,avx512f,avx512bw")))

namespace filter {
namespace {

#include "zup_Filter/filter/VectorLayerAvx512.inl"
#include "zup_Filter/filter/VectorRows.inl"

}  // namespace

const RowFilter kAvx512Rows = FilterRows<Avx512>;
const RowFilter kAvx512Rows16 = FilterRows16<Avx512>;

}  // namespace filter

#else

namespace filter {
const RowFilter kAvx512Rows = nullptr;
const RowFilter kAvx512Rows16 = nullptr;
}  // namespace filter

#endif
