#include "SharedServices/Platform/Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestFiles.h"
#include "TestPlatform.h"

namespace {

using zup_test::ReadWholeFile;
using zup_test::TempFolder;
using zup_test::WriteWholeFile;

TEST(PlatformIni, ReadsWholeNumbersAsTheIniReaderDoes) {
  TempFolder folder("zup_platform_");
  std::string path = folder.File("prefs.ini");
  // libinih reads a line into 200 bytes: what follows this comment is past its room.
  std::string long_comment = ";" + std::string(198, 'x');
  WriteWholeFile(path, ("\xEF\xBB\xBF[Modules]\nImageProcessing=3\nOther=7\nimageprocessing=9\n"
                        "[format]\nshowtime = 1\nShowModule=abc\nShowThread=12x\nNegative=-2\n"
                        "Plus=+4\nHex=0x10\n"
                        "[Indented]\n  First=1\n  Second=2\n\tThird=3 ; comment\n"
                        "[Long]\n" +
                        long_comment + "Tail=5\n" + long_comment + "[Other]\nAfter=6\n"));
  struct Case {
    const char* section;
    const char* key;
    uint32_t expected;
  } cases[] = {
      {"Modules", "ImageProcessing", 3},  // after a byte-order mark; the first key counts
      {"MODULES", "imageprocessing", 3},  // names match without regard to case
      {"Format", "ShowTime", 1},
      {"Format", "ShowModule", 0},  // no leading number reads as 0
      {"Format", "ShowThread", 12},
      {"Format", "Negative", 4294967294u},
      {"Format", "Plus", 4},
      // The systems' readers differ here: Windows's takes "0x" as hexadecimal, libinih
      // stops at the "x".
      {"Format", "Hex", zup_test::OnWindows() ? 16u : 0u},
      {"Indented", "First", 1},
      {"Indented", "Second", 2},  // an indented line is a key, not a continuation
      {"Indented", "Third", 3},
      {"Long", "Tail", 6844},  // the rest of an overlong line is no line of its own
      {"Long", "After", 6},
      {"Format", "Missing", 6844},
      {"Missing", "ShowTime", 6844},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ReadIniUInt(path.c_str(), c.section, c.key, 6844), c.expected)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(platform::ReadIniUInt(folder.File("absent.ini").c_str(), "Modules", "X", 5), 5u);
}

TEST(PlatformIni, OnlyARegularFileIsRead) {
  TempFolder folder("zup_platform_");
  for (const std::string& path : zup_test::NonRegularFiles(folder.Path())) {
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(platform::ReadIniUInt(path.c_str(), "Modules", "ImageProcessing", 5), 5u) << path;
  }
}

TEST(PlatformFile, AppendsAndFailsOnCue) {
  TempFolder folder("zup_platform_");
  std::string path = folder.File("append.log");
  WriteWholeFile(path, "old\n");
  platform::FileHandle file = platform::OpenAppendFile(path.c_str());
  ASSERT_NE(file, platform::kInvalidFile);
  ASSERT_NE(file, 0);
  uint32_t written = 0;
  EXPECT_EQ(platform::SeekToEnd(file), 4u);
  EXPECT_TRUE(platform::WriteToFile(file, "new\n", 4, &written));
  EXPECT_EQ(written, 4u);

  platform::InjectFileFault(platform::FileFault::Seek);
  EXPECT_EQ(platform::SeekToEnd(file), 0xFFFFFFFFu);
  platform::InjectFileFault(platform::FileFault::Write);
  EXPECT_FALSE(platform::WriteToFile(file, "x", 1, &written));
  EXPECT_EQ(platform::LastError(),
            zup_test::ExpectedError(zup_test::ErrorCase::InjectedWrite).code);
  platform::InjectFileFault(platform::FileFault::ShortWrite);
  EXPECT_TRUE(platform::WriteToFile(file, "ab", 2, &written));
  EXPECT_EQ(written, 1u);
  platform::InjectFileFault(platform::FileFault::None);

  EXPECT_TRUE(platform::CloseFile(file));
  EXPECT_EQ(ReadWholeFile(path), "old\nnew\na");
  EXPECT_EQ(platform::OpenAppendFile("/nonexistent-folder/x.log"), platform::kInvalidFile);
}

TEST(PlatformErrors, KnownAndUnknownCodes) {
  char text[1024];
  const zup_test::SystemError missing = zup_test::ExpectedError(zup_test::ErrorCase::NoSuchFile);
  EXPECT_TRUE(platform::ErrorText(missing.code, text, sizeof text));
  EXPECT_EQ(text, missing.text);
  EXPECT_NE(missing.text, "");
  // The buffer still holds the message from the call above, so the empty text shows that a failure
  // clears it.
  EXPECT_FALSE(platform::ErrorText(0x7FFF, text, sizeof text));
  EXPECT_STREQ(text, "");
}

TEST(PlatformPaths, ExecutablePathIsCutNeverOverrun) {
  char full[4096];
  size_t length = platform::ExecutablePath(full, sizeof full);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::strlen(full), length);
  EXPECT_NE(std::strstr(full, "platform_tests"), nullptr);
  char small[8];
  // The full length comes back even when the path is cut, so a result of 8 or more tells the
  // caller that 7 characters and the terminator were not enough.
  EXPECT_EQ(platform::ExecutablePath(small, sizeof small), length);
  EXPECT_EQ(std::strlen(small), 7u);
  EXPECT_EQ(std::strncmp(small, full, 7), 0);
}

TEST(PlatformSignal, TakenOnceAndDrained) {
  // POSIX names of named semaphores begin with a slash, Windows names of events never do.
  std::string name = std::string(zup_test::OnWindows() ? "" : "/") + "zup_platform_test_" +
                     std::to_string(platform::ProcessId());
  EXPECT_FALSE(platform::TakeNamedSignal(name.c_str(), 40));  // no such signal
  platform::NamedSignal* signal = platform::CreateNamedSignal(name.c_str());
  ASSERT_NE(signal, nullptr);
  EXPECT_FALSE(platform::TakeNamedSignal(name.c_str(), 40));  // not signalled: time-out
  EXPECT_FALSE(platform::NamedSignalIsSet(signal));
  EXPECT_TRUE(platform::PostNamedSignal(signal));
  EXPECT_TRUE(platform::PostNamedSignal(signal));
  EXPECT_TRUE(platform::NamedSignalIsSet(signal));
  EXPECT_TRUE(platform::TakeNamedSignal(name.c_str(), 40));
  EXPECT_FALSE(platform::NamedSignalIsSet(signal));           // the host sees the take
  EXPECT_FALSE(platform::TakeNamedSignal(name.c_str(), 40));  // drained by the first take
  platform::DestroyNamedSignal(signal);
  EXPECT_FALSE(platform::TakeNamedSignal(name.c_str(), 40));  // removed
}

namespace {

// A name unique to this run, in the form of the system's signal names.
std::string SignalName(const char* what) {
  return std::string(zup_test::OnWindows() ? "" : "/") + "zup_platform_" + what + "_" +
         std::to_string(platform::ProcessId());
}

std::string g_signal;  // the signal that RunInProcessCopy's work makes
std::string g_other;   // a name that is never made
uint32_t g_parent;     // the id of the process that made the copy

// The copy of the test's process: has an id of its own, finds the signal missing, makes and
// signals it, and looks another missing name up; 0 when all went as it should.
int MakeSignalInCopy() {
  if (platform::ProcessId() == g_parent) return 4;
  if (platform::TakeNamedSignal(g_signal.c_str(), 0)) return 1;
  platform::NamedSignal* signal = platform::CreateNamedSignal(g_signal.c_str());
  if (signal == nullptr || !platform::PostNamedSignal(signal)) return 2;
  if (platform::TakeNamedSignal(g_other.c_str(), 0)) return 3;
  return 0;  // the signal outlives the copy
}

}  // namespace

// A missing signal is remembered, to spare the look-up, until something may have made it:
// every signal made after a check found it missing is still seen by the next check, made by
// this process or another, again after it was removed, and whatever other names were
// looked up between.
TEST(PlatformSignal, SeenHoweverLateItIsMade) {
  g_signal = SignalName("late");
  g_other = SignalName("never");
  const char* name = g_signal.c_str();
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(platform::TakeNamedSignal(name, 0)) << round;
    EXPECT_FALSE(platform::TakeNamedSignal(name, 0)) << round;
    platform::NamedSignal* signal = platform::CreateNamedSignal(name);
    ASSERT_NE(signal, nullptr);
    if (round == 1) {
      EXPECT_FALSE(platform::TakeNamedSignal(g_other.c_str(), 0));
    }
    EXPECT_TRUE(platform::PostNamedSignal(signal));
    EXPECT_TRUE(platform::TakeNamedSignal(name, 0)) << round;
    platform::DestroyNamedSignal(signal);
  }
  // A copy of the process inherits what this one knows, and must neither trust it nor use
  // it up: the signal it makes is seen here.
  EXPECT_FALSE(platform::TakeNamedSignal(name, 0));
  g_parent = platform::ProcessId();
  const int copy = zup_test::RunInProcessCopy(MakeSignalInCopy);
  if (copy < 0) {
    GTEST_SKIP() << "no copy of a process on this system";
  }
  EXPECT_EQ(copy, 0);
  EXPECT_TRUE(platform::TakeNamedSignal(name, 0));
  platform::DestroyNamedSignal(platform::CreateNamedSignal(name));
  EXPECT_FALSE(platform::TakeNamedSignal(name, 0));
}

TEST(PlatformTime, TwentyFourHourClock) {
  char text[256];
  ASSERT_TRUE(platform::LocalTimeText(text, sizeof text));
  ASSERT_EQ(std::strlen(text), 8u);
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text[5], ':');
  // atoi stops at the first colon, so "23:59:59" is compared as 23.
  EXPECT_LT(std::atoi(text), 24);
}

}  // namespace
