#include "CancelOnInterrupt.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "HostPlatform.h"
#include "SharedServices/Platform/Platform.h"

namespace {

using host_platform::StopRequest;

// The watcher's thread and the script's share these.
std::mutex g_lock;
platform::NamedSignal* g_cancel = nullptr;  // the cancel signal, while it exists
lua_State* g_script_state = nullptr;        // the running script's state; null between scripts
int g_interrupts = 0;                       // Ctrl-Cs taken while the script runs
bool g_watching_take = false;               // a thread waits for a cancel check to take it
int g_filter = LUA_NOREF;                   // the plug-in's Filter, in the registry

// Under g_lock. Creates the cancel signal, unsignalled, when there is none; false when the
// system refuses it.
bool MakeCancel() {
  if (g_cancel == nullptr) {
    char name[64];
    platform::CancelSignalName(name, sizeof name, platform::ProcessId());
    g_cancel = platform::CreateNamedSignal(name);
  }
  return g_cancel != nullptr;
}

// Under g_lock. Creates the cancel signal when there is none and signals it; false when the
// system refuses either.
bool PostCancel() { return MakeCancel() && platform::PostNamedSignal(g_cancel); }

// Under g_lock.
void RemoveCancel() {
  platform::DestroyNamedSignal(g_cancel);
  g_cancel = nullptr;
}

// On a thread of its own while the cancel signal exists: removes it once a cancel check
// has taken it, so that no later filter waits for it, also one that runs where the script's
// hook cannot see it return (in a coroutine).
void RemoveOnceTaken() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_cancel != nullptr && platform::NamedSignalIsSet(g_cancel)) continue;
    RemoveCancel();
    g_watching_take = false;
    return;
  }
}

// Under g_lock, once the cancel has been signalled.
void WatchForTheTake() {
  if (g_watching_take) return;
  try {
    std::thread(RemoveOnceTaken).detach();
    g_watching_take = true;
  } catch (const std::system_error&) {
    // The return of the running filter and the end of the script still remove the signal.
  }
}

void RemoveCancelAtExit() {
  std::lock_guard<std::mutex> hold(g_lock);
  RemoveCancel();
}

void SetHook();

// The script's hook, set only while there is something to watch for. A count event at
// every instruction stops the script once it is to stop, until the error has left it: the
// plug-in runs its reports as protected chunks, and an error raised inside one of them goes
// no further. Only instructions count, so the error handler that formats the traceback runs
// undisturbed. A return event (watched while the cancel signal exists) from the plug-in's
// Filter removes the signal once that filter has taken it. A signal still set came after the
// filter's last check: it stays for the next filter's first check, or that Ctrl-C would be
// lost.
void OnHook(lua_State* L, lua_Debug* event) {
  if (event->event == LUA_HOOKCOUNT) {
    luaL_error(L, "interrupted!");
    return;
  }
  if (event->event != LUA_HOOKRET) return;
  lua_getinfo(L, "f", event);                   // the returning function
  lua_rawgeti(L, LUA_REGISTRYINDEX, g_filter);  // it, Filter
  bool filter_returned = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  if (!filter_returned) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_cancel != nullptr && platform::NamedSignalIsSet(g_cancel)) return;
  RemoveCancel();
  SetHook();
}

// Under g_lock: the hook for what is to be watched now.
void SetHook() {
  if (g_script_state == nullptr) return;
  int mask = (g_cancel != nullptr ? LUA_MASKRET : 0) | (g_interrupts >= 2 ? LUA_MASKCOUNT : 0);
  lua_sethook(g_script_state, mask != 0 ? OnHook : nullptr, mask, 1);
}

// On the watcher's thread. The first Ctrl-C of a script signals the cancel, so the running
// filter or the next one stops at its next band; the second also stops the script, as the
// stock interpreter does (the first does too when no cancel can be signalled). A third, a
// Ctrl-C outside a script, and every request to end the process end it by their default
// action, leaving neither the cancel signal nor a half-written image behind.
void OnStopRequest(StopRequest request) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (request == StopRequest::Interrupt && g_script_state != nullptr && g_interrupts < 2) {
    // The hook goes in before the signal: a filter may take the cancel the moment it is
    // posted and return, and its return must find the hook that removes the signal.
    g_interrupts = MakeCancel() && g_interrupts == 0 ? 1 : 2;
    SetHook();
    if (g_cancel != nullptr && platform::PostNamedSignal(g_cancel)) {
      WatchForTheTake();
    } else {
      g_interrupts = 2;
      SetHook();
    }
    return;
  }
  RemoveCancel();
  host_platform::RemoveUnfinishedSave();  // an existing target stays as it was
  host_platform::EndProcess(request);
}

}  // namespace

bool WatchInterrupts() {
  {
    // A signal left behind by a killed process of the same id would cancel or slow every
    // filter of this one.
    std::lock_guard<std::mutex> hold(g_lock);
    PostCancel();
    RemoveCancel();
  }
  std::atexit(RemoveCancelAtExit);  // a script may leave through os.exit
  return host_platform::WatchStopRequests(OnStopRequest);
}

void RememberFilter(lua_State* L) {
  lua_getfield(L, LUA_GLOBALSINDEX, "Filter");
  g_filter = luaL_ref(L, LUA_REGISTRYINDEX);
}

void CatchInterrupts(lua_State* L) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_script_state = L;
    g_interrupts = 0;
  }
  host_platform::CatchInterrupts();
}

void ReleaseInterrupts(lua_State* L) {
  host_platform::ReleaseInterrupts();
  std::lock_guard<std::mutex> hold(g_lock);
  g_script_state = nullptr;
  lua_sethook(L, nullptr, 0, 0);
  RemoveCancel();
}
