/* ForeignHostSystem.h - what the foreign host needs of its system, as a host of that
 * system would do it: load and unload a library by path, and allocate the bitmap records
 * and pixel buffers that it shares with the plug-in (POSIX: the C heap; Windows:
 * GlobalAlloc(GPTR) and GlobalFree). ForeignHostPosix.c and ForeignHostWin32.c. */
#ifndef FOREIGN_HOST_SYSTEM_H
#define FOREIGN_HOST_SYSTEM_H

#include <stddef.h>

/* The library at path, loaded; null on failure, with the reason printed. */
void* hostLoadLibrary(const char* path);
/* The exported symbol name; null when missing. */
void* hostSymbol(void* library, const char* name);
/* Unloads the library (the system decides whether its code goes). */
void hostUnloadLibrary(void* library);
/* A zero-filled block shared with the plug-in; null when there is no memory. */
void* hostSharedAlloc(size_t bytes);

#endif
