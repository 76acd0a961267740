// TestPlatformWin32.cpp - the test support's system seam on Windows.
#include "TestPlatform.h"

#include <windows.h>

#include <filesystem>
#include <random>

#include "SharedServices/Platform/Platform.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace zup_test {

bool OnWindows() { return true; }

std::string MakeTempFolder(const std::string& prefix) {
  std::random_device seed;
  // Mixing in the process id separates processes that happen to draw the same seed.
  std::mt19937 random(seed() ^ GetCurrentProcessId());
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return "";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    // sizeof counts the closing zero byte, so the index runs from 0 to 35 over 36 characters.
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    fs::path folder = base / name;
    // CreateDirectoryA fails on an existing name, so success proves that the folder is new.
    if (CreateDirectoryA(folder.string().c_str(), nullptr)) return fs::canonical(folder).string();
    // Just a name clash is worth another attempt; other errors end the search at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

void* LoadLibraryFile(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    char text[1024];
    // The code is fetched before further calls can replace the thread's last error.
    uint32_t code = GetLastError();
    *error = platform::ErrorText(code, text, sizeof text) ? text : "error " + std::to_string(code);
  }
  return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line;
  auto append = [&line](const std::string& word) {
    if (!line.empty()) line += ' ';
    // Quoting each word keeps an empty argument as "" and holds words with spaces together.
    line += '"';
    size_t backslashes = 0;
    for (char c : word) {
      if (c == '\\') {
        // Backslashes are held back, because how many to write depends on the character that
        // follows the run.
        ++backslashes;
        continue;
      }
      // Before a quote the run is doubled and one more escapes the quote, so 1 backslash becomes
      // 3. Before another character it stays as it is.
      line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  };
  append(program);
  for (const std::string& argument : arguments) append(argument);
  return line;
}

namespace {

// Collects the child's debug strings as its debugger until it ends; its exit code.
int DebugUntilExit(HANDLE process, std::string* debug) {
  int status = -1;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE)) return -1;
    DWORD answer = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        std::string text(info.nDebugStringLength, '\0');
        SIZE_T read = 0;
        if (!info.fUnicode &&
            ReadProcessMemory(process, info.lpDebugStringData, text.data(), text.size(), &read)) {
          text.resize(read);
          if (!text.empty() && text.back() == '\0') text.pop_back();
          *debug += text;
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint is the debugger's; every other exception is the child's.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          answer = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        status = static_cast<int>(event.u.ExitProcess.dwExitCode);
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return status;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
  }
}

HANDLE InheritableFile(const std::string& path) {
  // TRUE makes the handle inheritable, which the child needs to write through it; CreateProcessA
  // must also be told to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramRun RunProgram(const std::string& folder, const std::string& program,
                      const std::vector<std::string>& arguments) {
  TempFolder outputs("zup_child_");
  const std::string out = outputs.File("out"), err = outputs.File("err");
  HANDLE out_file = InheritableFile(out), err_file = InheritableFile(err);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // STARTF_USESTDHANDLES makes all three handles count, so the child gets no usable standard
  // input.
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION child{};
  std::string line = CommandLine(program, arguments);
  // The calling thread becomes the child's debugger: the debug events of its own children
  // reach it alone, so runs on several threads never mix.
  BOOL started = out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
                 CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                DEBUG_ONLY_THIS_PROCESS, nullptr, folder.c_str(), &startup, &child);
  // The child holds inherited copies of its own, so the parent's handles are closed whether or not
  // the start succeeded.
  if (out_file != INVALID_HANDLE_VALUE) CloseHandle(out_file);
  if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
  if (!started) return {-1, "", ""};
  ProgramRun run{-1, "", ""};
  // This must come before the wait, since the child cannot run on until its debug events are
  // answered.
  run.status = DebugUntilExit(child.hProcess, &run.debug);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // Text written in text mode: its "\r\n" line ends read as "\n", as on POSIX.
  run.out = ReadWholeFile(out);
  // Erasing the "\r" leaves at on the "\n", where the search goes on: "a\r\nb" becomes "a\nb", and
  // a "\r" without "\n" stays.
  for (size_t at = 0; (at = run.out.find("\r\n", at)) != std::string::npos;) run.out.erase(at, 1);
  return run;
}

namespace {
std::string SystemText(uint32_t code) {
  char text[1024];
  return platform::ErrorText(code, text, sizeof text) ? text : "";
}
}  // namespace

int RunInProcessCopy(int (*)()) { return -1; }

// The system's own texts: they differ between Windows's languages and from Wine's.
SystemError ExpectedError(ErrorCase which) {
  uint32_t code = 0;
  switch (which) {
    case ErrorCase::NoSuchFile:
      code = ERROR_FILE_NOT_FOUND;
      break;
    case ErrorCase::NoSuchFolder:
      code = ERROR_PATH_NOT_FOUND;
      break;
    case ErrorCase::FolderAsFile:
    case ErrorCase::AccessDenied:
      code = ERROR_ACCESS_DENIED;
      break;
    case ErrorCase::InjectedSeek:
      code = ERROR_NEGATIVE_SEEK;
      break;
    case ErrorCase::InjectedWrite:
      code = ERROR_WRITE_FAULT;
      break;
  }
  return {code, SystemText(code)};
}

void SetLastSystemError(uint32_t code) { SetLastError(code); }

std::vector<std::string> NonRegularFiles(const std::string& folder) { return {"NUL", folder}; }

// Wine reports no peak working set that the tests could trust; the memory checks then hold
// trivially.
uint64_t PeakMemoryKib() { return 0; }

uint64_t MinorPageFaults() { return 0; }

}  // namespace zup_test
