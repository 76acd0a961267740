// TextCase.h - names compared as people type them: letters in either case are the same.
//
//   if (text::SameIgnoringCase(word, length, "png")) ...  // "PNG", "Png" and "png" alike
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>

namespace text {

// True when the length characters at word are name, letters compared without their case.
inline bool SameIgnoringCase(const char* word, size_t length, const char* name) {
  if (std::strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace text
