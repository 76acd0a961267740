// HostPlatform.h - the one seam between zup-host and the operating system.
//
// The host program reaches the system only through these functions and through the
// library's platform layer (records, the cancel signal, the executable's path).
// HostPlatformPosix.cpp implements them for Linux; a Win32 file beside it implements them
// for zup-host.exe. Nothing here throws.
#pragma once

#include <cstddef>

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

// --- Interrupts ---------------------------------------------------------------------------

// Calls on_interrupt for every Ctrl-C until ReleaseInterrupts; system calls interrupted by
// it resume. on_interrupt runs as a signal handler: async-signal-safe work only.
void CatchInterrupts(void (*on_interrupt)());
// Gives Ctrl-C its default action again: it ends the process.
void ReleaseInterrupts();
// Ends the process as an uncaught Ctrl-C does, once the running handler returns;
// async-signal-safe.
void EndByInterrupt();

// --- Console ------------------------------------------------------------------------------

// True when standard error is a terminal, where progress can be drawn over one line.
bool StandardErrorIsTerminal();

}  // namespace host_platform
