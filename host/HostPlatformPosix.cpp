// HostPlatformPosix.cpp - zup-host's seam to the system on Linux.
#include "HostPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace host_platform {

void* OpenLibrary(const char* path, char* error, size_t room) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::snprintf(error, room, "%s", dlerror());
  return library;
}

void* FindExport(void* library, const char* name, char* error, size_t room) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    const char* reason = dlerror();
    std::snprintf(error, room, "%s", reason ? reason : name);
  }
  return symbol;
}

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

int RedirectStandardOutput(OutputTarget target) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int to = -1;
  if (saved >= 0) {
    to = target == OutputTarget::Nowhere ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                         : dup(STDERR_FILENO);
  }
  if (to >= 0) {
    dup2(to, STDOUT_FILENO);
    close(to);
  }
  return saved;
}

void RestoreStandardOutput(int saved) {
  if (saved < 0) return;
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

namespace {

void (*volatile g_on_interrupt)() = nullptr;

void OnSignal(int) { g_on_interrupt(); }

}  // namespace

void CatchInterrupts(void (*on_interrupt)()) {
  g_on_interrupt = on_interrupt;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void ReleaseInterrupts() { signal(SIGINT, SIG_DFL); }

void EndByInterrupt() {
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);  // delivered as soon as the running handler returns
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace host_platform
