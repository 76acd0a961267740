// The band loop seen from scripts: cancels, the number of threads, scripts that the reports
// run, and memory running out around the loop.
#include "zup_Filter/plugin/BandLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

#include "FilterReference.h"
#include "TestHost.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

using testing::ElementsAre;
using zup_test::Kernel;
using zup_test::MakePatternRecord;
using zup_test::PixelBytes;
using zup_test::FilterHost;
using zup_test::TestHost;

// A CallBack that records its texts in C++ (no script memory needed) and acts once on one.
struct TriggeredCallBack {
  enum Action { kNone, kCancel, kFailScriptMemory };
  TestHost* host;
  std::string trigger;
  Action action;
  std::vector<std::string> texts;

  static int Run(lua_State* L) {
    auto* self = static_cast<TriggeredCallBack*>(lua_touserdata(L, lua_upvalueindex(1)));
    self->texts.push_back(lua_tostring(L, 1));
    if (self->texts.back() != self->trigger) return 0;
    if (self->action == kCancel) self->host->PostCancel();
    if (self->action == kFailScriptMemory) self->host->FailEngineAllocations(true);
    return 0;
  }

  void Install() {
    lua_pushlightuserdata(host->L(), this);
    lua_pushcclosure(host->L(), Run, 1);
    lua_setfield(host->L(), LUA_GLOBALSINDEX, "CallBack");
  }
};

// Calls Filter(global bitmap, number) from native code; the number of results it gave.
int CallFilter(lua_State* L, const char* bitmap, int number) {
  const int height = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, "Filter");
  lua_getfield(L, LUA_GLOBALSINDEX, bitmap);
  lua_pushinteger(L, number);
  EXPECT_EQ(lua_pcall(L, 2, LUA_MULTRET, 0), 0);
  const int results = lua_gettop(L) - height;
  lua_settop(L, height);
  return results;
}

TEST(BandLoopCancel, CancelBeforeTheCallFiltersNothing) {
  FilterHost host;
  host.SetBitmap("b", MakePatternRecord(ColorTypeGray, 8, 450, 8, 1));
  lastReportedPercent = 3;
  host.PostCancel();
  EXPECT_EQ(host.Eval("Filter(b, 17)"), "");
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:FALSE", "Filter:FAIL"));
}

TEST(BandLoopCancel, CancelPostedDuringTheFilterStopsBeforeTheNextBand) {
  FilterHost host;
  host.SetBitmap("b", MakePatternRecord(ColorTypeGray, 8, 400, 8, 2));
  host.SetBitmap("small", MakePatternRecord(ColorTypeRGB, 6, 20, 20, 3));
  host.CreateCancelSignal();
  TriggeredCallBack callBack{&host, "Filter:%4", TriggeredCallBack::kCancel, {}};
  callBack.Install();
  lastReportedPercent = 0;
  EXPECT_EQ(host.Eval("Filter(b, 17)"), "");
  // The cancel was taken by the loop that saw it: the next filter runs to its end.
  EXPECT_EQ(host.Eval("type(Filter(small, 17))"), "userdata");
  EXPECT_THAT(callBack.texts, ElementsAre("Filter:%2", "Filter:%4", "Filter:FALSE",
                                          "Filter:FAIL", "Filter:%0", "Filter:OK"));
}

// The OpenMP thread count for the life of the scope; the one before it comes back at its end,
// also when an assertion ends the test early.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int threads) : before_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
  }
  ~ThreadCountScope() { omp_set_num_threads(before_); }
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int before_;
};

// Bands wide enough to be worth several threads, so that the loop's region starts all seven.
TEST(BandLoopThreads, OneThreadAndManyGiveTheSameResultAndReports) {
  const Kernel kernel = zup_test::CatalogueKernel(36);
  std::vector<std::vector<uint8_t>> outputs;
  std::vector<std::vector<std::string>> reports;
  for (int threads : {1, 7}) {
    ThreadCountScope threadCount(threads);
    FilterHost host;
    BitmapData* input = MakePatternRecord(ColorTypeRGB, 301, 1000, 904, 4);
    host.SetBitmap("b", input);
    lastReportedPercent = 50;
    ASSERT_TRUE(host.Run("r = Filter(b, 36)"));
    ASSERT_NE(host.GetBitmap("r"), nullptr);
    outputs.push_back(PixelBytes(*host.GetBitmap("r")));
    reports.push_back(host.Reports());
    EXPECT_EQ(outputs.back(), zup_test::ReferenceFilter(*input, kernel)) << threads;
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(reports[0].size(), 50u);  // 0, 2, ..., 96 and OK
}

// An output large enough for the loop's idle threads to prepare its pages while one filters:
// the result is still the reference's, and a cancel midway gives it up.
TEST(BandLoopThreads, LargeOutputOnManyThreads) {
  ThreadCountScope threadCount(7);
  FilterHost host;
  BitmapData* input = MakePatternRecord(ColorTypeRGB, 1200, 1200, 3604, 8);  // 4.3 MB
  host.SetBitmap("b", input);
  lastReportedPercent = 0;
  ASSERT_TRUE(host.Run("r = Filter(b, 17)"));
  ASSERT_NE(host.GetBitmap("r"), nullptr);
  EXPECT_EQ(PixelBytes(*host.GetBitmap("r")),
            zup_test::ReferenceFilter(*input, zup_test::CatalogueKernel(17)));

  host.CreateCancelSignal();
  TriggeredCallBack callBack{&host, "Filter:%50", TriggeredCallBack::kCancel, {}};
  callBack.Install();
  EXPECT_EQ(host.Eval("Filter(b, 17)"), "");
  ASSERT_GE(callBack.texts.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(callBack.texts.end() - 2, callBack.texts.end()),
              ElementsAre("Filter:FALSE", "Filter:FAIL"));
}

// --- Scripts run by the reports -------------------------------------------------------------

TEST(BandLoopScripts, FilterCalledFromCallBackFailsInsteadOfWaitingForTheLock) {
  FilterHost host;
  BitmapData* input = MakePatternRecord(ColorTypeGray, 9, 400, 12, 5);
  host.SetBitmap("b", input);
  lastReportedPercent = 0;
  ASSERT_TRUE(host.Run(
      "texts = {}\n"
      "CallBack = function(text)\n"
      "  texts[#texts + 1] = text\n"
      "  if text == 'Filter:%2' then inner = Filter(b, 5) end\n"
      "end\n"
      "r = Filter(b, 17)"));
  EXPECT_EQ(host.Eval("inner"), "nil");
  EXPECT_EQ(host.Eval("texts[1], texts[2], texts[3], texts[4], texts[#texts]"),
            "Filter:%2, Filter:FAIL, Filter:FAIL, Filter:%4, Filter:OK");
  ASSERT_NE(host.GetBitmap("r"), nullptr);
  EXPECT_EQ(PixelBytes(*host.GetBitmap("r")),
            zup_test::ReferenceFilter(*input, zup_test::CatalogueKernel(17)));
}

TEST(BandLoopScripts, BitmapDeletedByCallBackEndsTheFilter) {
  FilterHost host;
  host.SetBitmap("b", MakePatternRecord(ColorTypeRGB, 9, 400, 28, 6));
  lastReportedPercent = 0;
  ASSERT_TRUE(host.Run(
      "texts = {}\n"
      "CallBack = function(text)\n"
      "  texts[#texts + 1] = text\n"
      "  if text == 'Filter:%2' then b:Delete() end\n"
      "end\n"
      "r = Filter(b, 17)"));
  EXPECT_EQ(host.Eval("r, #texts, texts[1], texts[2], texts[3]"),
            "nil, 3, Filter:%2, Filter:FAIL, Filter:FAIL");
}

// --- Memory ---------------------------------------------------------------------------------

TEST(BandLoopMemory, NoScriptMemoryForTheResultReleasesIt) {
  FilterHost host;
  host.SetBitmap("b", MakePatternRecord(ColorTypeGray, 8, 400, 8, 7));
  TriggeredCallBack callBack{&host, "Filter:%96", TriggeredCallBack::kFailScriptMemory, {}};
  callBack.Install();
  lastReportedPercent = 0;
  EXPECT_EQ(CallFilter(host.L(), "b", 17), 0);
  host.FailEngineAllocations(false);
  // The failure report could not be compiled without memory either.
  EXPECT_EQ(callBack.texts.back(), "Filter:%96");
  EXPECT_EQ(callBack.texts.size(), 48u);
}

TEST(BandLoopMemory, WithoutAnyScriptMemoryNothingIsLeftAllocated) {
  FilterHost host;
  lua_State* L = host.L();
  host.SetBitmap("b", MakePatternRecord(ColorTypeGray, 8, 10, 8, 8));
  ASSERT_EQ(luaL_loadstring(L, "return Filter, b, {3, 1, {1, 2, 1, 2, 4, 2, 1, 2, 1}}"), 0);
  lua_call(L, 0, 3);
  host.FailEngineAllocations(true);
  EXPECT_EQ(lua_pcall(L, 2, LUA_MULTRET, 0), 0);
  host.FailEngineAllocations(false);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_THAT(host.Reports(), ElementsAre());
}

}  // namespace
