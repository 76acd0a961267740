// Platform.h - the one seam between the library and the operating system.
//
// The filter engine, the bitmap code, the plug-in and the diagnostics reach the system only
// through these functions. PlatformPosix.cpp implements them for Linux, PlatformWin32.cpp
// with the Windows calls themselves for the DLL. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// --- Memory shared with the host: records and pixel buffers -------------------------------

// Zero-filled block from the heap that the host uses too (the C heap on POSIX, GlobalAlloc
// with GPTR on Windows); null when there is no memory.
void* SharedAlloc(size_t bytes);
// A block from the same heap with its bytes left as they come, for a caller that writes every
// one of them before anything reads it: no time goes into zeroing what is overwritten anyway,
// and a large block's fresh pages are first touched by the threads that write them.
void* SharedAllocUnfilled(size_t bytes);
// Has the system give [block, block + bytes) its memory as a first write would, without
// changing any byte, so that threads sharing out a large fresh block prepare it side by side
// instead of its writers waiting on each page's zeroing. Only a hint: it never fails.
void PrepareForWriting(void* block, size_t bytes);
// Releases a block from SharedAlloc or from the host's same allocator; null is ignored.
void SharedFree(void* block);

// --- Process and thread -------------------------------------------------------------------

// The current process id; never fails.
uint32_t ProcessId();
// The system's id of the calling thread; never fails.
unsigned long ThreadId();

// Keeps the library that holds this code loaded until the process ends, whatever the host
// unloads: called before the library starts a thread of its own, since such a thread runs
// the library's code (and on POSIX its OpenMP runtime's) after the host would have unloaded
// it. Once per process does it; later calls cost a check. A program that holds the code
// itself is not changed.
void KeepLibraryLoaded();

// --- Debugger output ----------------------------------------------------------------------

// Sends text to the debugger (POSIX: standard error, with one write call, so lines of
// concurrent threads never interleave); a null text or a failed write is ignored.
void DebugOutput(const char* text);

// --- Local time ---------------------------------------------------------------------------

// The local time as "HH:MM:SS" (24-hour clock) in buffer; false with an empty buffer on failure.
bool LocalTimeText(char* buffer, size_t room);

// --- Paths --------------------------------------------------------------------------------

// The full path of the process's executable, cut to room - 1 bytes and always terminated.
// Returns the length of the whole path (more than room - 1 when it was cut), 0 on failure.
size_t ExecutablePath(char* buffer, size_t room);
// The character that ends each folder of a path ('/' on POSIX, '\\' on Windows).
char PathSeparator();

// --- Files --------------------------------------------------------------------------------

// An open file; kInvalidFile when none. A valid handle is never 0.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens or creates path (POSIX: mode 0644) for writing at its end, existing content kept;
// kInvalidFile on failure, with the reason in LastError().
FileHandle OpenAppendFile(const char* path);
// Moves to the end of the file; returns the new position, or 4294967295 on failure.
uint32_t SeekToEnd(FileHandle file);
// Writes bytes at the end of the file; false on failure. *written receives the count written.
bool WriteToFile(FileHandle file, const void* data, uint32_t bytes, uint32_t* written);
// Closes the file; false on failure.
bool CloseFile(FileHandle file);

// --- Errors -------------------------------------------------------------------------------

// The calling thread's last error code (errno, or GetLastError on Windows).
uint32_t LastError();
// The system's text for code into buffer (terminated, cut to room - 1; Windows's texts end
// in CR LF); false with an empty buffer when the system has no text for the code.
bool ErrorText(uint32_t code, char* buffer, size_t room);

// --- INI files ----------------------------------------------------------------------------

// The whole number stored under [section] key= in the INI file at path; section and key
// names match without regard to case, the first matching key counts, and a value that does
// not begin with a decimal number reads as 0 (Windows also reads "0x" hexadecimal).
// Indented lines are ordinary lines (no continuation lines), and a line too long for the
// parser is cut. fallback when the file, section or key is missing, or when path is not a
// regular file.
uint32_t ReadIniUInt(const char* path, const char* section, const char* key, uint32_t fallback);

// --- Named cancel signal (a POSIX named semaphore, a Windows named event) -----------------

// The name of the cancel signal of process process_id, cut to room - 1 characters:
// "VURODADE_CANCELED_EVENT_<pid>", with the leading "/" of a POSIX name on POSIX.
void CancelSignalName(char* buffer, size_t room, uint32_t process_id);

// Plug-in side: opens the existing signal name, waits up to timeout_ms for it, drains every
// further count (Windows: resets the event) and closes it. True when it was signalled; false
// when it does not exist, times out or fails.
bool TakeNamedSignal(const char* name, unsigned timeout_ms);

// Host side: an open signal of the host.
struct NamedSignal;
// Creates (or opens) the signal name unsignalled (POSIX: count 0, mode 0600); null on failure.
NamedSignal* CreateNamedSignal(const char* name);
// Signals it once; async-signal-safe. False on failure.
bool PostNamedSignal(NamedSignal* signal);
// True while it is signalled and no cancel check has taken it yet, and when that cannot be
// told; false once taken.
bool NamedSignalIsSet(NamedSignal* signal);
// Closes it and removes the name (Windows: the name goes with the last handle); null is ignored.
void DestroyNamedSignal(NamedSignal* signal);
// Removes the name only, for a process about to die of a signal; async-signal-safe (nothing
// to do on Windows).
void RemoveNamedSignalName(const NamedSignal* signal);

// --- Fault injection for tests ------------------------------------------------------------

enum class FileFault { None, Seek, Write, ShortWrite };
// Makes every following SeekToEnd (Seek) or WriteToFile (Write: fails with EIO, Windows
// ERROR_WRITE_FAULT; ShortWrite: writes one byte less) fail until reset with FileFault::None.
void InjectFileFault(FileFault fault);

}  // namespace platform
