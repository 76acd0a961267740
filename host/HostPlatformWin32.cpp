// HostPlatformWin32.cpp - zup-host.exe's seam to the system on Windows.
#include "HostPlatform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

namespace host_platform {

// A path with a folder in it is made full first: the loader would look for a relative one
// along its search path too. The plug-in's one dependency, lua51.dll, is the host's own and
// loaded already.
void* OpenLibrary(const char* path, char* error, size_t room) {
  char full[MAX_PATH];
  DWORD length = std::strpbrk(path, "\\/") ? GetFullPathNameA(path, sizeof full, full, nullptr) : 0;
  HMODULE library = LoadLibraryA(length > 0 && length < sizeof full ? full : path);
  if (library == nullptr) {
    int written = std::snprintf(error, room, "%s: ", path);
    size_t used = written > 0 && static_cast<size_t>(written) < room ? static_cast<size_t>(written) : 0;
    ErrorText(GetLastError(), error + used, room - used);
  }
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name, char* error, size_t room) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  if (symbol == nullptr) std::snprintf(error, room, "%s: no such export", name);
  return reinterpret_cast<void*>(symbol);
}

void CloseLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

// The plug-in shares the C runtime's standard output with the host, so moving its file
// descriptor moves what the plug-in prints too.
int RedirectStandardOutput(OutputTarget target) {
  std::fflush(stdout);
  int output = _fileno(stdout);
  int saved = _dup(output);
  int to = -1;
  if (saved >= 0) {
    to = target == OutputTarget::Nowhere ? _open("NUL", _O_WRONLY) : _dup(_fileno(stderr));
  }
  if (to >= 0) {
    _dup2(to, output);
    _close(to);
  }
  return saved;
}

void KeepStandardStreamsBinary() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void RestoreStandardOutput(int saved) {
  if (saved < 0) return;
  std::fflush(stdout);
  _dup2(saved, _fileno(stdout));
  _close(saved);
}

namespace {

void (*g_on_request)(StopRequest) = nullptr;
CRITICAL_SECTION g_one_at_a_time;  // the system may run several handlers at once
volatile LONG g_catching = 0;      // Ctrl-C goes to on_request, not to the default handler

void Deliver(StopRequest request) {
  EnterCriticalSection(&g_one_at_a_time);
  g_on_request(request);
  LeaveCriticalSection(&g_one_at_a_time);
}

// The system runs this on a thread of its own for every console event: that thread is the
// watcher. Answering FALSE hands the event on to the default handler, which ends the
// process. Ctrl-Break, a console that closes, a log-off or a shutdown ask the process to end.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT) {
    Deliver(StopRequest::Terminate);
    return FALSE;
  }
  if (!g_catching) return FALSE;
  Deliver(StopRequest::Interrupt);
  return TRUE;
}

}  // namespace

// A process started in a group of its own begins with Ctrl-C ignored; the host takes it in
// any case, as it does on POSIX.
bool WatchStopRequests(void (*on_request)(StopRequest)) {
  InitializeCriticalSection(&g_one_at_a_time);
  g_on_request = on_request;
  SetConsoleCtrlHandler(nullptr, FALSE);
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

void CatchInterrupts() { InterlockedExchange(&g_catching, 1); }

void ReleaseInterrupts() { InterlockedExchange(&g_catching, 0); }

// At once, as the default handler would, but without running the libraries' clean-up on a
// process whose script thread is still at work.
void EndProcess(StopRequest) {
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ExitProcess(STATUS_CONTROL_C_EXIT);  // not reached
}

// The bar clears its line with an escape sequence, which a console shows as it is unless it
// is told to follow them; a console that cannot be told gets no bar.
bool StandardErrorIsTerminal() {
  HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return GetConsoleMode(errors, &mode) != 0 &&
         SetConsoleMode(errors, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace host_platform
