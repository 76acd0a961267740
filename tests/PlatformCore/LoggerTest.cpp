/*
 * Checks what a Logger hands to its printing policy: prefix, formatting, cutting, line endings and
 * wide text. Capture stores the wanted preferences in a global, builds a logger whose loader reads
 * them back, lets the test print, and returns the texts CapturePolicy kept. Globals and the
 * policy's static members carry the data, so the tests depend on running one after another. The
 * last test calls ConvertLineEndings directly on a buffer of exact size.
 */
#include "SharedServices/Win/PlatformCore/Logger.h"

#include "CapturePolicy.h"
#include "TextPattern.h"
#include "SharedServices/Platform/Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Preferences {
  uint32_t level;
  bool show_time, show_module, show_thread;
};

// The loader's parameters have no place for test data, so Capture leaves the preferences here for
// LoadTestPreferences.
Preferences g_preferences;
std::string g_loaded_name;

bool LoadTestPreferences(const char* module_name, uint32_t* level, bool* show_time,
                         bool* show_module, bool* show_thread) {
  g_loaded_name = module_name;
  *level = g_preferences.level;
  *show_time = g_preferences.show_time;
  *show_module = g_preferences.show_module;
  *show_thread = g_preferences.show_thread;
  return true;
}

class LoggerTest : public testing::Test {
 protected:
  // The line ending is static and one test changes it to "\n", so each test starts by putting it
  // back.
  void SetUp() override { CapturePolicy::LineEnding() = "\r\n"; }

  // The texts a logger built with these preferences hands to its policy for print.
  template <class Print>
  std::vector<std::string> Capture(Preferences preferences, Print print,
                                   const char* name = "ImageProcessing") {
    // Preferences and the empty list must be in place before the logger is built, so that the
    // loader finds the former whenever the logger calls it.
    g_preferences = preferences;
    CapturePolicy::Printed().clear();
    Logger<CapturePolicy> logger(name, LoadTestPreferences);
    print(logger);
    // Returns a copy, so a later Capture can clear the list without touching earlier results.
    return CapturePolicy::Printed();
  }

  std::string One(Preferences preferences, const char* message) {
    std::vector<std::string> printed =
        Capture(preferences, [&](AbstractLogger& logger) { logger.PrintLine("%s", message); });
    // A wrong number of texts becomes a string such as "<0 texts>", which fails the caller's
    // comparison and shows the count.
    return printed.size() == 1 ? printed[0] : "<" + std::to_string(printed.size()) + " texts>";
  }
};

std::string ThreadIdText() {
  char text[32];
  std::snprintf(text, sizeof text, "%lX", platform::ThreadId());
  return text;
}

TEST_F(LoggerTest, PrefixHoldsTheSwitchedOnPiecesInOrder) {
  std::string id = ThreadIdText();
  struct Case {
    bool time, module, thread;
    std::string expected;
  } cases[] = {
      {false, false, false, "msg\r\n"},
      {true, false, false, "[<time>]: msg\r\n"},
      {false, true, false, "ImageProcessing: msg\r\n"},
      {false, false, true, "{" + id + "}: msg\r\n"},
      {true, true, false, "[<time>] ImageProcessing: msg\r\n"},
      {true, false, true, "[<time>] {" + id + "}: msg\r\n"},
      {false, true, true, "ImageProcessing {" + id + "}: msg\r\n"},
      {true, true, true, "[<time>] ImageProcessing {" + id + "}: msg\r\n"},
  };
  for (const Case& c : cases) {
    std::string line = One({1, c.time, c.module, c.thread}, "msg");
    EXPECT_TRUE(MatchesPattern(line.c_str(), c.expected.c_str()))
        << line << " for " << c.time << c.module << c.thread;
  }
}

TEST_F(LoggerTest, MessageIsFormattedAndLeftAsItIs) {
  std::vector<std::string> printed = Capture({1, false, false, false}, [](AbstractLogger& logger) {
    logger.PrintLine("%d-%s-%lX", 42, "x", 255ul);
    // PrintLine leaves an LF inside the message alone; PrintText would turn it into the line
    // ending.
    logger.PrintLine("a\nb");
    logger.PrintLine(L"%d-%ls", 7, L"wide");
    logger.PrintLine("");
  });
  EXPECT_EQ(printed, (std::vector<std::string>{"42-x-FF\r\n", "a\nb\r\n", "7-wide\r\n", "\r\n"}));
}

TEST_F(LoggerTest, LongTextsAreCutToTheLine) {
  std::string id = ThreadIdText();
  std::string prefix = "ImageProcessing {" + id + "}: ";
  std::string message(1023, 'm');
  std::string line = One({1, false, true, true}, message.c_str());
  EXPECT_EQ(line.size(), 1023u);
  // The message gives way to the prefix and the ending. With the id "1A2B" the prefix takes 24
  // characters, so 1023 - 24 - 2 = 997 of the message remain.
  EXPECT_EQ(line, prefix + message.substr(0, 1023 - prefix.size() - 2) + "\r\n");

  std::string longer(3000, 'n');
  EXPECT_EQ(One({1, false, false, false}, longer.c_str()), std::string(1021, 'n') + "\r\n");

  std::vector<std::string> texts = Capture({1, false, false, false}, [&](AbstractLogger& logger) {
    logger.PrintText("%s", longer.c_str());
    logger.PrintText(L"%ls", std::wstring(3000, L'w').c_str());
  });
  // PrintText adds no ending and so keeps more than PrintLine's 1021 characters; the wide form
  // holds one character less than the narrow one.
  EXPECT_EQ(texts, (std::vector<std::string>{std::string(1023, 'n'), std::string(1022, 'w')}));
}

TEST_F(LoggerTest, ModuleNameIsCutTo127Characters) {
  std::string name(200, 'q');
  std::vector<std::string> printed = Capture(
      {1, false, true, false}, [](AbstractLogger& logger) { logger.PrintLine("m"); }, name.c_str());
  EXPECT_EQ(printed, (std::vector<std::string>{std::string(127, 'q') + ": m\r\n"}));
  EXPECT_EQ(g_loaded_name, name);  // the loader looks the whole name up
}

TEST_F(LoggerTest, PrintTextTurnsEachLfIntoTheLineEnding) {
  // All prefix pieces are switched on, yet none is expected: PrintText writes the bare text.
  std::vector<std::string> printed = Capture({1, true, true, true}, [](AbstractLogger& logger) {
    logger.PrintText("a\nb");
    // The LF is replaced without a look at the CR before it, so the CR is doubled.
    logger.PrintText("a\r\nb");
    logger.PrintText("\n\n%s\n", "x");
    logger.PrintText(L"w\nv");
    logger.PrintText("");
  });
  EXPECT_EQ(printed, (std::vector<std::string>{"a\r\nb", "a\r\r\nb", "\r\n\r\nx\r\n", "w\r\nv", ""}));

  CapturePolicy::LineEnding() = "\n";
  printed = Capture({1, false, false, false}, [](AbstractLogger& logger) { logger.PrintText("a\nb"); });
  EXPECT_EQ(printed, (std::vector<std::string>{"a\nb"}));
}

TEST_F(LoggerTest, WideTextStopsAtTheFirstUnconvertibleCharacter) {
  // The tests run in the "C" locale, which has no multibyte form for U+20AC (Windows's C
  // library gives that locale the first 256 code points, glibc's the first 128).
  std::vector<std::string> printed = Capture({1, false, false, false}, [](AbstractLogger& logger) {
    logger.PrintLine(L"ab\u20accd");
    // Conversion ends at the euro sign, so the "z" and the last LF are lost although both could be
    // converted. PrintLine still adds its ending to whatever came before that character.
    logger.PrintText(L"x\ny\u20acz\n");
    logger.PrintLine(L"\u20ac");
  });
  EXPECT_EQ(printed, (std::vector<std::string>{"ab\r\n", "x\r\ny", "\r\n"}));
}

TEST_F(LoggerTest, SwitchedOffLoggerFormatsNothing) {
  int formatted = -1;
  int wide_formatted = -1;
  std::vector<std::string> printed = Capture({0, true, true, true}, [&](AbstractLogger& logger) {
    // %n stores the number of characters formatted so far, which would be 3 here; a value still at
    // -1 proves that the formatter never ran.
    logger.PrintLine("abc%n", &formatted);
    logger.PrintText("abc%n", &formatted);
    logger.PrintLine(L"abc%n", &wide_formatted);
    logger.PrintText(L"abc%n", &wide_formatted);
  });
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(formatted, -1);
  EXPECT_EQ(wide_formatted, -1);

  Capture({1, false, false, false}, [&](AbstractLogger& logger) { logger.PrintLine("abc%n", &formatted); });
  EXPECT_EQ(formatted, 3);  // the same call on a switched-on logger does format
}

TEST(ConvertLineEndings, NeverGrowsPastItsBuffer) {
  struct Case {
    // Each text is 1023 characters long, which leaves one byte of the 1024 for the terminator.
    // Every "\r\n" needs one byte more than its LF: 1022 + 2 + 1 = 1025 is too much, while 1021 +
    // 2 + 1 = 1024 just fits.
    std::string text;
    std::string expected;
  } cases[] = {
      // an LF whose line ending no longer fits whole ends the text
      {std::string(1022, 'x') + "\n", std::string(1022, 'x')},
      // the ending fits; what follows it is cut
      {std::string(1021, 'x') + "\ny", std::string(1021, 'x') + "\r\n"},
      {std::string(1000, 'x') + "\n" + std::string(22, 'y'),
       std::string(1000, 'x') + "\r\n" + std::string(21, 'y')},
      // 511 endings fill 1022 bytes; the next LF has no room left
      {std::string(1023, '\n'), [] {
         std::string s;
         for (int i = 0; i < 511; ++i) s += "\r\n";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(1024, '\0');  // exactly the room, so a sanitizer sees any overrun
    // The terminator is not copied; it is the last zero the buffer was filled with, so a text may
    // have at most 1023 characters.
    std::copy(c.text.begin(), c.text.end(), buffer.begin());
    logger_detail::ConvertLineEndings(buffer.data(), buffer.size(), "\r\n");
    EXPECT_EQ(std::string(buffer.data()), c.expected) << c.text.size();
  }
}

}  // namespace
