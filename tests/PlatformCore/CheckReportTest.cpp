/*
 * Checks how a failed check becomes a report: EvaluateCheck decides whether it failed and fills
 * the context, FormatSystemError gives the text of an error code, and ReportCheckFailure composes
 * the line. Reports go through a Logger over CapturePolicy, whose list of texts is static and
 * outlives each logger, so it is cleared before a report is captured.
 */
#include "SharedServices/Win/PlatformCore/CheckReport.h"

#include "CapturePolicy.h"
#include "SharedServices/Win/PlatformCore/Logger.h"

#include <gtest/gtest.h>

#include <string>

#include "TestPlatform.h"

namespace {

// Sets the level only; the three flags stay as the logger passed them, and the expected texts
// count on their being off.
bool NoPrefix(const char*, uint32_t* level, bool*, bool*, bool*) {
  *level = 1;
  return true;
}

TEST(ReportCheckFailure, ComposesOneLineFromItsPieces) {
  struct Case {
    // Null drops the text but not its line break, so the report then begins with "\n".
    const char* expression;
    const char* function;
    const char* file;
    long line;
    // Null leaves the whole Context line out, while an empty string keeps it with nothing between
    // its blanks.
    const char* context;
    std::string expected;
  } cases[] = {
      {"IsValid()", "bool F::Print(const char*)", "/src/F.cpp", 57, "Invariant",
       "Expression  IsValid()  failed!\nContext: Invariant \nbool F::Print(const char*),\n/src/F.cpp(57)\r\n"},
      {"(a == b)", "f()", "f.cpp", 3, "", "Expression  (a == b)  failed!\nContext:  \nf(),\nf.cpp(3)\r\n"},
      {nullptr, "f()", "f.cpp", 3, nullptr, "\nf(),\nf.cpp(3)\r\n"},
      {nullptr, "f()", "f.cpp", 3, "ctx", "\nContext: ctx \nf(),\nf.cpp(3)\r\n"},
      {"x", nullptr, nullptr, -12, nullptr, "Expression  x  failed!\nUNKNOWN CALLER,\nUNKNOWN FILE(-12)\r\n"},
  };
  for (const Case& c : cases) {
    CapturePolicy::Printed().clear();
    Logger<CapturePolicy> logger("test", NoPrefix);
    ReportCheckFailure(&logger, c.expression, c.function, c.file, c.line, c.context);
    ASSERT_EQ(CapturePolicy::Printed().size(), 1u);
    EXPECT_EQ(CapturePolicy::Printed()[0], c.expected);
  }
}

TEST(ReportCheckFailure, CutsPiecesThatDoNotFit) {
  std::string huge(5000, 'e');
  CapturePolicy::Printed().clear();
  Logger<CapturePolicy> logger("test", NoPrefix);
  ReportCheckFailure(&logger, huge.c_str(), huge.c_str(), huge.c_str(), 1, huge.c_str());
  ReportCheckFailure(nullptr, "x", "f", "f.cpp", 1, "c");  // no logger: nothing to do
  ASSERT_EQ(CapturePolicy::Printed().size(), 1u);
  const std::string& line = CapturePolicy::Printed()[0];
  // 1021 characters of report and the two of "\r\n": the pieces are cut, not the line ending.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(0, 20), "Expression  eeeeeeee");
  EXPECT_EQ(line.substr(1021), "\r\n");
}

TEST(EvaluateCheck, WritesTheContextOfItsKind) {
  const zup_test::SystemError denied = zup_test::ExpectedError(zup_test::ErrorCase::AccessDenied);
  struct Case {
    CheckKind kind;
    bool condition;
    const char* name;
    bool failed;
    std::string context;
  } cases[] = {
      {CheckKind::Plain, true, nullptr, false, "untouched"},
      {CheckKind::SystemCall, true, nullptr, false, "untouched"},
      {CheckKind::Named, true, "Invariant", false, "untouched"},
      {CheckKind::Plain, false, nullptr, true, ""},
      {CheckKind::SystemCall, false, nullptr, true, denied.text},
      {CheckKind::Named, false, "Invariant", true, "Invariant"},
  };
  for (const Case& c : cases) {
    char context[kCheckTextRoom] = "untouched";
    // Starts as the opposite of the expected result, so EvaluateCheck must store it for a passing
    // check too.
    bool failed = !c.failed;
    // Set for every kind, so the Plain and Named cases also show that they ignore the system's
    // last error.
    zup_test::SetLastSystemError(denied.code);
    EvaluateCheck(c.kind, c.condition, &failed, context, c.name);
    EXPECT_EQ(failed, c.failed) << static_cast<int>(c.kind) << c.condition;
    EXPECT_EQ(std::string(context), c.context) << static_cast<int>(c.kind) << c.condition;
  }
}

TEST(FormatSystemError, GivesTheSystemTextOrTheUnknownCode) {
  char text[kCheckTextRoom];
  const zup_test::SystemError missing = zup_test::ExpectedError(zup_test::ErrorCase::NoSuchFile);
  FormatSystemError(missing.code, text);
  EXPECT_EQ(text, missing.text);
  FormatSystemError(0xBEEF, text);
  EXPECT_STREQ(text, "UNKNOWN ERROR 0xBEEF!");
}

}  // namespace
