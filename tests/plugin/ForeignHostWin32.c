/* ForeignHostWin32.c - the foreign host's system calls on Windows. */
#include "ForeignHostSystem.h"

#include <stdio.h>
#include <windows.h>

void* hostLoadLibrary(const char* path) {
  HMODULE library = LoadLibraryA(path);
  /* GetLastError is read right after the failed call, before another system call can replace the
     code. */
  if (library == NULL) fprintf(stderr, "ForeignHost: LoadLibraryA error %lu\n", GetLastError());
  return (void*)library;
}

void* hostSymbol(void* library, const char* name) {
  return (void*)GetProcAddress((HMODULE)library, name);
}

void hostUnloadLibrary(void* library) { FreeLibrary((HMODULE)library); }

/* GPTR asks for fixed, zeroed memory, so the returned handle is itself the block's address. */
void* hostSharedAlloc(size_t bytes) { return (void*)GlobalAlloc(GPTR, bytes); }
