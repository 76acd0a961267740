// AbstractLogger.h - the interface through which the library writes its trace lines.
#pragma once

#include <cwchar>

class AbstractLogger {
 public:
  // One line: prefix, message, line ending (printf-style format).
  virtual void PrintLine(const wchar_t* format, ...) = 0;
  virtual void PrintLine(const char* format, ...) = 0;
  // The text alone, each LF turned into the line ending.
  virtual void PrintText(const wchar_t* format, ...) = 0;
  virtual void PrintText(const char* format, ...) = 0;
  virtual ~AbstractLogger() {}
};
