#include "CancelOnInterrupt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "HostPlatform.h"
#include "SharedServices/Platform/Platform.h"

namespace {

char g_name[64];
platform::NamedSignal* g_cancel = nullptr;
lua_State* volatile g_script_state = nullptr;
volatile sig_atomic_t g_interrupts = 0;

// Runs at every instruction once the script is to stop, until the error has left it: the
// plug-in runs its reports as protected chunks, and an error raised inside one of them goes
// no further. Only instructions count, so the error handler that formats the traceback
// runs undisturbed.
void StopScript(lua_State* L, lua_Debug*) { luaL_error(L, "interrupted!"); }

// Only async-signal-safe work. Every Ctrl-C posts the cancel semaphore, so a running filter
// stops at its next band; the first does only that, the second also stops the script, as
// the stock interpreter does, and the third ends the process by the default action of the
// signal, without leaving the semaphore's name behind.
void OnInterrupt() {
  bool posted = platform::PostNamedSignal(g_cancel);
  if (g_interrupts == 0 && posted) {
    g_interrupts = 1;
    return;
  }
  if (g_interrupts < 2) {
    g_interrupts = 2;
    lua_sethook(g_script_state, StopScript, LUA_MASKCOUNT, 1);
    return;
  }
  platform::RemoveNamedSignalName(g_cancel);
  host_platform::EndByInterrupt();
}

}  // namespace

bool CreateCancelSignal() {
  std::snprintf(g_name, sizeof g_name, "/VURODADE_CANCELED_EVENT_%u", platform::ProcessId());
  g_cancel = platform::CreateNamedSignal(g_name);
  if (g_cancel == nullptr) return false;
  // A semaphore left behind by an ended process of the same id may still hold a count.
  platform::TakeNamedSignal(g_name, 0);
  // A script may leave through os.exit, past the host's own clean-up.
  std::atexit(DestroyCancelSignal);
  return true;
}

void DestroyCancelSignal() {
  platform::DestroyNamedSignal(g_cancel);
  g_cancel = nullptr;
}

void CatchInterrupts(lua_State* L) {
  g_script_state = L;
  g_interrupts = 0;
  host_platform::CatchInterrupts(OnInterrupt);
}

void ReleaseInterrupts(lua_State* L) {
  host_platform::ReleaseInterrupts();
  lua_sethook(L, nullptr, 0, 0);
}
