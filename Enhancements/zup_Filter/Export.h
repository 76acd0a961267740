// Export.h - marks the plug-in's few exported symbols; everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define ZUP_EXPORT __declspec(dllexport)
#else
#define ZUP_EXPORT __attribute__((visibility("default")))
#endif
