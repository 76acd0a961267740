// ScriptNumbers.h - a script's numbers (doubles) made whole, with range checks.
//
// Scripts hand over doubles. The script engine's own integer conversion differs between its
// builds: some truncate, the usual 32-bit x86 builds round to nearest and wrap modulo 2^32,
// and an out-of-range double is undefined behaviour in C++. So every number a script gives
// the plug-in is read as a double and made whole here, truncated toward zero on every
// target, and a value whose whole part does not fit (NaN and the infinities included) is
// never a wrapped number.
//
//   uint32_t x = 0;
//   if (!numbers::Truncate(lua_tonumber(L, -1), &x)) return "outside";  // refused
//   int32_t size = numbers::Saturate<int32_t>(lua_tonumber(L, -1));      // clamped
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace numbers {

// value truncated toward zero into *out; false when the whole part does not fit T, and for
// NaN and the infinities. *out is left as it was then.
template <typename T>
bool Truncate(double value, T* out) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "a whole type of at most 64 bits");
  // Both bounds are powers of two (or 0), so they are exact doubles: the lowest value and
  // the one just past the highest.
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double past = 2.0 * static_cast<double>(std::numeric_limits<T>::max() / 2 + 1);
  const double whole = std::trunc(value);
  if (!(whole >= low && whole < past)) return false;  // NaN fails both comparisons
  *out = static_cast<T>(whole);
  return true;
}

// value truncated toward zero, or T's nearest bound when it lies beyond T; NaN gives 0.
template <typename T>
T Saturate(double value) {
  T out = 0;
  if (std::isnan(value) || Truncate(value, &out)) return out;
  return value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

}  // namespace numbers
