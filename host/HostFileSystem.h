// HostFileSystem.h - the system's primitives under the safe save (SafeSave.cpp), one file of
// them per system: HostPlatformFilesPosix.cpp and HostPlatformFilesWin32.cpp. Each leaves the
// system's code for a failure where LastError() finds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostPlatform.h"

namespace host_platform {

// Sets the code that LastError() gives.
void SetLastError(uint32_t code);
// Sets the system's code for a path longer than kPathRoom allows.
void SetNameTooLong();
// Copies text into a path buffer of kPathRoom bytes; false (name too long) when it is longer.
bool CopyPath(const char* text, char* path);

// The file a save to path replaces, into target (kPathRoom bytes): a link's final target,
// or path itself (links are not followed where the system has none to follow).
bool ResolveSaveTarget(const char* path, char* target);
// True, with the system's code for it set, when target is a folder: no file can be saved as
// a folder.
bool RefuseFolder(const char* target);
// target opened for writing in place when it is a device or a pipe; kNoFile for anything
// else (a regular file or none), with no code to go by.
File OpenDevice(const char* target);
// The length of the folder part of path, its last separator included; 0 for a bare name.
size_t FolderLength(const char* path);

// Creates path as a new file for writing, never an existing one; kNoFile on failure, and
// LastErrorIsExisting() tells whether a file of that name was there.
File CreateExclusive(const char* path);
bool LastErrorIsExisting();
// Gives the finished file the access mode of the file target it replaces (where the system
// keeps one) and puts its data on the disk.
bool CommitToDisk(File file, const char* target);
// Closes a file written by a save; false when the system reports that its data may be lost.
bool CloseWritten(File file);
// Renames from over to in one step.
bool RenameOver(const char* from, const char* to);
// Removes the file at path; async-signal-safe.
void RemoveFile(const char* path);

}  // namespace host_platform
