// CancelCheck.cpp - the host's cancel signal, asked for before every progress report.
#include "zup_Filter/plugin/CancelCheck.h"

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/plugin/CancelRequest.h"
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

// The signal's name is composed again only when the process id changes (after a fork); each
// thread keeps its own, so that checks on several threads share nothing.
bool isCancelRequested() {
  if (takeCancelRequest()) return true;
  thread_local uint32_t namedFor = 0;  // no process has the id 0: the first check names it
  thread_local char name[260] = "";
  const uint32_t process = platform::ProcessId();
  if (process != namedFor) {
    platform::CancelSignalName(name, sizeof name, process);
    namedFor = process;
  }
  return platform::TakeNamedSignal(name, kCancelWaitMs);
}
