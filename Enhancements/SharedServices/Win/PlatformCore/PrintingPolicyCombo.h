// PrintingPolicyCombo.h - the printing policy that sends lines to the debugger output and
// to the log file.
//
// Bit 0 of the level switches the debugger output, bit 1 the log file. The log file is
// opened when the combo is constructed, whatever the level, and closed when it is destroyed.
#pragma once

#include "SharedServices/Win/PlatformCore/PrintingPolicyDebugConsole.h"
#include "SharedServices/Win/PlatformCore/PrintingPolicyFile.h"

#include <cstdint>

class PrintingPolicyCombo {
 public:
  void SetLevel(uint32_t level) {
    debug_console.SetLevel(level);
    log_file.SetLevel(level);
  }
  bool IsActive() const { return debug_console.IsActive() || log_file.IsActive(); }
  const char* GetLineEnding() const { return "\r\n"; }

  // Emits text to the debugger output, then to the log file; each half drops it when
  // switched off. False only when neither half is on or text is null.
  bool Print(const char* text) {
    if (!IsActive() || text == nullptr) return false;
    debug_console.Print(text);
    log_file.Print(text);
    return true;
  }

 private:
  PrintingPolicyDebugConsole debug_console;  // first built, last destroyed
  PrintingPolicyFile log_file;
};
