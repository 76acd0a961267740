// HostPlatform.h - the one seam between zup-host and the operating system.
//
// The host program reaches the system only through these functions and through the
// library's platform layer (records, the cancel signal, the executable's path).
// HostPlatformPosix.cpp implements them for Linux; a Win32 file beside it implements them
// for zup-host.exe. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_platform {

// --- Libraries ----------------------------------------------------------------------------

// Loads the shared library at path for good; null with the loader's reason in error (cut to
// room - 1 characters) when it cannot.
void* OpenLibrary(const char* path, char* error, size_t room);
// The address of the export name of library; null with the loader's reason (or the name) in
// error when it has none.
void* FindExport(void* library, const char* name, char* error, size_t room);
// Unloads a library from OpenLibrary; null is ignored.
void CloseLibrary(void* library);

// --- Standard output ----------------------------------------------------------------------

enum class OutputTarget { Nowhere, StandardError };
// Sends what the process writes to standard output to target until RestoreStandardOutput;
// answers what that needs, or -1 when standard output stays as it is.
int RedirectStandardOutput(OutputTarget target);
// Undoes RedirectStandardOutput(saved); -1 is ignored.
void RestoreStandardOutput(int saved);
// Makes standard output and error carry bytes as written: a "\n" stays one byte (Windows:
// the C runtime's binary mode), so text and image data written to - arrive unchanged.
void KeepStandardStreamsBinary();

// --- Stop requests ------------------------------------------------------------------------

// What the user or the system asks of the running program.
enum class StopRequest {
  Interrupt,  // Ctrl-C
  Terminate,  // the process is to end (SIGTERM, SIGHUP; a console that closes)
};
// Starts the watcher: a thread that calls on_request for every stop request from then on,
// one at a time and never inside a signal handler, so on_request may do any work. Requests
// to end the process go to it at once, Ctrl-C only between CatchInterrupts and
// ReleaseInterrupts. False when the watcher cannot be started: every request then keeps
// its default action.
bool WatchStopRequests(void (*on_request)(StopRequest));
// Sends every Ctrl-C to the watcher until ReleaseInterrupts; system calls interrupted by it
// resume.
void CatchInterrupts();
// Gives Ctrl-C its default action again: it ends the process.
void ReleaseInterrupts();
// Ends the process at once, as the last request of that kind does by default.
[[noreturn]] void EndProcess(StopRequest request);

// --- Console ------------------------------------------------------------------------------

// True when standard error is a terminal, where progress can be drawn over one line (Windows:
// a console, then set to follow the terminal's escape sequences).
bool StandardErrorIsTerminal();

// --- Files: whole files in, safe saves out -------------------------------------------------
//
//   File file = OpenForReading(path);           // kNoFile: the reason in LastError()
//   long got = Read(file, buffer, room);         // 0 at the end, -1 failed
//   Close(file);
//
//   Save save;
//   if (!BeginSave(target, &save)) ...                          // nothing made
//   if (!WriteAll(save.file, bytes, size)) AbandonSave(&save);  // target as it was
//   else if (!FinishSave(&save)) ...                            // nothing left behind
//
// A save to a regular file (or a new one) writes a temporary file beside it, which
// replaces it only when complete, on the disk and closed; a link is followed to the file it
// names. A device or pipe is written directly. The temporary files of the running saves
// (several threads may save at once) are known to RemoveUnfinishedSave, which a signal
// handler may call. The POSIX side is
// HostPlatformFilesPosix.cpp; failures leave the system's code in LastError().

using File = intptr_t;
constexpr File kNoFile = -1;
constexpr size_t kPathRoom = 4096;  // room for a temporary file's path

// The system's code for the last failure of this thread (errno).
uint32_t LastError();

// True when path names a folder (links followed).
bool IsFolder(const char* path);
// Opens path for reading; kNoFile on failure. A folder is refused here, not at the first read.
File OpenForReading(const char* path);
// The process's standard input and output, unbuffered, in binary.
File StandardInput();
File StandardOutput();
// Reads up to room bytes; the count read, 0 at the end of the file, -1 on failure.
long Read(File file, void* buffer, size_t room);
// Writes all of size bytes, retrying short writes; false on failure.
bool WriteAll(File file, const void* data, size_t size);
// Moves where the next read or write of file happens to offset bytes from its start; false
// where the file cannot (a pipe).
bool SeekTo(File file, uint64_t offset);
// The size of the file in bytes; false where it has none (a pipe).
bool SizeOf(File file, uint64_t* size);
// Closes a file from OpenForReading; the standard files are left open.
void Close(File file);

// A save under way.
struct Save {
  File file = kNoFile;           // where the bytes go
  bool direct = false;           // written in place: a device or a pipe
  char temporary[kPathRoom];     // the temporary file, renamed over target at the end
  char target[kPathRoom];        // the file it replaces, links followed
  int record = -1;               // its temporary file's record for RemoveUnfinishedSave
};

// Opens what a save to path writes: a new temporary file in the folder of the file path
// names, or the device or pipe itself. False, with nothing made, on failure.
bool BeginSave(const char* path, Save* save);
// Flushes the file to the disk, closes it, gives it the mode of the file it replaces, and
// renames it over that file. False on any failure, with the temporary file removed.
bool FinishSave(Save* save);
// Closes and removes the temporary file of a failed save; the target stays as it was.
void AbandonSave(Save* save);
// Removes the temporary files of the saves that are under way, if any. Async-signal-safe:
// for a signal that ends the process in the middle of a save.
void RemoveUnfinishedSave();

// 0 when a file could be saved at target: its folder exists and this process may create
// files there, and target is not a folder itself (EISDIR). Else the system's code for why not.
uint32_t CheckSaveTarget(const char* target);
// The system's text for code into buffer (terminated, cut to room - 1).
void ErrorText(uint32_t code, char* buffer, size_t room);

// Test seam: after limit more bytes, every write fails as on a full disk (ENOSPC). A
// negative limit, the start value, turns it off.
void FailWritesAfter(long long limit);

}  // namespace host_platform
