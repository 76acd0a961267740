// The module logger's outputs and the log file, each case in a child process whose
// executable lies in a fresh temporary folder.
#include "ChildFolder.h"
#include "TextPattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the child's "lines" command prints for line i with all prefix pieces off.
std::string ChildLine(const std::string& tag, int i) {
  return tag + " " + std::to_string(i) + " " + std::string(100, tag[0]) + "\r\n";
}

// The report line of a failed check of the log file, as the report logger prints it.
std::string Report(const std::string& expression, const std::string& context,
                   const std::string& function) {
  return "ODS {<id>}: Expression  " + expression + "  failed!\nContext: " + context + " \n" +
         function + ",\n<*>PrintingPolicyFile.cpp(<n>)\r\n";
}

using zup_test::ErrorCase;

const char kOpen[] = "PrintingPolicyFile::PrintingPolicyFile()";
const char kClose[] = "PrintingPolicyFile::~PrintingPolicyFile()";
const char kPrint[] = "bool PrintingPolicyFile::Print(const char*)";

// The system's text of an error as a report's context shows it.
std::string ErrorText(zup_test::ErrorCase which) { return zup_test::ExpectedError(which).text; }

void ExpectMatches(const std::string& text, const std::string& pattern) {
  EXPECT_TRUE(MatchesPattern(text.c_str(), pattern.c_str()))
      << "text:\n" << text << "\npattern:\n" << pattern;
}

TEST(LogFile, LevelSendsLinesToTheDebuggerOutputAndTheFile) {
  struct Case {
    const char* debug_ini;  // null: no file
    bool to_debugger, to_file;
  } cases[] = {
      {nullptr, false, false},
      {"[Modules]\nImageProcessing=0\n", false, false},
      {"[Modules]\nImageProcessing=1\n", true, false},
      {"[Modules]\nImageProcessing=2\n", false, true},
      {"[Modules]\nImageProcessing=3\n", true, true},
      {"[Modules]\nImageProcessing=4\n", false, false},  // bits above 1 do nothing
  };
  for (const Case& c : cases) {
    ChildFolder folder;
    if (c.debug_ini != nullptr) folder.Write("Debug.ini", c.debug_ini);
    ChildRun run = folder.Run({"lines", "2", "L"});
    std::string lines = ChildLine("L", 0) + ChildLine("L", 1);
    SCOPED_TRACE(c.debug_ini ? c.debug_ini : "no Debug.ini");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.to_debugger ? lines : "");
    ASSERT_TRUE(folder.Exists("ROVero.log"));  // opened on first use, whatever the level
    EXPECT_EQ(folder.Read("ROVero.log"), c.to_file ? lines : "");
  }
}

TEST(LogFile, LinesCarryThePrefixDebugIniAsksFor) {
  ChildFolder folder;
  folder.Write("Debug.ini",
               "[Modules]\nImageProcessing=2\n[Format]\nShowTime=1\nShowModule=1\nShowThread=1\n");
  ASSERT_EQ(folder.Run({"lines", "1", "L"}).status, 0);
  ExpectMatches(folder.Read("ROVero.log"),
                "[<time>] ImageProcessing {<id>}: " + ChildLine("L", 0));
}

TEST(LogFile, FilterSetUpWritesItsTraceLines) {
  ChildFolder folder;
  folder.Write("Debug.ini",
               "[Modules]\nImageProcessing=3\n[Format]\nShowTime=1\nShowModule=1\nShowThread=1\n");
  ChildRun run = folder.Run({"filter"});
  ASSERT_EQ(run.status, 0);
  std::istringstream out(run.out);
  std::string kernel;
  int own = -1, unknown = -1;
  out >> kernel >> own >> unknown;
  EXPECT_EQ(own, 1);
  EXPECT_EQ(unknown, 0);
  std::string prefix = "[<time>] ImageProcessing {<id>}: ";
  std::string lines = prefix + "CImageFilter::Create(size=3, weight=16, add=0, data=" + kernel +
                      ")\r\n" + prefix +
                      "ERROR: CImageFilter::Create: Using undefined filter type 77\r\n";
  ExpectMatches(folder.Read("ROVero.log"), lines);
  ExpectMatches(run.err, lines);
}

TEST(LogFile, ExistingContentIsKept) {
  ChildFolder folder;
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  folder.Write("ROVero.log", "earlier run\r\n");
  ASSERT_EQ(folder.Run({"lines", "1", "L"}).status, 0);
  ASSERT_EQ(folder.Run({"lines", "1", "M"}).status, 0);
  EXPECT_EQ(folder.Read("ROVero.log"), "earlier run\r\n" + ChildLine("L", 0) + ChildLine("M", 0));
}

TEST(LogFile, TwoProcessesAppendWholeLines) {
  ChildFolder folder;
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  const int count = 3000;
  ChildRun a{}, b{};
  std::thread other([&] { b = folder.Run({"lines", "3000", "B"}); });
  a = folder.Run({"lines", "3000", "A"});
  other.join();
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  std::string content = folder.Read("ROVero.log");
  int next_a = 0, next_b = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
    std::string line = content.substr(start, end + 2 - start);
    if (line == ChildLine("A", next_a)) {
      ++next_a;
    } else {
      ASSERT_EQ(line, ChildLine("B", next_b)) << "after A " << next_a;
      ++next_b;
    }
    start = end + 2;
  }
  EXPECT_EQ(next_a, count);
  EXPECT_EQ(next_b, count);
}

TEST(LogFile, ThreadsShareOneLoggerBuiltOnTheirFirstCall) {
  ChildFolder folder;
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  const int count = 32;
  ChildRun run = folder.Run({"threads", "32", "T"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "loggers=1\n");
  std::multiset<std::string> lines;
  std::istringstream content(folder.Read("ROVero.log"));
  for (std::string line; std::getline(content, line);) lines.insert(line + "\n");
  std::multiset<std::string> expected;
  for (int i = 0; i < count; ++i) expected.insert(ChildLine("T", i));
  EXPECT_EQ(lines, expected);
}

TEST(LogFile, UnopenableFileReportsEachPrintAndGivesFalse) {
  ChildFolder folder;
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=1\n");
  std::filesystem::create_directory(folder.File("ROVero.log"));  // cannot be opened, not even by root

  ChildRun run = folder.Run({"lines", "2", "L"});
  EXPECT_EQ(run.status, 0);
  ExpectMatches(run.err, Report("IsValid()", ErrorText(ErrorCase::FolderAsFile), kOpen) +
                             ChildLine("L", 0) + Report("IsValid()", "Invariant", kPrint) +
                             ChildLine("L", 1) + Report("IsValid()", "Invariant", kPrint) +
                             Report("IsValid()", "Invariant", kClose));

  // With the debugger output off nothing is active: lines are dropped before the file is tried.
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");
  run = folder.Run({"lines", "2", "L"});
  ExpectMatches(run.err, Report("IsValid()", ErrorText(ErrorCase::FolderAsFile), kOpen) +
                             Report("IsValid()", "Invariant", kClose));

  run = folder.Run({"file", "2", "none", "x", "y"});
  EXPECT_EQ(run.out, "print=0\nprint=0\n");
  ExpectMatches(run.err, Report("IsValid()", ErrorText(ErrorCase::FolderAsFile), kOpen) +
                             Report("IsValid()", "Invariant", kPrint) +
                             Report("IsValid()", "Invariant", kPrint) +
                             Report("IsValid()", "Invariant", kClose));

  // Reports speak only when "Debug.ini" switches the module on: a run that asked for no
  // trace lines prints nothing about a file it could not open.
  for (const char* debug_ini :
       {"", "[Modules]\nImageProcessing=0\n", "[Modules]\nImageProcessing=4\n"}) {
    folder.Write("Debug.ini", debug_ini);
    run = folder.Run({"lines", "2", "L"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << debug_ini;
  }
}

TEST(LogFile, PrintChecksEachStep) {
  struct Case {
    std::vector<std::string> arguments;
    const char* out;
    const char* content;
    std::string report;  // empty: none
  } cases[] = {
      {{"file", "2", "none", "hello"}, "print=1\n", "hello", ""},
      {{"file", "2", "none", ""}, "print=1\n", "", ""},
      {{"file", "2", "none", "NULL"}, "print=0\n", "", ""},
      {{"file", "1", "none", "hello"}, "print=0\n", "", ""},  // the file half switched off
      {{"file", "2", "seek", "hello"}, "print=0\n", "",
       Report("(((DWORD)-1) != moved_file_pointer)", ErrorText(ErrorCase::InjectedSeek), kPrint)},
      {{"file", "2", "write", "hello"}, "print=0\n", "",
       Report("file_written_ok", ErrorText(ErrorCase::InjectedWrite), kPrint)},
      {{"file", "2", "short", "hello"}, "print=0\n", "hell",
       Report("(bytes_written == bytes_available)", "", kPrint)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ChildFolder folder;
    folder.Write("Debug.ini", "[Modules]\nImageProcessing=2\n");  // lets the reports speak
    ChildRun run = folder.Run(c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(folder.Read("ROVero.log"), c.content);
    ExpectMatches(run.err, c.report);
  }
}

TEST(LogFile, FilesLieBesideTheExecutableOrNowhere) {
  ChildFolder folder;
  const std::string files = folder.File("Debug.ini") + "\n" + folder.File("ROVero.log") + "\n";
  ChildRun run = folder.Run({"paths"});
  EXPECT_EQ(run.out, files);
  // Windows starts no program whose path is longer than 260 characters, so what follows
  // cannot happen there.
  if (zup_test::OnWindows()) return;

  // Only the folder has to fit: an executable whose own name takes the path past 260
  // characters still finds its files.
  std::string long_name(250, 'x');
  folder.CopyChild(long_name);
  run = folder.RunCopy(long_name, {"paths"});
  EXPECT_EQ(run.out, files);

  // A folder too long for the 260-character paths: no file is read or made anywhere, so
  // nothing is switched on and the log file's failure to open goes unsaid.
  ChildFolder deep(3, 100);
  deep.Write("Debug.ini", "[Modules]\nImageProcessing=3\n");
  run = deep.Run({"paths"});
  EXPECT_EQ(run.out, "\n\n");
  run = deep.Run({"lines", "1", "L"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(deep.Exists("ROVero.log"));
}

}  // namespace
