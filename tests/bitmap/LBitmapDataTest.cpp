#include "zup_Filter/bitmap/LBitmapData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestHost.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using zup_test::MakeRecord;
using zup_test::TestHost;

TEST(LBitmapDataQueries, AnswerForLiveAndDeletedBitmaps) {
  TestHost host;
  BitmapData* record = MakeRecord(ColorTypeRGB, 9, 2, 28);
  record->Resolution = 4294967295u;
  host.SetBitmap("b", record);
  struct Case {
    const char* expression;
    const char* live;
  } cases[] = {
      {"b:Width()", "9"},      {"b:Height()", "2"},      {"b:Padding()", "2"},
      {"b:Stride()", "28"},    {"b:Bpp()", "24"},        {"b:Resolution()", "4294967295"},
      {"b:IsRGB()", "true"},   {"b:IsGray()", "false"},  {"b:IsIndexed()", "false"},
      {"b:IsBW()", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), c.live) << c.expression;
  ASSERT_TRUE(host.Run("b:Delete()"));
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), "") << c.expression;
  EXPECT_THAT(host.Reports(), IsEmpty());
}

}  // namespace
