/* ForeignHostPosix.c - the foreign host's system calls on POSIX. */
#include "ForeignHostSystem.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

void* hostLoadLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW);
  if (library == NULL) fprintf(stderr, "ForeignHost: %s\n", dlerror());
  return library;
}

void* hostSymbol(void* library, const char* name) { return dlsym(library, name); }

void hostUnloadLibrary(void* library) { dlclose(library); }

void* hostSharedAlloc(size_t bytes) { return calloc(1, bytes); }

/* Under LeakSanitizer: libgomp, which comes and goes with a plug-in that never filtered,
 * frees nothing of its start-up when it is unloaded. That block is the runtime's, not a
 * leak of this host or the plug-in. The sanitizer looks the function up in the executable. */
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions(void) {
  return "leak:libgomp.so\n";
}
