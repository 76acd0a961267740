#include "ConsoleReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostPlatform.h"

namespace {

// One console per process. CallBack may run on a worker thread of a filter, but the
// plug-in makes its calls one at a time.
struct Console {
  bool quiet;
  bool terminal;  // standard error is a terminal: progress is drawn
  bool bar_shown;  // a progress bar is on the current line
};
Console g_console;

enum class TextKind { Progress, Done, Failure, Other };

bool EndsWith(const char* text, const char* tail) {
  size_t length = std::strlen(text), tail_length = std::strlen(tail);
  return length >= tail_length && std::strcmp(text + length - tail_length, tail) == 0;
}

TextKind Classify(const char* text) {
  if (std::strncmp(text, "Error in function ", 18) == 0) return TextKind::Failure;
  if (std::strstr(text, ":FAIL") != nullptr || EndsWith(text, ":FALSE")) return TextKind::Failure;
  if (EndsWith(text, ":OK")) return TextKind::Done;
  if (std::strstr(text, ":%") != nullptr) return TextKind::Progress;
  return TextKind::Other;
}

void ClearBar() {
  if (!g_console.bar_shown) return;
  std::fputs("\r\033[K", stderr);
  g_console.bar_shown = false;
}

// "Filter:%42" as "Filter [############                 ]  42%" over the current line.
void DrawBar(const char* text) {
  const char* mark = std::strstr(text, ":%");
  long percent = std::strtol(mark + 2, nullptr, 10);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  const int kWidth = 30;
  char bar[kWidth + 1];
  int filled = static_cast<int>(percent * kWidth / 100);
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : ' ';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%.*s [%s] %3ld%%", static_cast<int>(mark - text), text, bar, percent);
  g_console.bar_shown = true;
}

void WriteLine(const char* text) {
  ClearBar();
  std::fprintf(stderr, "%s\n", text);
}

int CallBack(lua_State* L) {
  const char* text = luaL_checkstring(L, 1);
  switch (Classify(text)) {
    case TextKind::Progress:
      if (!g_console.quiet && g_console.terminal) DrawBar(text);
      break;
    case TextKind::Done:
      ClearBar();
      break;
    case TextKind::Failure:
      WriteLine(text);
      break;
    case TextKind::Other:
      if (!g_console.quiet) WriteLine(text);
      break;
  }
  return 0;
}

}  // namespace

void ClearProgressBar() { ClearBar(); }

void OpenConsoleReport(lua_State* L, bool quiet) {
  g_console = Console{quiet, host_platform::StandardErrorIsTerminal(), false};
  lua_register(L, "CallBack", CallBack);
}
