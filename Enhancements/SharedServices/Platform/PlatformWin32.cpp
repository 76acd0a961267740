// PlatformWin32.cpp - the Windows implementation of the platform layer: the system's own
// calls, as the host and the plug-in's records expect them.
#include "SharedServices/Platform/Platform.h"

#include <windows.h>

#include <process.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
std::atomic<FileFault> g_file_fault{FileFault::None};

// The system's calls take int or DWORD sizes; larger rooms are used only up to that.
DWORD Room(size_t room) { return room > INT_MAX ? INT_MAX : static_cast<DWORD>(room); }
}  // namespace

void* SharedAlloc(size_t bytes) { return GlobalAlloc(GPTR, bytes); }

void* SharedAllocUnfilled(size_t bytes) { return GlobalAlloc(GMEM_FIXED, bytes); }

// The first writes commit the pages as they come.
void PrepareForWriting(void*, size_t) {}

void SharedFree(void* block) {
  if (block != nullptr) GlobalFree(block);
}

uint32_t ProcessId() { return static_cast<uint32_t>(_getpid()); }

unsigned long ThreadId() { return GetCurrentThreadId(); }

void KeepLibraryLoaded() {
  // Pinned, the module that holds this function stays until the process ends: FreeLibrary
  // of the host no longer unmaps the code under the threads' feet.
  static const bool kept = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCSTR>(&KeepLibraryLoaded), &self) != 0;
  }();
  (void)kept;
}

void DebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

bool LocalTimeText(char* buffer, size_t room) {
  if (room == 0) return false;
  buffer[0] = '\0';
  int written = GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, nullptr, nullptr,
                               buffer, static_cast<int>(Room(room)));
  if (written == 0) buffer[0] = '\0';
  return written != 0;
}

size_t ExecutablePath(char* buffer, size_t room) {
  if (room == 0) return 0;
  buffer[0] = '\0';
  char path[32768];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return 0;
  size_t kept = length < room ? length : room - 1;
  std::memcpy(buffer, path, kept);
  buffer[kept] = '\0';
  return length;
}

char PathSeparator() { return '\\'; }

FileHandle OpenAppendFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kInvalidFile;
  return reinterpret_cast<FileHandle>(file);
}

uint32_t SeekToEnd(FileHandle file) {
  if (g_file_fault.load() == FileFault::Seek) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  return SetFilePointer(reinterpret_cast<HANDLE>(file), 0, nullptr, FILE_END);
}

bool WriteToFile(FileHandle file, const void* data, uint32_t bytes, uint32_t* written) {
  *written = 0;
  FileFault fault = g_file_fault.load();
  if (fault == FileFault::Write) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (fault == FileFault::ShortWrite && bytes > 0) --bytes;
  // Another thread or process may write between the caller's move to the end and this
  // write, and the two would meet at one end: the move and the write are made again as one
  // step, under a lock that every writer of the file takes (of a byte far past any end, so
  // no content is locked against readers).
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  OVERLAPPED lock_region{};
  lock_region.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_region) != 0;
  DWORD count = 0;
  const LARGE_INTEGER none{};
  const bool ok = SetFilePointerEx(handle, none, nullptr, FILE_END) &&
                  WriteFile(handle, data, bytes, &count, nullptr);
  const DWORD error = GetLastError();
  if (locked) UnlockFileEx(handle, 0, 1, 0, &lock_region);
  SetLastError(error);
  *written = count;
  return ok;
}

bool CloseFile(FileHandle file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

uint32_t LastError() { return GetLastError(); }

bool ErrorText(uint32_t code, char* buffer, size_t room) {
  if (room == 0) return false;
  buffer[0] = '\0';
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, LANG_USER_DEFAULT, buffer, Room(room), nullptr);
  if (length == 0) buffer[0] = '\0';
  return length != 0;
}

uint32_t ReadIniUInt(const char* path, const char* section, const char* key, uint32_t fallback) {
  // A FIFO or a device would block or never end: only a regular file is read.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return fallback;
  }
  return GetPrivateProfileIntA(section, key, static_cast<INT>(fallback), path);
}

void CancelSignalName(char* buffer, size_t room, uint32_t process_id) {
  std::snprintf(buffer, room, "VURODADE_CANCELED_EVENT_%u", static_cast<unsigned>(process_id));
}

bool TakeNamedSignal(const char* name, unsigned timeout_ms) {
  HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (event == nullptr) return false;
  bool signalled = WaitForSingleObject(event, timeout_ms) == WAIT_OBJECT_0;
  if (signalled) ResetEvent(event);
  CloseHandle(event);
  return signalled;
}

// A manual-reset event: it stays signalled until the plug-in resets it on sight.
struct NamedSignal {
  HANDLE event;
};

NamedSignal* CreateNamedSignal(const char* name) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
  if (event == nullptr) return nullptr;
  auto* signal = static_cast<NamedSignal*>(std::calloc(1, sizeof(NamedSignal)));
  if (signal == nullptr) {
    CloseHandle(event);
    return nullptr;
  }
  signal->event = event;
  return signal;
}

bool PostNamedSignal(NamedSignal* signal) {
  return signal != nullptr && SetEvent(signal->event) != 0;
}

// A wait of no time leaves a manual-reset event as it is.
bool NamedSignalIsSet(NamedSignal* signal) {
  return signal == nullptr || WaitForSingleObject(signal->event, 0) != WAIT_TIMEOUT;
}

// The name goes with the last handle to the event.
void DestroyNamedSignal(NamedSignal* signal) {
  if (signal == nullptr) return;
  CloseHandle(signal->event);
  std::free(signal);
}

void RemoveNamedSignalName(const NamedSignal*) {}

void InjectFileFault(FileFault fault) { g_file_fault.store(fault); }

}  // namespace platform
