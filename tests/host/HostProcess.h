// HostProcess.h - runs build/zup-host as a child process and collects what it wrote.
//
//   zup_test::HostProcess host({"--quiet", script, "in.png"});  // started at once
//   host.ReadOutputUntil("ready");                             // standard output so far
//   host.Signal(SIGINT);
//   zup_test::HostResult result = host.Wait();                 // exit status, both streams
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zup_test {

struct HostResult {
  int exit_code = -1;    // the status the process exited with; -1 when a signal ended it
  int signal = 0;        // the signal that ended it, 0 when it exited
  std::string output;    // standard output
  std::string errors;    // standard error
};

class HostProcess {
 public:
  // With errors_on_terminal, standard error is a terminal (a pseudo-terminal of the test).
  explicit HostProcess(const std::vector<std::string>& arguments, bool errors_on_terminal = false);
  ~HostProcess();  // kills a child that is still running
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Reads standard output until it holds marker (true) or the child closes it (false).
  bool ReadOutputUntil(const std::string& marker);
  // Standard output read so far.
  const std::string& Output() const { return output_; }
  void Signal(int signal_number);
  // True when the child posts its cancel semaphore within milliseconds, as it does for
  // every Ctrl-C it catches; takes the count. Waiting for it before the next Ctrl-C keeps
  // two presses from merging into one pending signal.
  bool CancelPosted(int milliseconds);
  // True when the child ends within milliseconds; Wait then collects it.
  bool WaitFor(int milliseconds);
  // Waits for the end of the child and collects the rest of its output.
  HostResult Wait();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;  // the child's wait status once ended_
  int output_pipe_ = -1;
  int terminal_ = -1;  // the test's side of the child's terminal, when it has one
  std::string errors_path_;
  std::string output_;
};

// Runs zup-host with arguments to its end.
HostResult RunHost(const std::vector<std::string>& arguments);

// build/zup-host, and files of the source tree.
std::string HostPath();
std::string SourcePath(const std::string& relative);

// The cancel semaphore that zup-host process pid creates, as a file of the system.
std::string CancelSemaphoreFile(pid_t pid);

}  // namespace zup_test
