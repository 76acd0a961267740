// SizeArithmetic.h - buffer sizes computed with overflow checks, refused before allocating.
//
// Every size the engine allocates or reports goes through these: a product or sum that does
// not fit its type is a refusal, never a wrapped small number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sizes {

// a * b into *out; false when the product does not fit T.
template <typename T>
bool Multiply(T a, T b, T* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// a + b into *out; false when the sum does not fit T.
template <typename T>
bool Add(T a, T b, T* out) {
  return !__builtin_add_overflow(a, b, out);
}

// Bytes of a kernel description of size x size coefficients: three header words and the
// coefficients, 12 + 4 x size x size; false when that does not fit 32 bits.
inline bool DescriptionBytes(uint32_t size, uint32_t* bytes) {
  uint32_t count = 0;
  return Multiply(size, size, &count) && Multiply(count, 4u, &count) && Add(count, 12u, bytes);
}

// Bytes of rows rows of stride bytes each, as a heap size; false when it does not fit.
inline bool RowBytes(uint32_t rows, uint32_t stride, size_t* bytes) {
  return Multiply<size_t>(rows, stride, bytes);
}

}  // namespace sizes
