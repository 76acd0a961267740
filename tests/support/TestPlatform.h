// TestPlatform.h - what the tests need of the operating system beyond the library's own
// platform layer: temporary folders, libraries loaded by path, child programs, and the
// few facts in which the systems truly differ (error codes and texts, special files).
// TestPlatformPosix.cpp and TestPlatformWin32.cpp implement it.
//
//   zup_test::ProgramRun run = zup_test::RunProgram(folder, folder + "/child", {"lines", "2"});
//   EXPECT_EQ(run.debug, "...");   // what the child sent to the debugger output
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zup_test {

// True in the Windows build: an expectation that differs by system says why where it asks.
bool OnWindows();

// A new empty folder under the system's temporary directory, named prefix followed by
// random characters; its full path, or empty on failure.
std::string MakeTempFolder(const std::string& prefix);

// The shared library at path, loaded; null on failure with the system's reason in *error.
void* LoadLibraryFile(const std::string& path, std::string* error);
// The exported symbol name of a loaded library; null when it has none.
void* LibrarySymbol(void* library, const char* name);

// What a child program did: its exit status (-1 when it did not end normally), its
// standard output as text (Windows's "\r\n" line ends read as "\n"), and its debugger output
// (standard error on POSIX; the debug strings it sent, caught as its debugger, on Windows).
struct ProgramRun {
  int status;
  std::string out;
  std::string debug;
};
// Windows: the command line that starts program with arguments, each word quoted so that
// the C runtime of the child splits it back whole.
std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments);

// Runs program with arguments, working folder folder, and waits for it to end.
ProgramRun RunProgram(const std::string& folder, const std::string& program,
                      const std::vector<std::string>& arguments);

// Runs work in a copy of this process (POSIX: fork) and returns what it returned, 0 to
// 255; -1 where the system makes no such copy (Windows), or when the copy did not end
// normally.
int RunInProcessCopy(int (*work)());

// A system error the tests provoke, as this system numbers and words it.
struct SystemError {
  uint32_t code;
  std::string text;  // as platform::ErrorText gives it
};
enum class ErrorCase {
  NoSuchFile,     // a file that is not there
  NoSuchFolder,   // a file in a folder that is not there
  FolderAsFile,   // a folder opened as a file
  AccessDenied,   // the code the tests set as the last error
  InjectedSeek,   // FileFault::Seek
  InjectedWrite,  // FileFault::Write
};
SystemError ExpectedError(ErrorCase which);
// Makes code the calling thread's last error, as a failed system call would.
void SetLastSystemError(uint32_t code);

// Paths that name no regular file and that a reader must not block on or read forever:
// POSIX a FIFO (made in folder), an endless device and a folder; Windows the null device
// and a folder.
std::vector<std::string> NonRegularFiles(const std::string& folder);

// The process's peak resident memory in KiB so far; 0 where the system does not tell it.
uint64_t PeakMemoryKib();

// The page faults the process has taken so far that needed no reading; 0 where the system
// does not tell them.
uint64_t MinorPageFaults();

}  // namespace zup_test
