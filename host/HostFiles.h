// HostFiles.h - the host's own file operations: whole files in, safe saves out.
//
//   hostfiles::File file = hostfiles::OpenForReading(path);   // kNoFile: LastError()
//   long got = hostfiles::Read(file, buffer, room);             // 0 at the end, -1 failed
//   hostfiles::Close(file);
//
//   hostfiles::Save save;
//   if (!hostfiles::BeginSave(target, &save)) ...                 // nothing made
//   if (!hostfiles::WriteAll(save.file, bytes, size)) hostfiles::AbandonSave(&save);
//   else if (!hostfiles::FinishSave(&save)) ...                   // nothing left behind
//
// A save to a regular file (or a new one) writes a temporary file beside it, which
// replaces it only when complete, on the disk and closed; a link is followed to the file it
// names. A device or pipe is written directly. The one temporary file of the running save
// is known to RemoveUnfinishedSave, which a signal handler may call. The POSIX side is
// HostFilesPosix.cpp; failures leave the system's code in LastError().
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostfiles {

using File = intptr_t;
constexpr File kNoFile = -1;
constexpr size_t kPathRoom = 4096;  // room for a temporary file's path

// The system's code for the last failure of this thread (errno).
uint32_t LastError();

// Opens path for reading; kNoFile on failure. A folder is refused here, not at the first read.
File OpenForReading(const char* path);
// The process's standard input and output, unbuffered, in binary.
File StandardInput();
File StandardOutput();
// Reads up to room bytes; the count read, 0 at the end of the file, -1 on failure.
long Read(File file, void* buffer, size_t room);
// Writes all of size bytes, retrying short writes; false on failure.
bool WriteAll(File file, const void* data, size_t size);
// Closes a file from OpenForReading; the standard files are left open.
void Close(File file);

// A save under way.
struct Save {
  File file = kNoFile;           // where the bytes go
  bool direct = false;           // written in place: a device or a pipe
  char temporary[kPathRoom];     // the temporary file, renamed over target at the end
  char target[kPathRoom];        // the file it replaces, links followed
};

// Opens what a save to path writes: a new temporary file in the folder of the file path
// names, or the device or pipe itself. False, with nothing made, on failure.
bool BeginSave(const char* path, Save* save);
// Flushes the file to the disk, closes it, gives it the mode of the file it replaces, and
// renames it over that file. False on any failure, with the temporary file removed.
bool FinishSave(Save* save);
// Closes and removes the temporary file of a failed save; the target stays as it was.
void AbandonSave(Save* save);
// Removes the temporary file of a save that is under way, if any. Async-signal-safe: for a
// signal that ends the process in the middle of a save.
void RemoveUnfinishedSave();

// 0 when a file could be saved at target: its folder exists and this process may create
// files there, and target is not a folder itself (EISDIR). Else the system's code for why not.
uint32_t CheckSaveTarget(const char* target);
// The system's text for code into buffer (terminated, cut to room - 1).
void ErrorText(uint32_t code, char* buffer, size_t room);

// Test seam: after limit more bytes, every write fails as on a full disk (ENOSPC). A
// negative limit, the start value, turns it off.
void FailWritesAfter(long long limit);

}  // namespace hostfiles
