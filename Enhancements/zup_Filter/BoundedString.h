// BoundedString.h - bounded copy and append with the semantics of BSD strlcpy/strlcat.
//
// Both store at most size - 1 characters, always terminate (for size > 0), and return the
// length the full text would have had, so a result of size or more means it was cut.
#pragma once

#include <cstddef>
#include <cstring>

inline std::size_t CopyBounded(char* destination, const char* source, std::size_t size) {
  std::size_t length = std::strlen(source);
  if (size == 0) return length;
  std::size_t kept = length < size ? length : size - 1;
  std::memcpy(destination, source, kept);
  destination[kept] = '\0';
  return length;
}

inline std::size_t AppendBounded(char* destination, const char* source, std::size_t size) {
  const void* end = std::memchr(destination, '\0', size);
  if (end == nullptr) return size + std::strlen(source);
  std::size_t used = static_cast<const char*>(end) - destination;
  return used + CopyBounded(destination + used, source, size - used);
}
