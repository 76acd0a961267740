// PrintingPolicyDebugConsole.h - the printing policy that sends lines to the debugger output.
//
// On this system the debugger output is standard error, one write per text, so lines of
// concurrent threads never interleave. Bit 0 (value 1) of the level switches it on.
#pragma once

#include "SharedServices/Platform/Platform.h"

#include <cstdint>

class PrintingPolicyDebugConsole {
 public:
  void SetLevel(uint32_t level) { enabled = (level & 1u) != 0; }
  bool IsActive() const { return enabled; }
  const char* GetLineEnding() const { return "\r\n"; }

  // Emits text unchanged; false when switched off or text is null.
  bool Print(const char* text) {
    if (!enabled || text == nullptr) return false;
    platform::DebugOutput(text);
    return true;
  }

 private:
  bool enabled = true;  // bit 0 of the level; on until SetLevel says otherwise
};
