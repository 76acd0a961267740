// Logger.h - a printf-style logger whose printing policy decides where its lines go.
//
// Logger<Policy> formats a message, puts an optional prefix in front of it and hands the
// finished text to its policy:
//
//     [12:34:56] ImageProcessing {1A2B}: message\r\n
//
// Each prefix piece (time, module name, thread id) is there only when its switch is on, and
// ": " only when at least one piece is. The switches and the level come from the
// PreferencesLoader once, at construction, and never change afterwards; a logger whose
// policy is not active drops every call before formatting anything.
//
// A policy offers: a default constructor (every output on), SetLevel(uint32_t),
// IsActive(), GetLineEnding() and Print(const char*) -> bool.
//
// Limits: a line takes at most 1023 bytes, its line ending included; longer messages are
// cut. Nothing allocates, locks or throws: every buffer lives on the caller's stack.
#pragma once

#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/AbstractLogger.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// Fills in a logger's level and prefix switches for a module; the result is not looked at.
typedef bool (*PreferencesLoader)(const char* module_name, uint32_t* level, bool* show_time,
                                  bool* show_module, bool* show_thread);

namespace logger_detail {

constexpr size_t kTextRoom = 1024;    // bytes of a formatted message and of a finished line
constexpr size_t kTimeRoom = 256;     // bytes of the time text
constexpr size_t kThreadRoom = 128;   // bytes of the thread-id text

// Appends at most limit bytes of text to line, which holds used bytes; keeps it terminated.
inline void Append(char* line, size_t* used, const char* text, size_t limit = kTextRoom) {
  size_t length = std::strlen(text);
  size_t room = kTextRoom - 1 - *used;
  if (length > limit) length = limit;
  if (length > room) length = room;
  std::memcpy(line + *used, text, length);
  *used += length;
  line[*used] = '\0';
}

// Replaces every LF of text (a buffer of room bytes) by ending. The text never grows past
// room - 1 bytes: what would not fit is cut, and an ending that no longer fits whole ends
// the text where its LF stood.
inline void ConvertLineEndings(char* text, size_t room, const char* ending) {
  if (text == nullptr || text[0] == '\0' || std::strcmp(ending, "\n") == 0) return;
  size_t ending_length = std::strlen(ending);
  if (ending_length == 0 || room == 0) return;
  size_t limit = room - 1;
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    if (i + ending_length > limit) {
      text[i] = '\0';
      return;
    }
    size_t tail = length - i - 1;  // bytes after the LF
    size_t new_length = i + ending_length + tail;
    if (new_length > limit) new_length = limit;
    std::memmove(text + i + ending_length, text + i + 1, new_length - i - ending_length);
    std::memcpy(text + i, ending, ending_length);
    text[new_length] = '\0';
    length = new_length;
    i += ending_length - 1;
  }
}

// Formats a message into text (kTextRoom bytes, zero-filled), cut to 1023 bytes.
inline void Format(char* text, const char* format, va_list arguments) {
  std::vsnprintf(text, kTextRoom, format, arguments);
}

// Formats a wide message (cut to 1022 characters) and converts it under the current locale
// into narrow (kTextRoom bytes, zero-filled); the conversion stops at the first character
// the locale cannot convert, keeping the text before it.
inline void Format(char* narrow, const wchar_t* format, va_list arguments) {
  wchar_t wide[kTextRoom] = {};
  std::vswprintf(wide, kTextRoom - 1, format, arguments);
  wide[kTextRoom - 2] = L'\0';  // a cut output is not always terminated
  std::wcstombs(narrow, wide, kTextRoom - 1);
}

}  // namespace logger_detail

template <class Policy>
class Logger final : public AbstractLogger {
 public:
  // Reads the preferences of module_name (cut to 127 characters) through loader, then
  // switches the policy's outputs from the level.
  Logger(const char* name, PreferencesLoader loader)
      : module_name{}, level(0), show_time(false), show_module(false), show_thread(false),
        policy() {
    if (name != nullptr) std::snprintf(module_name, sizeof module_name, "%s", name);
    if (loader != nullptr) loader(name, &level, &show_time, &show_module, &show_thread);
    policy.SetLevel(level);
  }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void PrintLine(const wchar_t* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    Emit(kWholeLine, format, arguments);
    va_end(arguments);
  }

  void PrintLine(const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    Emit(kWholeLine, format, arguments);
    va_end(arguments);
  }

  void PrintText(const wchar_t* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    Emit(kTextAlone, format, arguments);
    va_end(arguments);
  }

  void PrintText(const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    Emit(kTextAlone, format, arguments);
    va_end(arguments);
  }

 private:
  enum Shape { kWholeLine, kTextAlone };

  // Formats the message, unless the policy is switched off, and emits it as a line or alone.
  template <class Char>
  void Emit(Shape shape, const Char* format, va_list arguments) {
    if (!policy.IsActive() || format == nullptr) return;
    char text[logger_detail::kTextRoom] = {};
    logger_detail::Format(text, format, arguments);
    if (shape == kWholeLine) {
      EmitLine(text);
      return;
    }
    EmitText(text);
  }

  // Prefix, message (cut to the room left) and line ending, handed to the policy as one text.
  void EmitLine(const char* message) {
    using logger_detail::Append;
    char line[logger_detail::kTextRoom] = {};
    size_t used = 0;
    bool has_prefix = false;
    if (show_time) {
      char time_text[logger_detail::kTimeRoom] = {};
      if (!platform::LocalTimeText(time_text, sizeof time_text)) time_text[0] = '\0';
      Append(line, &used, "[");
      Append(line, &used, time_text);
      Append(line, &used, "]");
      has_prefix = true;
    }
    if (show_module) {
      if (has_prefix) Append(line, &used, " ");
      Append(line, &used, module_name);
      has_prefix = true;
    }
    if (show_thread) {
      if (has_prefix) Append(line, &used, " ");
      char thread_text[logger_detail::kThreadRoom] = {};
      std::snprintf(thread_text, sizeof thread_text, "%lX", platform::ThreadId());
      Append(line, &used, "{");
      Append(line, &used, thread_text);
      Append(line, &used, "}");
      has_prefix = true;
    }
    if (has_prefix) Append(line, &used, ": ");
    const char* ending = policy.GetLineEnding();
    size_t reserved = used + std::strlen(ending) + 1;
    size_t room = reserved < sizeof line ? sizeof line - reserved : 0;
    Append(line, &used, message, room);
    Append(line, &used, ending);
    policy.Print(line);
  }

  // The text alone, its LFs turned into the policy's line ending.
  void EmitText(char* text) {
    logger_detail::ConvertLineEndings(text, logger_detail::kTextRoom, policy.GetLineEnding());
    policy.Print(text);
  }

  char module_name[128];  // module name, cut to 127 characters
  uint32_t level;         // output bits: 1 debugger output, 2 log file
  bool show_time;         // prefix carries the local time
  bool show_module;       // prefix carries module_name
  bool show_thread;       // prefix carries the calling thread's id
  Policy policy;          // where the finished text goes
};
