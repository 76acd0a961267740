// HostPlatformPosix.cpp - zup-host's seam to the system on Linux.
#include "HostPlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>

namespace host_platform {

void* OpenLibrary(const char* path, char* error, size_t room) {
  // RTLD_NOW resolves every function here, so a missing dependency fails with a reason now and not
  // in the middle of a script; RTLD_LOCAL keeps the library's symbols from satisfying libraries
  // loaded later.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::snprintf(error, room, "%s", dlerror());
  return library;
}

void* FindExport(void* library, const char* name, char* error, size_t room) {
  // Clears any older error, so that the text read after dlsym belongs to this lookup.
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
  // Text still in the stdio buffer must leave before the descriptor changes, or it would go to the
  // new target.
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

void KeepStandardStreamsBinary() {}  // POSIX streams always are

void RestoreStandardOutput(int saved) {
  if (saved < 0) return;
  // Text printed during the redirection still belongs to the temporary target.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

namespace {

// Signal handlers only write the signal's number into this pipe; the watcher reads it.
int g_wakeups[2] = {-1, -1};
void (*g_on_request)(StopRequest) = nullptr;
int g_end_signal = SIGTERM;  // the last request to end the process; the watcher's alone

// Runs inside whatever code the signal interrupted, so it calls only write and puts errno back for
// that code.
void WakeWatcher(int number) {
  int saved_errno = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t written = write(g_wakeups[1], &byte, 1);  // a full pipe drops it
  errno = saved_errno;
}

void SendToWatcher(int number) {
  struct sigaction action = {};
  action.sa_handler = WakeWatcher;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void Watch() {
  for (;;) {
    unsigned char byte;
    ssize_t got = read(g_wakeups[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    // Kept so that EndProcess can end the process with the same signal that asked for it.
    if (byte != SIGINT) g_end_signal = byte;
    g_on_request(byte == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate);
  }
}

}  // namespace

bool WatchStopRequests(void (*on_request)(StopRequest)) {
  if (pipe2(g_wakeups, O_CLOEXEC) != 0) return false;
  fcntl(g_wakeups[1], F_SETFL, O_NONBLOCK);  // a handler must never wait
  // Set before the thread starts, because Watch calls it without a null check.
  g_on_request = on_request;
  try {
    std::thread(Watch).detach();
  } catch (const std::exception&) {
    close(g_wakeups[0]);
    close(g_wakeups[1]);
    g_on_request = nullptr;
    return false;
  }
  // Handlers come last: until the pipe and its reader exist, these signals keep their default
  // action.
  SendToWatcher(SIGTERM);
  SendToWatcher(SIGHUP);
  return true;
}

void CatchInterrupts() {
  if (g_on_request != nullptr) SendToWatcher(SIGINT);
}

void ReleaseInterrupts() { signal(SIGINT, SIG_DFL); }

void EndProcess(StopRequest request) {
  int number = request == StopRequest::Interrupt ? SIGINT : g_end_signal;
  // With WakeWatcher still installed, raise would only write to the pipe again. The signal is also
  // unblocked, since raise targets this thread and a blocked signal would stay pending.
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);  // the default action ends the whole process
  // Reached only if raise returns; SIGTERM (15) then gives status 143, as shells report it.
  _exit(128 + number);
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace host_platform
