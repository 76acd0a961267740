/*
 * Drives the report functions, the bounded string helpers and the cancel check through a TestHost
 * whose CallBack records each text it receives. The report tests compare that record with the
 * expected texts and check that the Lua stack comes back at its old height. Progress reports also
 * depend on lastReportedPercent, which outlives a host, so tests set it or count on from its
 * present value. The cancel tests then show how a pending signal holds back a progress report, and
 * that only this process's own signal counts.
 */
#include "zup_Filter/plugin/Reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "TestHost.h"
#include "TestPlatform.h"
#include "zup_Filter/BoundedString.h"
#include "zup_Filter/plugin/CancelCheck.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using zup_test::TestHost;

// Values below the report's own must survive it.
void PushGuards(lua_State* L) {
  // Three values of different types, so a report that pops one too many or leaves one behind shows
  // in lua_gettop, which must still be 3 afterwards.
  lua_pushinteger(L, 1);
  lua_pushstring(L, "guard");
  lua_pushnil(L);
}

TEST(ReportTexts, EachReportSendsItsTextAndKeepsTheStack) {
  TestHost host;
  lua_State* L = host.L();
  // Starting from 0 makes 42 and then -7 count as changes; a percentage equal to the last one
  // would send nothing.
  lastReportedPercent = 0;
  PushGuards(L);
  reportOK(L, "Filter");
  reportFail(L, "Filter");
  reportFailWith(L, "Filter", "wrong filter type");
  reportFalse(L, "Filter");
  reportError(L, "GetColor", "No image");
  EXPECT_TRUE(reportProgress(L, "Filter", 42));
  EXPECT_TRUE(reportProgress(L, "100%d", -7));  // a name is never taken as a format
  runCallBack(L, "plain text");
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 2), "guard");
  EXPECT_THAT(host.Reports(),
              ElementsAre("Filter:OK", "Filter:FAIL", "Filter:FAIL - wrong filter type",
                          "Filter:FALSE", "Error in function GetColor - No image", "Filter:%42",
                          "100%d:%-7", "plain text"));
}

TEST(ReportProgress, SendsOnlyChangedPercentages) {
  TestHost host;
  lua_State* L = host.L();
  lastReportedPercent = 0;
  // Ten calls give six reports: the first 0 equals the starting value, and the second 2, 98 and 0
  // repeat the one before. Going down from 98 to 0 is a change like any other. The lowest value is
  // built by subtraction because 2147483648 does not fit a 32-bit int.
  const int32_t percents[] = {0, 2, 2, 4, 98, 98, 0, 0, 2147483647, -2147483647 - 1};
  for (int32_t percent : percents) EXPECT_TRUE(reportProgress(L, "Filter", percent));
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:%2", "Filter:%4", "Filter:%98", "Filter:%0",
                                          "Filter:%2147483647", "Filter:%-2147483648"));
  EXPECT_EQ(lastReportedPercent, -2147483647 - 1);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ReportLength, LongTextsAreRefusedWithOneLinePerCut) {
  // The lengths fit a chunk CallBack('...') of at most 1999 characters, whose frame takes 10
  // before the text and 2 after it. 1987 + 12 = 1999 passes; at 1988 and 1989 only the closing
  // part is cut, one line; from 1990 on, 10 + 1990 = 2000 cuts the text as well, two lines.
  struct Case {
    size_t length;
    bool delivered;
    const char* warnings;
  } cases[] = {
      {1987, true, ""},
      {1988, false, "String too long\n"},
      {1989, false, "String too long\n"},
      {1990, false, "String too long\nString too long\n"},
      {5000, false, "String too long\nString too long\n"},
  };
  for (const Case& c : cases) {
    TestHost host;
    const std::string text(c.length, 'x');
    testing::internal::CaptureStderr();
    runCallBack(host.L(), text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings) << c.length;
    if (c.delivered) {
      EXPECT_THAT(host.Reports(), ElementsAre(text)) << c.length;
    } else {
      EXPECT_THAT(host.Reports(), IsEmpty()) << c.length;
    }
    EXPECT_EQ(lua_gettop(host.L()), 0) << c.length;
  }
}

TEST(ReportCallBack, MissingOrFailingCallBackIsIgnored) {
  // No callable value, a raised error, a few results, and 500 results, far more than the 20 free
  // stack slots Lua guarantees a C function. None may leave anything on the stack or on stderr.
  const char* callbacks[] = {
      "CallBack = nil",
      "CallBack = 5",
      "CallBack = function() error('boom') end",
      "CallBack = function() return 1, 2, 3, {}, 'x' end",
      "CallBack = function() local t = {} for i = 1, 500 do t[i] = i end return unpack(t) end",
  };
  for (const char* callback : callbacks) {
    TestHost host;
    lua_State* L = host.L();
    ASSERT_TRUE(host.Run(callback));
    PushGuards(L);
    testing::internal::CaptureStderr();
    reportOK(L, "Filter");
    reportError(L, "GetColor", "No image");
    // One more than the last percentage is sure to be a change, so CallBack really is tried
    // whatever earlier tests left behind.
    EXPECT_TRUE(reportProgress(L, "Filter", lastReportedPercent + 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << callback;
    EXPECT_EQ(lua_gettop(L), 3) << callback;
  }
}

// What the chunk CallBack('text') does when run as it stands: the outcome every report has.
void RunChunkAsItStands(lua_State* L, const std::string& text) {
  // The text goes in unescaped, so Lua reads it as source: "it's" ends the string early and does
  // not compile, while "x') CallBack('again" turns into two calls.
  const std::string chunk = "CallBack('" + text + "')";
  if (luaL_loadstring(L, chunk.c_str()) == 0) lua_pcall(L, 0, LUA_MULTRET, 0);
  // Drops whatever is left: results, a run-time error message or the message of a failed compile.
  lua_settop(L, 0);
}

// Most texts reach CallBack without a chunk; whatever the script made of CallBack and its
// globals, and whatever the text holds, each must come out as the chunk would have it.
TEST(ReportCallBack, EveryTextHasTheOutcomeOfItsChunk) {
  // Each setup changes how the name CallBack is found or called: a wrapper that also counts its
  // arguments, a callable table, a global supplied or refused by __index, a replaced thread
  // environment, and a function that removes itself and then raises a non-string error.
  const char* setups[] = {
      "",  // the host's CallBack
      "local r = CallBack CallBack = function(...) r(select('#', ...) .. ' ' .. (...)) end",
      "local r = CallBack CallBack = setmetatable({}, {__call = function(_, t) r('call ' .. t) "
      "end})",
      "local r = CallBack CallBack = nil setmetatable(_G, {__index = function(_, k) "
      "r('index ' .. k) return function(t) r('late ' .. t) end end})",
      "CallBack = nil setmetatable(_G, {__index = function(_, k) error('undeclared ' .. k) end})",
      "local r = CallBack setfenv(0, {CallBack = function(t) r('thread ' .. t) end})",
      "local r = CallBack CallBack = function(t) r(t) CallBack = nil error({}) end",
  };
  // Both long texts have 1987 characters, the longest that is still delivered; the second ends in
  // a quote, which breaks its chunk.
  const std::string texts[] = {
      "Filter:%42",           "",
      "\xe9t\xe9 8-bit",      "it's",
      "tab\\tescaped",        "two\nlines",
      "carriage\rreturn",     "x') CallBack('again",
      std::string(1987, 'y'), std::string(1986, 'z') + "'",
  };
  for (const char* setup : setups) {
    for (const std::string& text : texts) {
      // Two hosts with the same setup, because a call may change the globals and must not
      // influence the other side.
      TestHost reported, chunk;
      ASSERT_TRUE(reported.Run(setup));
      ASSERT_TRUE(chunk.Run(setup));
      runCallBack(reported.L(), text.c_str());
      runCallBack(reported.L(), text.c_str());  // a CallBack that removed itself stays gone
      RunChunkAsItStands(chunk.L(), text);
      RunChunkAsItStands(chunk.L(), text);
      EXPECT_EQ(reported.Reports(), chunk.Reports()) << setup << "\n" << text.substr(0, 40);
      EXPECT_EQ(lua_gettop(reported.L()), 0);
    }
  }
}

// The return value is the length the full result would have had, so a value of at least the buffer
// size tells of a cut. Eight bytes hold seven characters and the end: appending "fghij" to "abcde"
// returns 10 and keeps "abcdefg".
TEST(BoundedString, CopiesAndAppendsLikeStrlcpyAndStrlcat) {
  char buffer[8];
  EXPECT_EQ(CopyBounded(buffer, "abcdefghij", sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(CopyBounded(buffer, "abc", sizeof buffer), 3u);
  EXPECT_EQ(AppendBounded(buffer, "de", sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(AppendBounded(buffer, "fghij", sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(AppendBounded(buffer, "xy", sizeof buffer), 9u);
  EXPECT_STREQ(buffer, "abcdefg");
  // The first 4 bytes hold no terminator, so the old length counts as 4 and the result is 4 + 2 =
  // 6, with nothing written. Size 0 below likewise writes nothing.
  EXPECT_EQ(AppendBounded(buffer, "xy", 4), 6u);  // no end within the size given
  EXPECT_EQ(CopyBounded(buffer, "xyz", 0), 3u);
  EXPECT_STREQ(buffer, "abcdefg");
}

// --- Cancel ---------------------------------------------------------------------------

TEST(Cancel, WithoutSemaphoreNeverCancelled) {
  TestHost host;
  EXPECT_FALSE(isCancelRequested());
  EXPECT_TRUE(reportProgress(host.L(), "Filter", lastReportedPercent + 1));
  EXPECT_EQ(host.Reports().size(), 1u);
}

// The check gives the host its full wait before it answers "not cancelled".
TEST(Cancel, UnsignalledSemaphoreWaitsAndIsNotCancelled) {
  TestHost host;
  // Created before the clock starts, so that only the wait is measured. Only a lower bound is
  // checked, since a busy machine may take longer.
  host.CreateCancelSignal();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(isCancelRequested());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
}

TEST(Cancel, SignalStopsTheNextProgressOnceAndIsDrained) {
  for (int posts : {1, 2, 3}) {
    TestHost host;
    lua_State* L = host.L();
    // A refused report must leave this at 10; had it moved to 20, the repeated call below would
    // see no change and send nothing.
    lastReportedPercent = 10;
    for (int i = 0; i < posts; ++i) host.PostCancel();
    EXPECT_FALSE(reportProgress(L, "Filter", 20)) << posts;
    EXPECT_THAT(host.Reports(), IsEmpty()) << posts;
    EXPECT_EQ(lastReportedPercent, 10) << posts;
    // One refused report has used up all the posts, even three, so a single cancel cannot stop the
    // next filter too.
    EXPECT_FALSE(isCancelRequested()) << posts;
    EXPECT_TRUE(reportProgress(L, "Filter", 20)) << posts;
    EXPECT_THAT(host.Reports(), ElementsAre("Filter:%20")) << posts;
    EXPECT_EQ(lua_gettop(L), 0);
  }
}

TEST(Cancel, SemaphoreOfAnotherProcessIsIgnored) {
  char name[260];
  platform::CancelSignalName(name, sizeof name, 99999999u);
  // A POSIX semaphore's name begins with a slash, a Windows event's does not.
  EXPECT_STREQ(name, zup_test::OnWindows() ? "VURODADE_CANCELED_EVENT_99999999"
                                           : "/VURODADE_CANCELED_EVENT_99999999");
  // An id above any the kernel gives (at most 2^22), and still one of this run alone, so
  // that test processes running side by side never share the semaphore.
  platform::CancelSignalName(name, sizeof name, 100000000u + platform::ProcessId());
  platform::NamedSignal* other = platform::CreateNamedSignal(name);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(platform::PostNamedSignal(other));
  EXPECT_FALSE(isCancelRequested());
  // A zero wait only takes a signal that is already there, which proves that the check above left
  // it alone.
  EXPECT_TRUE(platform::TakeNamedSignal(name, 0));  // still signalled: nobody took it
  platform::DestroyNamedSignal(other);
}

}  // namespace
