// Loggers.cpp - the two process-wide loggers.
//
// Each is a function-local static: built once on first use, even when several threads make
// that first call together, and destroyed at unload in the reverse order of building.
#include "SharedServices/Win/PlatformCore/Loggers.h"

#include "SharedServices/Win/PlatformCore/Logger.h"
#include "SharedServices/Win/PlatformCore/ModulePreferences.h"
#include "SharedServices/Win/PlatformCore/PrintingPolicyCombo.h"
#include "SharedServices/Win/PlatformCore/PrintingPolicyDebugConsole.h"

namespace {
// The report logger goes to the debugger output (standard error), so that a log file that
// cannot be written still says why; its prefix names "ODS" and the thread.
bool ReportLoggerPreferences(const char*, uint32_t* level, bool* show_time, bool* show_module,
                             bool* show_thread) {
  *level = 1;
  *show_time = false;
  *show_module = true;
  *show_thread = true;
  return true;
}
}  // namespace

AbstractLogger* GetModuleLogger() {
  // The log file reports its failures, its closing at unload included, through the report
  // logger; building that one first makes it the later one to be destroyed.
  [[maybe_unused]] static AbstractLogger* const report_logger = GetReportLogger();
  static Logger<PrintingPolicyCombo> logger("ImageProcessing", LoadModulePreferences);
  return &logger;
}

AbstractLogger* GetReportLogger() {
  static Logger<PrintingPolicyDebugConsole> logger("ODS", ReportLoggerPreferences);
  return &logger;
}
