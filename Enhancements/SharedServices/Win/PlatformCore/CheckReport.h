// CheckReport.h - self-checks of the diagnostics and the reports of failed ones.
//
// A failed check becomes one report line through a logger:
//
//     Expression  IsValid()  failed!
//     Context: Invariant 
//     bool PrintingPolicyFile::Print(const char*),
//     .../PrintingPolicyFile.cpp(57)
//
// The context is empty for a plain check, the system's text for the last error for a
// system-call check, and the check's name for a named check. Nothing here throws or stops
// the process: the caller gives up on the step that failed.
#pragma once

#include "SharedServices/Win/PlatformCore/AbstractLogger.h"

#include <cstdint>

enum class CheckKind {
  Plain,       // context empty
  SystemCall,  // context: the system's text for the calling thread's last error
  Named,       // context: the check's name
};

// Size of the context buffer and of each text of a report.
constexpr unsigned kCheckTextRoom = 1024;

// *failed = !condition; for a failed check writes its context (kCheckTextRoom bytes) into
// context. Call it right after the checked call, before anything can change the last error.
void EvaluateCheck(CheckKind kind, bool condition, bool* failed, char* context,
                   const char* name = nullptr);

// The system's text for an error code (kCheckTextRoom bytes), or "UNKNOWN ERROR 0x%X!".
void FormatSystemError(uint32_t code, char* text);

// Composes the report of a failed check and prints it as one line through logger; a piece
// too long for its buffer is cut. Null pieces read as absent or as their "UNKNOWN" words.
void ReportCheckFailure(AbstractLogger* logger, const char* expression, const char* function,
                        const char* file, long line, const char* context);

// Evaluates a check and reports it through the report logger when it fails; true when the
// condition held.
bool PassesCheck(CheckKind kind, const char* name, bool condition, const char* expression,
                 const char* function, const char* file, long line);

#if defined(_MSC_VER)
#define ZUP_FUNCTION_SIGNATURE __FUNCSIG__
#else
#define ZUP_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#endif

// The checks, each reporting its condition's own text, the calling function and the place.
#define ZUP_CHECK_PLAIN(condition)                                                      \
  PassesCheck(CheckKind::Plain, nullptr, (condition), #condition, ZUP_FUNCTION_SIGNATURE, \
              __FILE__, __LINE__)
#define ZUP_CHECK_SYSTEM_CALL(condition)                                                     \
  PassesCheck(CheckKind::SystemCall, nullptr, (condition), #condition, ZUP_FUNCTION_SIGNATURE, \
              __FILE__, __LINE__)
#define ZUP_CHECK_NAMED(name, condition)                                                \
  PassesCheck(CheckKind::Named, (name), (condition), #condition, ZUP_FUNCTION_SIGNATURE, \
              __FILE__, __LINE__)
