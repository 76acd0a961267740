// The diagnostics from outside: "Debug.ini" contents of any bytes through the INI reader and
// the preferences storage, message texts through the logger and its line-ending
// conversion, and check-failure reports with pieces of any length or none.
//
// Oracle: no sanitizer report; the line-ending conversion equals a plain model of it; a
// finished line keeps within 1023 bytes and ends with the line ending; an absent key leaves
// the caller's value alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CapturePolicy.h"
#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/CheckReport.h"
#include "SharedServices/Win/PlatformCore/Logger.h"
#include "SharedServices/Win/PlatformCore/PreferencesStorage.h"

namespace {

// Prints the message and aborts, which libFuzzer records as a crash together with the input that
// led to it. The text goes out as a C string, so one holding a NUL is printed only up to it.
[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "diagnostics: %s: \"%s\"\n", what, text.c_str());
  std::abort();
}

// A text without NUL bytes, as a C string carries it.
std::string Text(FuzzedDataProvider& in, size_t most) {
  std::string text = in.ConsumeRandomLengthString(most);
  // Removing NULs rather than cutting at the first keeps the bytes behind them in use. The result
  // can be shorter than what was drawn, never longer, so callers may rely on the limit they
  // passed.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// --- INI files ------------------------------------------------------------------------------

std::string IniPath() {
  // Built once per process. The process id in the name keeps fuzzers running side by side from
  // overwriting each other's file.
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/zup-fuzz-" + std::to_string(getpid()) +
           ".ini";
  }();
  return path;
}

void Ini(FuzzedDataProvider& in) {
  static const char* const kSections[] = {"Modules", "Format", "modules", " Modules ", ""};
  static const char* const kKeys[] = {"ImageProcessing", "ShowTime", "showmodule", "", "="};
  const std::string section =
      in.ConsumeBool() ? kSections[in.ConsumeIntegralInRange(0, 4)] : Text(in, 12);
  const std::string key = in.ConsumeBool() ? kKeys[in.ConsumeIntegralInRange(0, 4)] : Text(in, 12);
  // Taken last because it empties the provider: anything drawn after it would get no input. NULs
  // stay in, unlike in the section and key.
  const std::string contents = in.ConsumeRemainingBytesAsString();
  FILE* file = std::fopen(IniPath().c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(contents.data(), 1, contents.size(), file);
  // Must come before the reads below, since the written bytes may still sit in the stdio buffer
  // until the file is closed.
  std::fclose(file);

  (void)platform::ReadIniUInt(IniPath().c_str(), section.c_str(), key.c_str(), 7);
  TPreferencesStorage<char> storage(IniPath().c_str());
  // A marker to recognise an untouched value. Only a failed read is held to it; a successful one
  // may store anything.
  uint32_t value = 0xC0FFEEu;
  if (!storage.ReadInt(section.c_str(), key.c_str(), &value) && value != 0xC0FFEEu) {
    Fail("an absent key changed the value", section + "/" + key);
  }
}

// --- Line endings ---------------------------------------------------------------------------

// Every LF becomes the ending; the text keeps within room - 1 bytes, cut where it would not,
// and an ending that no longer fits whole ends the text where its LF stood.
std::string ConvertedModel(const std::string& text, size_t room, const std::string& ending) {
  if (room == 0 || ending.empty() || ending == "\n") return text;
  std::string out;
  for (char c : text) {
    const std::string piece = c == '\n' ? ending : std::string(1, c);
    // One byte of the room is kept for the terminator. With room 4 and ending CR LF, "ab" plus LF
    // would need 2 + 2 = 4 bytes where 3 are allowed, so the result is "ab" without half an
    // ending.
    if (out.size() + piece.size() > room - 1) {
      if (c != '\n') out.append(piece, 0, room - 1 - out.size());
      break;
    }
    out += piece;
  }
  return out;
}

void LineEndings(FuzzedDataProvider& in) {
  static const char* const kEndings[] = {"\r\n", "\n", "", "\r", "\n\n", "\r\n\r\n\r\n"};
  const std::string ending =
      in.ConsumeBool() ? kEndings[in.ConsumeIntegralInRange(0, 5)] : Text(in, 8);
  const size_t room = in.ConsumeIntegralInRange<size_t>(0, 1100);
  std::string text = Text(in, room > 0 ? room - 1 : 0);
  // The zeros also terminate the text, as the copy below brings no NUL of its own.
  std::vector<char> buffer(room + 1, '\0');  // room bytes and a byte past them, kept 0
  std::memcpy(buffer.data(), text.data(), text.size());
  logger_detail::ConvertLineEndings(room > 0 ? buffer.data() : nullptr, room, ending.c_str());
  if (buffer[room] != '\0') Fail("wrote past the room", text);
  if (room > 0 && std::string(buffer.data()) != ConvertedModel(text, room, ending)) {
    Fail("line endings differ from the model", text);
  }
}

// --- The logger -----------------------------------------------------------------------------

struct Switches {
  uint32_t level;
  bool time, module, thread;
};
// The loader is a plain function that gets no context, so the switches reach it through this
// global. Lines must fill it before it constructs the logger.
Switches g_switches;

bool LoadSwitches(const char*, uint32_t* level, bool* time, bool* module, bool* thread) {
  *level = g_switches.level;
  *time = g_switches.time;
  *module = g_switches.module;
  *thread = g_switches.thread;
  return true;
}

void Lines(FuzzedDataProvider& in) {
  static const char* const kEndings[] = {"\r\n", "\n", "\r\n\r\n"};
  const char* ending = kEndings[in.ConsumeIntegralInRange(0, 2)];
  CapturePolicy::LineEnding() = ending;
  // Braces evaluate their items left to right, so the input maps to the fields in a fixed order
  // and a finding replays the same way.
  g_switches = Switches{in.ConsumeIntegralInRange<uint32_t>(0, 3), in.ConsumeBool(),
                        in.ConsumeBool(), in.ConsumeBool()};
  const std::string name = Text(in, 300);
  CapturePolicy::Printed().clear();
  Logger<CapturePolicy> logger(in.ConsumeBool() ? name.c_str() : nullptr, LoadSwitches);
  const bool bare = !g_switches.time && !g_switches.module && !g_switches.thread;
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    const std::string text = Text(in, 1500);
    // Cleared for every message, so that index 0 below is what this step printed and not a
    // leftover.
    CapturePolicy::Printed().clear();
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        logger.PrintLine("%s", text.c_str());
        if (g_switches.level == 0) break;
        const std::string& line = CapturePolicy::Printed().at(0);
        const size_t end = std::strlen(ending);
        if (line.size() > 1023 || line.compare(line.size() - end, end, ending) != 0) {
          Fail("a line beyond its room or without its ending", text);
        }
        // With no prefix switched on the whole line is predictable. For CR LF the text is cut to
        // 1023 - 2 = 1021 bytes; an LF inside it is expected unconverted.
        if (bare && line != text.substr(0, 1023 - end) + ending) Fail("a bare line", text);
        break;
      }
      case 1: {
        logger.PrintText("%s", text.c_str());
        if (g_switches.level == 0) break;
        // Two cuts apply: the text to 1023 bytes first, then its converted form to the same limit.
        // 1023 LFs with CR LF give 511 pairs, 1022 bytes, as one more pair would need 1024.
        const std::string model = ConvertedModel(text.substr(0, 1023), 1024, ending);
        if (CapturePolicy::Printed().at(0) != model) Fail("a text alone", text);
        break;
      }
      case 2: {
        std::wstring wide;
        // ASCII stays as it is; higher bytes spread over wide characters, from 0x80 giving 0xF880
        // to 0xFF giving 0x1EF0F, which no longer fits 16 bits.
        for (unsigned char c : text) wide += static_cast<wchar_t>(c < 0x80 ? c : c * 0x1F1);
        logger.PrintLine(L"%ls", wide.c_str());
        logger.PrintText(L"%ls", wide.c_str());
        for (const std::string& printed : CapturePolicy::Printed()) {
          if (printed.size() > 1023) Fail("a wide line beyond its room", text);
        }
        break;
      }
      default: {
        const std::string function = Text(in, 1200);
        const std::string file = Text(in, 1200);
        const std::string context = Text(in, 1200);
        // Each of the low four bits drops one argument independently: 5 leaves out the text and
        // the file but keeps the function and the context.
        const uint8_t absent = in.ConsumeIntegral<uint8_t>();
        ReportCheckFailure(&logger, absent & 1 ? nullptr : text.c_str(),
                           absent & 2 ? nullptr : function.c_str(),
                           absent & 4 ? nullptr : file.c_str(), in.ConsumeIntegral<long>(),
                           absent & 8 ? nullptr : context.c_str());
        char system[kCheckTextRoom];
        FormatSystemError(in.ConsumeIntegral<uint32_t>(), system);
        if (std::strlen(system) >= kCheckTextRoom) Fail("a system error text", system);
        for (const std::string& printed : CapturePolicy::Printed()) {
          if (printed.size() > 1023) Fail("a report beyond its room", text);
        }
      }
    }
  }
}

}  // namespace

// The first draw picks the group and the rest of the input belongs to it. Adding, removing or
// reordering draws changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: Ini(in); break;
    case 1: LineEndings(in); break;
    default: Lines(in); break;
  }
  return 0;
}
