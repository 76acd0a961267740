// TestPlatformPosix.cpp - the test support's system seam on Linux.
#include "TestPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace zup_test {

bool OnWindows() { return false; }

std::string MakeTempFolder(const std::string& prefix) {
  // mkdtemp needs the six X at the end and overwrites them in place with the characters it chose.
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  // Resolves symbolic links, as TempFolder::Path promises.
  return fs::canonical(pattern).string();
}

void* LoadLibraryFile(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *error = dlerror();
  return library;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

ProgramRun RunProgram(const std::string& folder, const std::string& program,
                      const std::vector<std::string>& arguments) {
  // The outputs go to files of a folder of their own, so a child may write any amount.
  TempFolder outputs("zup_child_");
  const std::string out = outputs.File("out"), err = outputs.File("err");
  // Built before the fork: the child then needs no heap, whose lock another thread might have held
  // at that moment.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The outputs are opened before chdir, and a relative program path is looked up from folder.
    // _exit skips the parent's exit handlers, stdio buffers and destructors, among them the one
    // that removes outputs.
    if (out_fd < 0 || err_fd < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 is also what a shell reports for a command it cannot
    // find.
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return {-1, "", ""};
  // A child ended by a signal gives -1. Both files are read before outputs goes out of scope and
  // deletes them.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
}

int RunInProcessCopy(int (*work)()) {
  pid_t child = fork();
  // An exit status carries only 8 bits, so a work result of -1 arrives as 255, distinct from the
  // -1 for a failure.
  if (child == 0) _exit(work() & 0xFF);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The texts are the C library's English messages for these codes; a missing file and a missing
// folder share ENOENT.
SystemError ExpectedError(ErrorCase which) {
  switch (which) {
    case ErrorCase::NoSuchFile:
    case ErrorCase::NoSuchFolder:
      return {ENOENT, "No such file or directory"};
    case ErrorCase::FolderAsFile:
      return {EISDIR, "Is a directory"};
    case ErrorCase::AccessDenied:
      return {EACCES, "Permission denied"};
    case ErrorCase::InjectedSeek:
      return {ESPIPE, "Illegal seek"};
    case ErrorCase::InjectedWrite:
      return {EIO, "Input/output error"};
  }
  return {0, ""};
}

void SetLastSystemError(uint32_t code) { errno = static_cast<int>(code); }

std::vector<std::string> NonRegularFiles(const std::string& folder) {
  std::string fifo = folder + "/fifo.ini";
  // If no FIFO can be made, its entry stays in the list as an empty path.
  if (mkfifo(fifo.c_str(), 0600) != 0) fifo.clear();
  return {fifo, "/dev/zero", "/"};  // would block, never end, no text
}

namespace {
// What the system counts of this process so far; all zero when it does not answer.
rusage SelfUsage() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return rusage{};
  return usage;
}
}  // namespace

uint64_t PeakMemoryKib() {
  return static_cast<uint64_t>(SelfUsage().ru_maxrss);  // KiB on Linux
}

// Counted since the process started, so the cost of one step is the difference between two calls.
uint64_t MinorPageFaults() { return static_cast<uint64_t>(SelfUsage().ru_minflt); }

}  // namespace zup_test
