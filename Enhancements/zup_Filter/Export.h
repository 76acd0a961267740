// Export.h - marks the library's exported declarations; everything else stays hidden.
//
// Every declaration that the shared library exports carries ZUP_EXPORT, and nothing else
// defines such a mark. ZUP_BUILDING_LIBRARY is defined only while the library's own sources
// compile, so that a Windows build can export from the DLL and import into its callers.
#pragma once

#if defined(_WIN32)
#if defined(ZUP_BUILDING_LIBRARY)
#define ZUP_EXPORT __declspec(dllexport)
#else
#define ZUP_EXPORT __declspec(dllimport)
#endif
#else
#define ZUP_EXPORT __attribute__((visibility("default")))
#endif
