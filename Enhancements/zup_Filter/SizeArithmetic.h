// SizeArithmetic.h - buffer sizes computed with overflow checks, refused before allocating.
//
// Every size that the engine, the bitmap record, the plug-in and the host allocate, walk or
// report goes through these: a product or sum that does not fit its type is a refusal,
// never a wrapped small number.
//
//   size_t bytes = 0;
//   if (!sizes::RowBytes(record.Height, record.Stride, &bytes)) return false;  // too large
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

// value + unit - 1 with the bits of unit - 1 cleared, into *out: the next multiple of unit
// when unit is a power of two. False when unit is 0 or the sum does not fit T.
template <typename T>
bool RoundUp(T value, T unit, T* out) {
  T sum = 0;
  if (unit == 0 || !Add(value, static_cast<T>(unit - 1), &sum)) return false;
  *out = sum & static_cast<T>(~(unit - 1));
  return true;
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

// The whole bytes that width pixels of bpp bits fill; it always fits 64 bits.
inline uint64_t PixelRowBytes(uint32_t width, uint32_t bpp) {
  return uint64_t{width} * bpp / 8;
}

}  // namespace sizes
