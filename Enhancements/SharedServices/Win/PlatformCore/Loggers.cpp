// Loggers.cpp - TEMPORARY: a silent logger until the diagnostics land.
#include "SharedServices/Win/PlatformCore/Loggers.h"

namespace {
class SilentLogger final : public AbstractLogger {
 public:
  void PrintLine(const wchar_t*, ...) override {}
  void PrintLine(const char*, ...) override {}
  void PrintText(const wchar_t*, ...) override {}
  void PrintText(const char*, ...) override {}
};
}  // namespace

AbstractLogger* GetModuleLogger() {
  static SilentLogger logger;
  return &logger;
}

AbstractLogger* GetReportLogger() {
  static SilentLogger logger;
  return &logger;
}
