// HostPlatformFilesWin32.cpp - the host's file operations on Windows: CreateFileA, ReadFile
// and WriteFile, and under the safe save CREATE_NEW, FlushFileBuffers and MoveFileExA, which
// replaces the target in one step.
#include "HostPlatform.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "HostFileState.h"
#include "HostFileSystem.h"
#include "SharedServices/Platform/Platform.h"

namespace host_platform {

namespace {

// How many bytes of size one WriteFile call, which takes a DWORD count, may pass.
DWORD AllowedBytes(size_t size) {
  const size_t kMaxWrite = 1u << 30;
  return static_cast<DWORD>(AllowedWriteBytes(size < kMaxWrite ? size : kMaxWrite));
}

HANDLE AsHandle(File file) { return reinterpret_cast<HANDLE>(file); }
File AsFile(HANDLE handle) { return reinterpret_cast<File>(handle); }

}  // namespace

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

size_t FolderLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) folder = i + 1;
  }
  return folder;
}

uint32_t LastError() { return GetLastError(); }

File OpenForReading(const char* path) {
  if (IsFolder(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return kNoFile;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return AsFile(file);
}

// The system's handles are untouched by the C runtime's text mode: bytes pass as they are.
File StandardInput() { return AsFile(GetStdHandle(STD_INPUT_HANDLE)); }
File StandardOutput() { return AsFile(GetStdHandle(STD_OUTPUT_HANDLE)); }

long Read(File file, void* buffer, size_t room) {
  DWORD want = room < (1u << 30) ? static_cast<DWORD>(room) : (1u << 30);
  DWORD got = 0;
  if (ReadFile(AsHandle(file), buffer, want, &got, nullptr)) return static_cast<long>(got);
  // The writer of a pipe has closed its end: that is the end of the file.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool WriteAll(File file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD allowed = AllowedBytes(size);
    if (allowed == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), bytes, allowed, &put, nullptr)) return false;
    if (put == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    CountWrittenBytes(put);
    bytes += put;
    size -= put;
  }
  return true;
}

bool SeekTo(File file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return offset <= static_cast<uint64_t>(INT64_MAX) && GetFileType(AsHandle(file)) == FILE_TYPE_DISK &&
         SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN) != 0;
}

bool SizeOf(File file, uint64_t* size) {
  LARGE_INTEGER got;
  if (GetFileType(AsHandle(file)) != FILE_TYPE_DISK || !GetFileSizeEx(AsHandle(file), &got)) {
    return false;
  }
  *size = static_cast<uint64_t>(got.QuadPart);
  return true;
}

void Close(File file) {
  HANDLE handle = AsHandle(file);
  if (file == kNoFile || handle == GetStdHandle(STD_INPUT_HANDLE) ||
      handle == GetStdHandle(STD_OUTPUT_HANDLE) || handle == GetStdHandle(STD_ERROR_HANDLE)) {
    return;
  }
  CloseHandle(handle);
}

void SetLastError(uint32_t code) { ::SetLastError(code); }
void SetNameTooLong() { ::SetLastError(ERROR_FILENAME_EXCED_RANGE); }

bool ResolveSaveTarget(const char* path, char* target) { return CopyPath(path, target); }

bool RefuseFolder(const char* target) {
  if (!IsFolder(target)) return false;
  ::SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

// A device such as NUL or CON, or a pipe.
File OpenDevice(const char* target) {
  HANDLE file = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    CloseHandle(file);
    return kNoFile;
  }
  return AsFile(file);
}

// It may be deleted while it is open, so RemoveUnfinishedSave can take it away under a
// running save.
File CreateExclusive(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kNoFile : AsFile(file);
}

bool LastErrorIsExisting() { return GetLastError() == ERROR_FILE_EXISTS; }

// Windows keeps no access mode to carry over.
bool CommitToDisk(File file, const char*) { return FlushFileBuffers(AsHandle(file)) != 0; }

bool CloseWritten(File file) { return CloseHandle(AsHandle(file)) != 0; }

bool RenameOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveFile(const char* path) { DeleteFileA(path); }

// Windows has no access test for creating a file short of creating one: a probe file that
// goes when it is closed.
uint32_t CheckSaveTarget(const char* target) {
  if (IsFolder(target)) return ERROR_ACCESS_DENIED;
  char probe[kPathRoom];
  int folder = static_cast<int>(FolderLength(target));
  // Checks on several threads at once each make a probe of their own.
  static std::atomic<unsigned> counter{0};
  int length = std::snprintf(probe, sizeof probe, "%.*s.zup-check-%lu-%u", folder, target,
                             GetCurrentProcessId(), counter++);
  if (length < 0 || static_cast<size_t>(length) >= sizeof probe) return ERROR_FILENAME_EXCED_RANGE;
  HANDLE file = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

// The system's text without the line end and the full stop Windows puts after it, so it
// reads like the rest of a "path: reason" message.
void ErrorText(uint32_t code, char* buffer, size_t room) {
  if (!platform::ErrorText(code, buffer, room)) {
    std::snprintf(buffer, room, "system error %lu", static_cast<unsigned long>(code));
    return;
  }
  size_t length = std::strlen(buffer);
  while (length > 0 && std::strchr("\r\n. ", buffer[length - 1]) != nullptr) buffer[--length] = '\0';
}

}  // namespace host_platform
