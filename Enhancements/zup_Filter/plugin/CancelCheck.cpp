// CancelCheck.cpp - the host's cancel signal, asked for before every progress report.
#include "zup_Filter/plugin/CancelCheck.h"

#include <cstdio>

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

void CancelSignalName(char* buffer, std::size_t room, uint32_t process_id) {
  std::snprintf(buffer, room, "/VURODADE_CANCELED_EVENT_%u", static_cast<unsigned>(process_id));
}

bool isCancelRequested() {
  char name[260];
  CancelSignalName(name, sizeof name, platform::ProcessId());
  return platform::TakeNamedSignal(name, kCancelWaitMs);
}
