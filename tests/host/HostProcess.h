// HostProcess.h - runs build/zup-host as a child process, feeds its standard input and
// collects what it wrote. HostProcessPosix.cpp and HostProcessWin32.cpp implement it.
//
//   zup_test::HostProcess host({"--quiet", script, "in.png"});  // started at once
//   host.ReadOutputUntil("ready");                             // standard output so far
//   host.Signal(SIGINT);                                       // Windows: a Ctrl-C
//   host.WriteInput("go\n");                                   // the script's io.read()
//   zup_test::HostResult result = host.Wait();                 // exit status, both streams
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zup_test {

struct HostResult {
  int exit_code = -1;    // the status the process exited with; -1 when a signal ended it
  int signal = 0;        // the signal that ended it, 0 when it exited (Windows: SIGINT for
                         // the exit of an uncaught Ctrl-C)
  std::string output;    // standard output
  std::string errors;    // standard error
};

class HostProcess {
 public:
  // With errors_on_terminal, standard error is a terminal (a pseudo-terminal of the test;
  // not on Windows, where a console's screen cannot be read back as a stream). On Windows
  // the child has a console of its own, which Signal sends its Ctrl-C to.
  explicit HostProcess(const std::vector<std::string>& arguments, bool errors_on_terminal = false);
  ~HostProcess();  // kills a child that is still running
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  long Pid() const { return pid_; }
  // Reads standard output until it holds marker (true) or the child closes it (false).
  bool ReadOutputUntil(const std::string& marker);
  // Standard output read so far.
  const std::string& Output() const { return output_; }
  // Sends signal_number; on Windows SIGINT is a Ctrl-C and SIGTERM a Ctrl-Break.
  void Signal(int signal_number);
  // Writes text to the child's standard input; CloseInput ends it.
  void WriteInput(const std::string& text);
  void CloseInput();
  // True when the child posts its cancel semaphore within milliseconds, as it does for
  // every Ctrl-C it catches; takes the count. Waiting for it before the next Ctrl-C keeps
  // two presses from merging into one pending signal.
  bool CancelPosted(int milliseconds);
  // True when the child ends within milliseconds; Wait then collects it.
  bool WaitFor(int milliseconds);
  // Waits for the end of the child and collects the rest of its output.
  HostResult Wait();

 private:
  long pid_ = -1;
  bool ended_ = false;
  int status_ = 0;  // the child's wait status (Windows: exit code) once ended_
  intptr_t process_ = -1;       // Windows: the child's process handle
  intptr_t input_pipe_ = -1;    // the test's end of the child's standard input
  intptr_t output_pipe_ = -1;
  int terminal_ = -1;  // the test's side of the child's terminal, when it has one
  std::string errors_path_;
  std::string output_;
};

// Runs zup-host with arguments to its end.
HostResult RunHost(const std::vector<std::string>& arguments);

// build/zup-host (build-win/zup-host.exe), and files of the source tree.
std::string HostPath();
std::string SourcePath(const std::string& relative);

// True while the cancel signal of zup-host process pid exists.
bool CancelSignalExists(long pid);

// The signals that ask a process to end, which Signal can send and the test can see arrive
// (POSIX: SIGTERM and SIGHUP; none on Windows under Wine).
std::vector<int> EndRequests();

}  // namespace zup_test
