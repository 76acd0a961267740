#include "CancelOnInterrupt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "SharedServices/Platform/Platform.h"

namespace {

char g_name[64];
platform::NamedSignal* g_cancel = nullptr;
lua_State* volatile g_script_state = nullptr;
volatile sig_atomic_t g_interrupts = 0;

// Runs at the script's next instruction after the second Ctrl-C. Only instructions count,
// so the error handler that formats the traceback runs undisturbed.
void StopScript(lua_State* L, lua_Debug*) {
  lua_sethook(L, nullptr, 0, 0);
  luaL_error(L, "interrupted!");
}

// Only async-signal-safe work: a semaphore post, then a hook set as the stock interpreter
// sets it, and the default action back for the third Ctrl-C.
void OnInterrupt(int) {
  if (g_interrupts++ == 0 && platform::PostNamedSignal(g_cancel)) return;
  std::signal(SIGINT, SIG_DFL);
  lua_sethook(g_script_state, StopScript, LUA_MASKCOUNT, 1);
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
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ReleaseInterrupts(lua_State* L) {
  std::signal(SIGINT, SIG_DFL);
  lua_sethook(L, nullptr, 0, 0);
}
