// CancelCheck.cpp - the host's cancel signal, asked for before every progress report.
#include "zup_Filter/plugin/CancelCheck.h"

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

// How long a cancel check waits for the host's signal.
constexpr unsigned kCancelWaitMs = 40;

}  // namespace

// The cancel check runs on every call, also when the percentage repeats.
bool reportProgress(lua_State* L, const char* name, int32_t percent) {
  if (isCancelRequested()) return false;
  reportPercent(L, name, percent);
  return true;
}

bool isCancelRequested() {
  char name[260];
  platform::CancelSignalName(name, sizeof name, platform::ProcessId());
  return platform::TakeNamedSignal(name, kCancelWaitMs);
}
