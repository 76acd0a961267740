// TextPattern.h - matching output whose time, thread id or line number vary from run to run.
//
// A pattern is literal text with placeholders: "<time>" a 24-hour time "HH:MM:SS", "<id>"
// one or more upper-case hexadecimal digits, "<n>" one or more decimal digits, "<*>" any
// run of characters within one line.
#pragma once

#include <cctype>
#include <cstring>

namespace text_pattern_detail {

inline bool IsUpperHex(char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }
inline bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
inline bool IsInLine(char c) { return c != '\n' && c != '\0'; }

}  // namespace text_pattern_detail

inline bool MatchesPattern(const char* text, const char* pattern);

namespace text_pattern_detail {

// A run of at least minimum characters that satisfy accepts, then the rest of the pattern.
inline bool MatchRun(const char* text, const char* rest, bool (*accepts)(char), size_t minimum) {
  size_t length = 0;
  while (accepts(text[length])) ++length;
  for (size_t taken = minimum; taken <= length; ++taken) {
    if (MatchesPattern(text + taken, rest)) return true;
  }
  return false;
}

inline bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace text_pattern_detail

inline bool MatchesPattern(const char* text, const char* pattern) {
  using namespace text_pattern_detail;
  if (*pattern == '\0') return *text == '\0';
  if (StartsWith(pattern, "<*>")) return MatchRun(text, pattern + 3, IsInLine, 0);
  if (StartsWith(pattern, "<id>")) return MatchRun(text, pattern + 4, IsUpperHex, 1);
  if (StartsWith(pattern, "<n>")) return MatchRun(text, pattern + 3, IsDigit, 1);
  if (StartsWith(pattern, "<time>")) {
    for (int i = 0; i < 8; ++i) {
      bool colon = i == 2 || i == 5;
      if (colon ? text[i] != ':' : !IsDigit(text[i])) return false;
    }
    return MatchesPattern(text + 8, pattern + 6);
  }
  return *text == *pattern && MatchesPattern(text + 1, pattern + 1);
}
