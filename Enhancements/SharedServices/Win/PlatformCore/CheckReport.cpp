// CheckReport.cpp - evaluating checks and composing their failure reports.
#include "SharedServices/Win/PlatformCore/CheckReport.h"

#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/Loggers.h"

#include <cstdio>
#include <cstring>

// Turns a check's outcome into a true or false answer and, on failure, one report through a
// logger. PassesCheck runs the sequence: the condition is judged and its context captured first,
// then the report is composed, so logging cannot disturb the error code being described.
void EvaluateCheck(CheckKind kind, bool condition, bool* failed, char* context,
                   const char* name) {
  uint32_t last_error = platform::LastError();
  *failed = !condition;
  if (condition) return;
  context[0] = '\0';
  if (kind == CheckKind::SystemCall) {
    FormatSystemError(last_error, context);
    return;
  }
  if (kind == CheckKind::Named && name != nullptr) {
    std::snprintf(context, kCheckTextRoom, "%s", name);
  }
}

void FormatSystemError(uint32_t code, char* text) {
  text[0] = '\0';
  if (platform::ErrorText(code, text, kCheckTextRoom)) return;
  // Reached when the system has no text for the code; 4660, for example, gives "UNKNOWN ERROR
  // 0x1234!".
  std::snprintf(text, kCheckTextRoom, "UNKNOWN ERROR 0x%X!", code);
}

void ReportCheckFailure(AbstractLogger* logger, const char* expression, const char* function,
                        const char* file, long line, const char* context) {
  if (logger == nullptr) return;
  char first[kCheckTextRoom] = {};
  if (expression != nullptr) {
    std::snprintf(first, sizeof first, "Expression  %s  failed!", expression);
  }
  if (context != nullptr) {
    size_t used = std::strlen(first);
    // The first snprintf leaves at most 1023 characters, so at least the terminator's byte remains
    // here.
    std::snprintf(first + used, sizeof first - used, "\nContext: %s ", context);
  }
  char second[kCheckTextRoom] = {};
  std::snprintf(second, sizeof second, "%s,\n%s(%ld)",
                function != nullptr ? function : "UNKNOWN CALLER",
                file != nullptr ? file : "UNKNOWN FILE", line);
  // Both texts go in as arguments, so a percent sign inside a checked expression is printed, not
  // interpreted.
  logger->PrintLine("%s\n%s", first, second);
}

bool PassesCheck(CheckKind kind, const char* name, bool condition, const char* expression,
                 const char* function, const char* file, long line) {
  bool failed = false;
  char context[kCheckTextRoom] = {};
  EvaluateCheck(kind, condition, &failed, context, name);
  // A null logger loses only the report; the caller still gets false.
  if (failed) ReportCheckFailure(GetReportLogger(), expression, function, file, line, context);
  return !failed;
}
