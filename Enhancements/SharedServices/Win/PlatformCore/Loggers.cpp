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
const char kModuleName[] = "ImageProcessing";

// The report logger goes to the debugger output (standard error), its prefix naming "ODS"
// and the thread, but only when "Debug.ini" switches an output of the module logger on:
// whoever asked for trace lines learns why the log file cannot take them, and a run that
// asked for nothing (an installed program in a folder it cannot write) prints nothing.
bool ReportLoggerPreferences(const char*, uint32_t* level, bool* show_time, bool* show_module,
                             bool* show_thread) {
  uint32_t module_level = 0;
  bool unused[3];
  LoadModulePreferences(kModuleName, &module_level, &unused[0], &unused[1], &unused[2]);
  *level = (module_level & 3) != 0 ? 1 : 0;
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
  static Logger<PrintingPolicyCombo> logger(kModuleName, LoadModulePreferences);
  return &logger;
}

AbstractLogger* GetReportLogger() {
  static Logger<PrintingPolicyDebugConsole> logger("ODS", ReportLoggerPreferences);
  return &logger;
}
