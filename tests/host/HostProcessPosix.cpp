// HostProcessPosix.cpp - zup-host as a child process on POSIX: fork, execv and pipes.
#include "HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "SharedServices/Platform/Platform.h"
#include "TestFiles.h"

namespace zup_test {

namespace {

// What the child wrote to its terminal; the read fails once the child has closed its side.
std::string ReadTerminal(int terminal) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = read(terminal, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(count));
  return text;
}

}  // namespace

// glibc keeps a POSIX named semaphore "/name" as the file /dev/shm/sem.name, so for pid 42 this
// looks for the one CancelPosted takes as "/VURODADE_CANCELED_EVENT_42". Testing the file leaves
// its count untouched.
bool CancelSignalExists(long pid) {
  return std::filesystem::exists("/dev/shm/sem.VURODADE_CANCELED_EVENT_" + std::to_string(pid));
}

HostProcess::HostProcess(const std::vector<std::string>& arguments, bool errors_on_terminal) {
  char errors_template[] = "/tmp/zup-host-errors-XXXXXX";
  int errors_file = mkstemp(errors_template);
  errors_path_ = errors_template;
  int pipe_ends[2], input_ends[2];
  if (errors_file < 0 || pipe(pipe_ends) != 0 || pipe(input_ends) != 0) return;
  if (errors_on_terminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test.
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
  }
  std::string terminal_name = terminal_ >= 0 ? ptsname(terminal_) : "";
  std::string host = HostPath();
  // These pointers borrow the text of host and arguments, so both must stay unchanged until execv
  // has read them.
  std::vector<char*> argv{const_cast<char*>(host.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (terminal_ >= 0) errors_file = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(errors_file, STDERR_FILENO);
    dup2(input_ends[0], STDIN_FILENO);
    close(pipe_ends[0]);
    close(input_ends[1]);
    // execv returns only on failure. _exit then ends the forked copy without running the test's
    // exit handlers or flushing its buffered output a second time.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the test held its own copy of the write end, read would never report the end of the
  // stream, even after the child had gone.
  close(pipe_ends[1]);
  close(input_ends[0]);
  close(errors_file);
  output_pipe_ = pipe_ends[0];
  input_pipe_ = input_ends[1];
}

HostProcess::~HostProcess() {
  // Once ended_ is set the child has been collected and its pid may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (output_pipe_ >= 0) close(static_cast<int>(output_pipe_));
  if (terminal_ >= 0) close(terminal_);
  std::remove(errors_path_.c_str());
}

bool HostProcess::ReadOutputUntil(const std::string& marker) {
  char buffer[4096];
  // The search covers all output so far: a marker split over two reads is found, and one already
  // read returns without blocking.
  while (output_.find(marker) == std::string::npos) {
    ssize_t count = read(static_cast<int>(output_pipe_), buffer, sizeof buffer);
    if (count <= 0) return false;
    output_.append(buffer, static_cast<size_t>(count));
  }
  return true;
}

void HostProcess::Signal(int signal_number) { kill(static_cast<pid_t>(pid_), signal_number); }

void HostProcess::WriteInput(const std::string& text) {
  signal(SIGPIPE, SIG_IGN);  // a child that has ended answers with EPIPE instead
  if (input_pipe_ >= 0 && write(static_cast<int>(input_pipe_), text.data(), text.size()) < 0) {
    CloseInput();
  }
}

void HostProcess::CloseInput() {
  if (input_pipe_ >= 0) close(static_cast<int>(input_pipe_));
  input_pipe_ = -1;
}

bool HostProcess::CancelPosted(int milliseconds) {
  // The child makes the semaphore on the Ctrl-C, so it may not exist yet.
  const std::string name = "/VURODADE_CANCELED_EVENT_" + std::to_string(pid_);
  // The limit is inclusive: 5000 allows 501 tries, and 0 still allows one.
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    if (platform::TakeNamedSignal(name.c_str(), 10)) return true;
    if (!CancelSignalExists(pid_)) usleep(10000);
  }
  return false;
}

bool HostProcess::WaitFor(int milliseconds) {
  for (int waited = 0; !ended_ && waited <= milliseconds; waited += 10) {
    // With WNOHANG, waitpid gives 0 while the child runs. Success collects the child, so status_
    // must be kept for Wait.
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    if (!ended_) usleep(10000);
  }
  return ended_;
}

HostResult HostProcess::Wait() {
  ReadOutputUntil(std::string(1, '\0'));  // everything up to the end of the stream
  if (!ended_) waitpid(pid_, &status_, 0);
  ended_ = true;
  HostResult result;
  // A child ended by SIGINT keeps exit_code at -1 and gets signal 2; one that exits with 3 keeps
  // signal at 0.
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.output = output_;
  result.errors = terminal_ >= 0 ? ReadTerminal(terminal_) : ReadWholeFile(errors_path_);
  return result;
}

std::vector<int> EndRequests() { return {SIGTERM, SIGHUP}; }

}  // namespace zup_test
