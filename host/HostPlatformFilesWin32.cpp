// HostPlatformFilesWin32.cpp - the host's file operations on Windows: CreateFileA, ReadFile
// and WriteFile, a temporary file made with CREATE_NEW beside the target, FlushFileBuffers
// and MoveFileExA, which replaces the target in one step.
#include "HostPlatform.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "HostFileState.h"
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

bool IsFolder(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The length of the folder part of path, its last separator included; 0 for a bare name.
size_t FolderLength(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) folder = i + 1;
  }
  return folder;
}

}  // namespace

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

void Close(File file) {
  HANDLE handle = AsHandle(file);
  if (file == kNoFile || handle == GetStdHandle(STD_INPUT_HANDLE) ||
      handle == GetStdHandle(STD_OUTPUT_HANDLE) || handle == GetStdHandle(STD_ERROR_HANDLE)) {
    return;
  }
  CloseHandle(handle);
}

namespace {

// Copies text into a path buffer of kPathRoom bytes; false when it is longer.
bool CopyPath(const char* text, char* path) {
  size_t length = std::strlen(text);
  if (length >= kPathRoom) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(path, text, length + 1);
  return true;
}

// Creates ".NAME.zup-PID-N" beside target with CREATE_NEW: on the same volume (so the
// rename is one step), and never an existing file. It may be deleted while it is open, so
// RemoveUnfinishedSave can take it away under a running save.
HANDLE CreateTemporary(const char* target, char* temporary) {
  int folder = static_cast<int>(FolderLength(target));
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(temporary, kPathRoom, "%.*s.%s.zup-%lu-%u", folder, target,
                               target + folder, GetCurrentProcessId(), counter++);
    if (length < 0 || static_cast<size_t>(length) >= kPathRoom) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    RecordUnfinished(temporary, static_cast<size_t>(length));
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    ForgetUnfinished();
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// A device such as NUL or CON, or a pipe: written in place.
HANDLE OpenDevice(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

bool BeginSave(const char* path, Save* save) {
  save->file = kNoFile;
  save->direct = false;
  save->temporary[0] = '\0';
  if (!CopyPath(path, save->target)) return false;
  if (IsFolder(save->target)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  HANDLE device = OpenDevice(save->target);
  if (device != INVALID_HANDLE_VALUE) {
    save->file = AsFile(device);
    save->direct = true;
    return true;
  }
  HANDLE file = CreateTemporary(save->target, save->temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  save->file = AsFile(file);
  return true;
}

bool FinishSave(Save* save) {
  HANDLE file = AsHandle(save->file);
  save->file = kNoFile;
  if (save->direct) return CloseHandle(file) != 0;
  bool ready = FlushFileBuffers(file) != 0;
  DWORD reason = GetLastError();
  ready = CloseHandle(file) != 0 && ready;
  if (ready) {
    ready = MoveFileExA(save->temporary, save->target,
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  } else {
    SetLastError(reason);
  }
  if (!ready) {
    AbandonSave(save);
    return false;
  }
  ForgetUnfinished();
  return true;
}

void AbandonSave(Save* save) {
  DWORD saved = GetLastError();  // the reason of the failure, not of the clean-up
  if (save->file != kNoFile) CloseHandle(AsHandle(save->file));
  save->file = kNoFile;
  if (!save->direct && save->temporary[0] != '\0') DeleteFileA(save->temporary);
  ForgetUnfinished();
  SetLastError(saved);
}

void RemoveUnfinishedSave() {
  if (const char* path = UnfinishedPath()) DeleteFileA(path);
}

// Windows has no access test for creating a file short of creating one: a probe file that
// goes when it is closed.
uint32_t CheckSaveTarget(const char* target) {
  if (IsFolder(target)) return ERROR_ACCESS_DENIED;
  char probe[kPathRoom];
  int folder = static_cast<int>(FolderLength(target));
  int length = std::snprintf(probe, sizeof probe, "%.*s.zup-check-%lu", folder, target,
                             GetCurrentProcessId());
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
