// HostProcessWin32.cpp - zup-host.exe as a child process on Windows: CreateProcessA with
// pipes for its standard input and output, and a console of its own for its Ctrl-C.
#include "HostProcess.h"

#include <windows.h>

#include <csignal>
#include <cstdio>

#include "SharedServices/Platform/Platform.h"
#include "TestFiles.h"
#include "TestPlatform.h"

namespace zup_test {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t AsValue(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

void CloseValue(intptr_t* handle) {
  if (*handle != -1) CloseHandle(AsHandle(*handle));
  *handle = -1;
}

std::string CancelName(long pid) {
  char name[64];
  platform::CancelSignalName(name, sizeof name, static_cast<uint32_t>(pid));
  return name;
}

// A new empty file for the child's standard error.
std::string ErrorsFile() {
  char folder[MAX_PATH], path[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "zup", 0, path) == 0) {
    return "";
  }
  return path;
}

int g_last_signal = SIGINT;  // what Wait reports for the exit of a Ctrl-C or Ctrl-Break

}  // namespace

bool CancelSignalExists(long pid) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, CancelName(pid).c_str());
  if (event == nullptr) return false;
  CloseHandle(event);
  return true;
}

// A console's requests to end cannot be sent under Wine: its GenerateConsoleCtrlEvent refuses
// Ctrl-Break (ERROR_INVALID_HANDLE), and a test cannot close the child's console.
std::vector<int> EndRequests() { return {}; }

HostProcess::HostProcess(const std::vector<std::string>& arguments, bool) {
  errors_path_ = ErrorsFile();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output_read, output_write, input_read, input_write;
  if (!CreatePipe(&output_read, &output_write, &inherit, 0)) return;
  if (!CreatePipe(&input_read, &input_write, &inherit, 0)) {
    CloseHandle(output_read);
    CloseHandle(output_write);
    return;
  }
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);  // the test's own ends
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  HANDLE errors = CreateFileA(errors_path_.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input_read;
  startup.hStdOutput = output_write;
  startup.hStdError = errors;
  PROCESS_INFORMATION child{};
  const std::string host = HostPath();
  std::string line = CommandLine(host, arguments);
  // A console of its own: the one place a Ctrl-C can be sent to it alone.
  BOOL started = errors != INVALID_HANDLE_VALUE &&
                 CreateProcessA(host.c_str(), line.data(), nullptr, nullptr, TRUE,
                                CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &child);
  CloseHandle(output_write);
  CloseHandle(input_read);
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  output_pipe_ = AsValue(output_read);
  input_pipe_ = AsValue(input_write);
  if (!started) return;
  CloseHandle(child.hThread);
  process_ = AsValue(child.hProcess);
  pid_ = static_cast<long>(child.dwProcessId);
}

HostProcess::~HostProcess() {
  if (process_ != -1 && !ended_) {
    TerminateProcess(AsHandle(process_), 9);
    WaitForSingleObject(AsHandle(process_), INFINITE);
  }
  CloseValue(&process_);
  CloseInput();
  CloseValue(&output_pipe_);
  if (!errors_path_.empty()) DeleteFileA(errors_path_.c_str());
}

bool HostProcess::ReadOutputUntil(const std::string& marker) {
  char buffer[4096];
  while (output_.find(marker) == std::string::npos) {
    DWORD count = 0;
    if (!ReadFile(AsHandle(output_pipe_), buffer, sizeof buffer, &count, nullptr) || count == 0) {
      return false;
    }
    output_.append(buffer, count);
  }
  return true;
}

// The event goes to every process of a console, so the test joins the child's console for
// it, ignoring Ctrl-C itself meanwhile, and leaves it again once the event is out.
void HostProcess::Signal(int signal_number) {
  g_last_signal = signal_number;
  FreeConsole();
  if (!AttachConsole(static_cast<DWORD>(pid_))) return;
  SetConsoleCtrlHandler(nullptr, TRUE);
  GenerateConsoleCtrlEvent(signal_number == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
  Sleep(100);
  FreeConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);
}

void HostProcess::WriteInput(const std::string& text) {
  DWORD written = 0;
  if (input_pipe_ != -1 &&
      !WriteFile(AsHandle(input_pipe_), text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr)) {
    CloseInput();
  }
}

void HostProcess::CloseInput() { CloseValue(&input_pipe_); }

bool HostProcess::CancelPosted(int milliseconds) {
  const std::string name = CancelName(pid_);
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    if (platform::TakeNamedSignal(name.c_str(), 10)) return true;
    if (!CancelSignalExists(pid_)) Sleep(10);
  }
  return false;
}

bool HostProcess::WaitFor(int milliseconds) {
  if (!ended_ && process_ != -1 &&
      WaitForSingleObject(AsHandle(process_), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0) {
    ended_ = true;
  }
  return ended_;
}

HostResult HostProcess::Wait() {
  ReadOutputUntil(std::string(1, '\0'));  // everything up to the end of the stream
  HostResult result;
  if (process_ == -1) return result;
  WaitForSingleObject(AsHandle(process_), INFINITE);
  ended_ = true;
  DWORD code = 0;
  GetExitCodeProcess(AsHandle(process_), &code);
  if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
    result.signal = g_last_signal;
  } else {
    result.exit_code = static_cast<int>(code);
  }
  result.output = output_;
  result.errors = ReadWholeFile(errors_path_);
  return result;
}

}  // namespace zup_test
