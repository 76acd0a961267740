/*
 * Checks the Lua face of LBitmapData: its query methods, pixel reads, comparison, deletion and the
 * pushing of records from C++. Most tests build a BitmapData record, bind it to a script global
 * with SetBitmap, evaluate a Lua expression through TestHost and compare the result as text, where
 * an empty string stands for a call that returned nothing. Problems reach a test by two routes:
 * messages that collect in the host's Reports, and Lua errors that make Run fail. Reports
 * accumulate, so tests that check them case by case call ClearReports first. The last tests skip
 * the script and call the push, check and to functions directly on a Lua stack.
 */
#include "zup_Filter/bitmap/LBitmapData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHost.h"
#include "TestPlatform.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using zup_test::MakePatternRecord;
using zup_test::MakeRecord;
using zup_test::TestHost;

// Collects names up to the entry whose name is null, the end mark of a luaL_Reg array. An entry
// with a name but no function fails the test, and the end entry must have a null function as well.
std::vector<std::string> Names(const luaL_Reg* list) {
  std::vector<std::string> names;
  for (; list->name != nullptr; ++list) {
    EXPECT_NE(list->func, nullptr) << list->name;
    names.push_back(list->name);
  }
  EXPECT_EQ(list->func, nullptr);
  return names;
}

// The lists are compared in order and in full, so a method added, removed or moved must be changed
// here too.
TEST(LBitmapDataLists, NameEveryMethodInOrder) {
  EXPECT_THAT(Names(LBitmapData_methods),
              ElementsAre("Width", "Height", "Padding", "Stride", "Bpp", "Resolution", "Delete",
                          "IsEqual", "IsRGB", "IsGray", "IsIndexed", "IsBW", "GetColor"));
  EXPECT_THAT(Names(LBitmapData_meta), ElementsAre("__gc", "__tostring"));
}

TEST(LBitmapDataQueries, AnswerForLiveAndDeletedBitmaps) {
  TestHost host;
  // Nine RGB pixels take 27 bytes, so a stride of 28 leaves one pad byte, yet Padding is expected
  // to be 2. The Padding values expected in this file all equal the stride, less the whole bytes
  // of pixels, plus one: 28 - 27 + 1 = 2.
  BitmapData* record = MakeRecord(ColorTypeRGB, 9, 2, 28);
  // The largest unsigned 32-bit value: a conversion through a signed 32-bit integer on the way to
  // Lua would show up as -1.
  record->Resolution = 4294967295u;
  host.SetBitmap("b", record);
  struct Case {
    const char* expression;
    const char* live;
  } cases[] = {
      {"b:Width()", "9"},    {"b:Height()", "2"},     {"b:Padding()", "2"},
      {"b:Stride()", "28"},  {"b:Bpp()", "24"},       {"b:Resolution()", "4294967295"},
      {"b:IsRGB()", "true"}, {"b:IsGray()", "false"}, {"b:IsIndexed()", "false"},
      {"b:IsBW()", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), c.live) << c.expression;
  ASSERT_TRUE(host.Run("b:Delete()"));
  // A deleted bitmap answers these queries with no value at all, not with zero or false, and
  // without a report. GetColor and IsEqual differ: they report "No image".
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), "") << c.expression;
  ASSERT_TRUE(host.Run("b:Delete()"));  // a second Delete only collects
  EXPECT_THAT(host.Reports(), IsEmpty());
}

TEST(LBitmapDataQueries, ColourTypeTestsAndDerivedValues) {
  TestHost host;
  host.SetBitmap("rgb", MakeRecord(ColorTypeRGB, 4, 1, 12));
  host.SetBitmap("gray", MakeRecord(ColorTypeGray, 4, 1, 4));
  // Nine pixels of one bit hold one whole byte and one bit over. The expected Padding of 2 counts
  // only the whole byte: 2 - 1 + 1.
  host.SetBitmap("bw", MakeRecord(ColorTypeBW, 9, 1, 2));
  host.SetBitmap("indexed", MakeRecord(ColorTypeIndexed, 3, 1, 4));
  // Colour code 4 matches none of the four type tests, yet it is still expected to give 24 bits
  // per pixel, and with a stride of 3 a Padding of 3 - 3 + 1 = 1.
  host.SetBitmap("other", MakeRecord(4, 1, 1, 3));
  struct Case {
    const char* name;
    const char* answers;  // IsRGB, IsGray, IsBW, IsIndexed, Bpp, Padding
  } cases[] = {
      {"rgb", "true, false, false, false, 24, 1"},
      {"gray", "false, true, false, false, 8, 1"},
      {"bw", "false, false, true, false, 1, 2"},
      {"indexed", "false, false, false, true, 8, 2"},
      {"other", "false, false, false, false, 24, 1"},
  };
  for (const Case& c : cases) {
    std::string b = c.name;
    // One expression returns six values, which Eval joins with a comma and a space, so a single
    // string covers the whole row of the table.
    EXPECT_EQ(host.Eval(b + ":IsRGB(), " + b + ":IsGray(), " + b + ":IsBW(), " + b +
                        ":IsIndexed(), " + b + ":Bpp(), " + b + ":Padding()"),
              c.answers)
        << c.name;
  }
}

TEST(LBitmapDataGetColor, ReadsEveryColourType) {
  TestHost host;
  // Each row is 6 bytes of pixels and 2 of padding. Pixel (0, 1) therefore starts at byte 1 x 8 +
  // 0 x 3 = 8, which holds 7; code that ignored the stride would start at byte 6.
  host.SetBitmap("rgb",
                 MakeRecord(ColorTypeRGB, 2, 2, 8, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12}));
  // Pixel (2, 1) is byte 1 x 4 + 2 = 6, the 200; a grey sample is returned three times, once for
  // each component.
  host.SetBitmap("gray", MakeRecord(ColorTypeGray, 3, 2, 4, {0, 77, 0, 0, 0, 0, 200}));
  // Pixel 0 is the most significant bit of byte 0, pixel 8 that of byte 1.
  host.SetBitmap("bw", MakeRecord(ColorTypeBW, 10, 1, 2, {0x81, 0x80}));
  // The pixel bytes 1, 255 and 0 are palette indices. Index 255 lies beyond the Count of 2 and
  // still yields its entry, while index 0 yields the entry left untouched here, expected to be
  // black.
  BitmapData* indexed = MakeRecord(ColorTypeIndexed, 3, 1, 4, {1, 255, 0});
  indexed->Palette.Count = 2;
  indexed->Palette.Entries[1] = PaletteEntry();
  indexed->Palette.Entries[1].first = 10;
  indexed->Palette.Entries[1].second = 20;
  indexed->Palette.Entries[1].third = 30;
  indexed->Palette.Entries[255].first = 99;  // read whatever Count says
  host.SetBitmap("indexed", indexed);
  // A point inside a bitmap with one of these colour codes is expected to read as black and to
  // cause no report. The names built here, code0 to code9, are the ones the table below uses.
  for (int32_t code : {0, 1, 2, 4, 7, 9}) {
    std::string name = "code" + std::to_string(code);
    host.SetBitmap(name.c_str(), MakePatternRecord(code, 2, 2, 8, code));
  }
  struct Case {
    const char* expression;
    const char* color;
  } cases[] = {
      {"rgb:GetColor(0, 0)", "{1, 2, 3}"},       {"rgb:GetColor(1, 0)", "{4, 5, 6}"},
      {"rgb:GetColor(0, 1)", "{7, 8, 9}"},       {"rgb:GetColor(1, 1)", "{10, 11, 12}"},
      {"gray:GetColor(1, 0)", "{77, 77, 77}"},   {"gray:GetColor(2, 1)", "{200, 200, 200}"},
      {"bw:GetColor(0, 0)", "{255, 255, 255}"},  {"bw:GetColor(1, 0)", "{0, 0, 0}"},
      {"bw:GetColor(7, 0)", "{255, 255, 255}"},  {"bw:GetColor(8, 0)", "{255, 255, 255}"},
      {"bw:GetColor(9, 0)", "{0, 0, 0}"},        {"indexed:GetColor(0, 0)", "{10, 20, 30}"},
      {"indexed:GetColor(1, 0)", "{99, 0, 0}"},  {"indexed:GetColor(2, 0)", "{0, 0, 0}"},
      {"code0:GetColor(1, 1)", "{0, 0, 0}"},     {"code1:GetColor(1, 1)", "{0, 0, 0}"},
      {"code2:GetColor(1, 1)", "{0, 0, 0}"},     {"code4:GetColor(1, 1)", "{0, 0, 0}"},
      {"code7:GetColor(1, 1)", "{0, 0, 0}"},     {"code9:GetColor(0, 0)", "{0, 0, 0}"},
      {"gray:GetColor(1.9, 0)", "{77, 77, 77}"},  // coordinates are whole numbers
  };
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), c.color) << c.expression;
  EXPECT_THAT(host.Reports(), IsEmpty());
}

TEST(LBitmapDataGetColor, PointsOutsideAreReportedWithoutResult) {
  TestHost host;
  host.SetBitmap("b", MakeRecord(ColorTypeRGB, 3, 2, 12));
  host.SetBitmap("short", MakeRecord(ColorTypeRGB, 4, 2, 4));  // rows shorter than Width
  // The bitmap is 3 by 2, so "3, 0" and "0, 2" are the first points past each edge. The values
  // 4294967296 and 4294967297 would become 0 and 1, both inside, if they were cut to 32 bits
  // before the range check.
  const char* points[] = {"-1, 0",     "3, 0",          "0, 2",          "0, -1",     "1e300, 0",
                          "0, -1e300", "4294967296, 0", "0, 4294967297", "2^62, 2^62"};
  for (const char* point : points) {
    host.ClearReports();
    EXPECT_EQ(host.Eval(std::string("b:GetColor(") + point + ")"), "") << point;
    EXPECT_THAT(host.Reports(), ElementsAre("Error in function GetColor - Point outside the image"))
        << point;
  }
  host.ClearReports();
  // With 3 bytes a pixel, pixel 1 needs bytes 3 to 5 of its row, but the row has only 4. Being
  // inside Width is not enough; the pixel must also fit in the stride.
  EXPECT_EQ(host.Eval("short:GetColor(1, 1)"), "");
  EXPECT_EQ(host.Eval("short:GetColor(0, 1)"), "{0, 0, 0}");  // its first pixel fits
  BitmapData* bare = MakeRecord(ColorTypeGray, 2, 2, 2);
  // The buffer is freed before its pointer is cleared, since the record is then the only thing
  // that knew of it.
  platform::SharedFree(bare->Pixels);
  bare->Pixels = nullptr;
  host.SetBitmap("bare", bare);
  BitmapData* carried = MakeRecord(7, 2, 2, 2);
  platform::SharedFree(carried->Pixels);
  carried->Pixels = nullptr;
  host.SetBitmap("carried", carried);  // nothing to read, so no buffer needed
  EXPECT_EQ(host.Eval("bare:GetColor(1, 1)"), "");
  EXPECT_EQ(host.Eval("carried:GetColor(1, 1)"), "{0, 0, 0}");
  // Four calls were made and two reports are expected: the first comes from pixel (1, 1) of
  // "short", the second from "bare". The calls that gave black must have added none.
  EXPECT_THAT(host.Reports(), ElementsAre("Error in function GetColor - Point outside the image",
                                          "Error in function GetColor - No image"));
}

// Coordinates are truncated toward zero on every build of the script engine (some of which
// round, and wrap modulo 2^32); beyond the bitmap, whatever their size, they are reported.
TEST(LBitmapDataGetColor, CoordinatesAreTruncatedTowardZero) {
  TestHost host;
  // Samples encode their position, 10 + x in row 0 and 20 + x in row 1, so a wrong answer shows
  // which pixel was read. For "2.999, 1.5" truncation gives (2, 1), byte 4 + 2, value 22; rounding
  // would give x = 3, outside.
  host.SetBitmap("g", MakeRecord(ColorTypeGray, 3, 2, 4, {10, 11, 12, 0, 20, 21, 22}));
  const char* kOutside = nullptr;  // reported as a point outside the image
  struct Case {
    const char* point;
    const char* color;
  } cases[] = {
      {"1.9, 0", "{11, 11, 11}"},
      {"0, 1.9", "{20, 20, 20}"},
      {"2.999, 1.5", "{22, 22, 22}"},
      {"-0.9, -0.5", "{10, 10, 10}"},
      {"'1.9', '0.9'", "{11, 11, 11}"},
      {"-2.75, 0", kOutside},
      {"0, -1", kOutside},
      {"2^31, 0", kOutside},
      {"2^32, 0", kOutside},
      {"2^32 + 1, 1", kOutside},
      {"0, 2^32 + 1", kOutside},
      {"-2^31 - 1, 0", kOutside},
      {"-2^32 + 1, 0", kOutside},
      {"0/0, 0", kOutside},
      {"0, 0/0", kOutside},
      {"1/0, 0", kOutside},
      {"-1/0, 0", kOutside},
      {"0, 1/0", kOutside},
      {"0, -1/0", kOutside},
      {"1e300, 0", kOutside},
      {"2^64 + 2^12, 1", kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    host.ClearReports();
    // A null colour is turned into the empty string here, because a reported point returns
    // nothing.
    EXPECT_EQ(host.Eval(std::string("g:GetColor(") + c.point + ")"), c.color ? c.color : "");
    if (c.color == kOutside) {
      EXPECT_THAT(host.Reports(),
                  ElementsAre("Error in function GetColor - Point outside the image"));
    } else {
      EXPECT_THAT(host.Reports(), IsEmpty());
    }
  }
}

TEST(LBitmapDataGetColor, TakesTheLastThreeArguments) {
  TestHost host;
  host.SetBitmap("a", MakeRecord(ColorTypeGray, 2, 1, 4, {5, 6}));
  host.SetBitmap("b", MakeRecord(ColorTypeGray, 2, 1, 4, {7, 8}));
  // The dot call passes no receiver of its own, so the arguments are a, b, 1, 0, and the last
  // three select pixel 1 of b. In the next call the extra string and table in front are not even
  // checked for type.
  EXPECT_EQ(host.Eval("a.GetColor(a, b, 1, 0)"), "{8, 8, 8}");
  EXPECT_EQ(host.Eval("a.GetColor('x', {}, b, 0, 0)"), "{7, 7, 7}");
}

TEST(LBitmapDataIsEqual, ComparesFieldsPaletteAndEveryBufferByte) {
  TestHost host;
  // Builds a fresh record on each call, with the same contents each time, so that one bitmap can
  // be altered without touching the others.
  auto gray = [] { return MakePatternRecord(ColorTypeGray, 3, 2, 4, 1); };
  host.SetBitmap("a", gray());
  host.SetBitmap("same", gray());
  BitmapData* padded = gray();
  // Flipping a bit changes the byte whatever the pattern put there. Rows are 3 pixels in a stride
  // of 4, so index 3 is no pixel, and the bitmaps still must compare unequal.
  padded->Pixels[3] ^= 1;  // the pad byte at the end of row 0
  host.SetBitmap("pad", padded);
  BitmapData* palette = gray();
  palette->Palette.Count = 5;
  palette->Palette.Entries[0].first = 9;
  host.SetBitmap("palette", palette);  // palettes of non-indexed bitmaps do not count
  // Makes a copy of the base record that differs in one field only, so a "false" below can be
  // traced to that field.
  auto changed = [&](void (*change)(BitmapData*)) {
    BitmapData* record = gray();
    change(record);
    return record;
  };
  // The altered width, height and stride are smaller than the real ones, so the sizes in the
  // record do not claim more than the buffer holds.
  host.SetBitmap("width", changed([](BitmapData* r) { r->Width = 2; }));
  host.SetBitmap("height", changed([](BitmapData* r) { r->Height = 1; }));
  host.SetBitmap("stride", changed([](BitmapData* r) { r->Stride = 3; }));
  host.SetBitmap("resolution", changed([](BitmapData* r) { r->Resolution = 72; }));
  host.SetBitmap("code", changed([](BitmapData* r) { r->ColorType = ColorTypeIndexed; }));
  struct Case {
    const char* expression;
    const char* equal;
  } cases[] = {
      {"a:IsEqual(a)", "true"},
      {"a:IsEqual(same)", "true"},
      {"a:IsEqual(pad)", "false"},
      {"a:IsEqual(palette)", "true"},
      {"a:IsEqual(width)", "false"},
      {"a:IsEqual(height)", "false"},
      {"a:IsEqual(stride)", "false"},
      {"a:IsEqual(resolution)", "false"},
      {"a:IsEqual(code)", "false"},
      {"code:IsEqual(a)", "false"},
      {"width.IsEqual(pad, a, same)", "true"},  // the two last arguments count
      {"a.IsEqual(a, same, pad)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), c.equal) << c.expression;
  EXPECT_THAT(host.Reports(), IsEmpty());
}

TEST(LBitmapDataIsEqual, IndexedComparesTheReceiversEntries) {
  TestHost host;
  // Equality here depends on the side asked. "three" looks at entries 0 to 2 and misses that entry
  // 3 of "four" differs, so it answers true; "four" also reads entry 3, finds 2 against 1 and
  // answers false. A difference in Count alone does not make bitmaps unequal.
  auto indexed = [](uint32_t count, uint8_t entry3) {
    BitmapData* record = MakePatternRecord(ColorTypeIndexed, 2, 2, 4, 5);
    record->Palette.Count = count;
    record->Palette.Entries[1].second = 40;
    record->Palette.Entries[3].third = entry3;
    record->PaletteAux = count;  // never compared
    return record;
  };
  host.SetBitmap("three", indexed(3, 1));
  host.SetBitmap("four", indexed(4, 2));
  host.SetBitmap("four_same", indexed(4, 1));
  host.SetBitmap("huge", indexed(100000, 1));  // breaks the 256 limit: only 256 are read
  host.SetBitmap("huge_other", indexed(7, 1));
  struct Case {
    const char* expression;
    const char* equal;
  } cases[] = {
      {"three:IsEqual(four)", "true"},      {"four:IsEqual(three)", "false"},
      {"four_same:IsEqual(three)", "true"}, {"huge:IsEqual(huge_other)", "true"},
      {"huge:IsEqual(four)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(host.Eval(c.expression), c.equal) << c.expression;
}

TEST(LBitmapDataDeleted, ReportsNoImageForGetColorAndIsEqual) {
  TestHost host;
  host.SetBitmap("a", MakeRecord(ColorTypeGray, 2, 1, 4));
  host.SetBitmap("b", MakeRecord(ColorTypeGray, 2, 1, 4));
  // Kept from before the Delete, to show that the text names the Lua block, which outlives the
  // record it held.
  const std::string before = host.Eval("tostring(b)");
  // The block's address as the C library writes "%p": glibc's begins with "0x", Windows's
  // is hexadecimal digits alone.
  const std::string prefix = zup_test::OnWindows() ? "LBitmapData: " : "LBitmapData: 0x";
  ASSERT_EQ(before.compare(0, prefix.size(), prefix), 0) << before;
  const std::string address = before.substr(prefix.size());
  EXPECT_FALSE(address.empty()) << before;
  EXPECT_EQ(address.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << before;
  ASSERT_TRUE(host.Run("b:Delete()"));
  EXPECT_EQ(host.Eval("tostring(b)"), before);
  EXPECT_EQ(host.Eval("b:GetColor(0, 0)"), "");
  // Unlike GetColor, which returns nothing for an empty bitmap, IsEqual reports and still returns
  // false, whichever side is empty.
  EXPECT_EQ(host.Eval("a:IsEqual(b)"), "false");
  EXPECT_EQ(host.Eval("b:IsEqual(a)"), "false");
  EXPECT_EQ(host.Eval("b.IsEqual(5, b)"), "false");  // the empty one ends it before the check
  EXPECT_THAT(
      host.Reports(),
      ElementsAre("Error in function GetColor - No image", "Error in function IsEqual - No image",
                  "Error in function IsEqual - No image", "Error in function IsEqual - No image"));
}

// A value that is no userdata gets the engine's argument error ("userdata expected"), a
// userdata of another type the type's error; __gc names the type for both.
TEST(LBitmapDataArguments, WrongTypesRaiseTheEnginesErrorsAndReportNothing) {
  TestHost host;
  host.SetBitmap("b", MakeRecord(ColorTypeGray, 2, 1, 4));
  // Lua leaves the receiver out of the count in a colon call, so the 'x' of b:GetColor('x', 0) is
  // argument #1. GetColor checks its coordinates before the bitmap: b.GetColor(0) complains of a
  // missing number, and only b.GetColor(0, 0), with both numbers there, complains of the missing
  // userdata.
  struct Case {
    const char* chunk;
    const char* error;
  } cases[] = {
      {"b.Width(5)", "bad argument #1 to 'Width' (userdata expected, got number)"},
      {"b.Height({})", "bad argument #1 to 'Height' (userdata expected, got table)"},
      {"b.Width()", "bad argument #1 to 'Width' (userdata expected, got no value)"},
      {"b.IsRGB(io.stdout)", "bad argument #1 to 'IsRGB' (LBitmapData expected, got userdata)"},
      {"b:GetColor('x', 0)", "bad argument #1 to 'GetColor' (number expected, got string)"},
      {"b:GetColor(0, {})", "bad argument #2 to 'GetColor' (number expected, got table)"},
      {"b:GetColor(0)", "(number expected, got userdata)"},
      {"b.GetColor(0, 0)", "bad argument #1 to 'GetColor' (userdata expected, got no value)"},
      {"b.GetColor(0)", "bad argument #1 to 'GetColor' (number expected, got no value)"},
      {"b.GetColor(1, 0, 0)", "bad argument #1 to 'GetColor' (userdata expected, got number)"},
      {"b:IsEqual(5)", "bad argument #1 to 'IsEqual' (userdata expected, got number)"},
      {"b.IsEqual(io.stdout, b)", "(LBitmapData expected, got userdata)"},
      {"b.IsEqual(b)", "(userdata expected, got no value)"},
      {"b.Delete('x')", "bad argument #1 to 'Delete' (userdata expected, got string)"},
      {"getmetatable(b).__gc(io.stdout)", "(LBitmapData expected, got userdata)"},
      {"getmetatable(b).__gc(5)", "bad argument #1 to '__gc' (LBitmapData expected, got number)"},
      {"getmetatable(b).__gc()", "(LBitmapData expected, got no value)"},
  };
  for (const Case& c : cases) {
    // Run is kept as an AssertionResult because its message carries the Lua error text. Some
    // expected texts leave out the argument number, hence the substring match.
    testing::AssertionResult result = host.Run(c.chunk);
    EXPECT_FALSE(result) << c.chunk;
    EXPECT_THAT(result.message(), HasSubstr(c.error)) << c.chunk;
  }
  EXPECT_THAT(host.Reports(), IsEmpty());
  // The failed calls, among them the Delete and __gc ones, must have left the bitmap itself
  // intact.
  EXPECT_EQ(host.Eval("b:Width()"), "2");
}

TEST(LBitmapDataLifetime, DeleteCollectsAndGcIsSafeToRepeat) {
  TestHost host;
  host.SetBitmap("b", MakeRecord(ColorTypeGray, 2, 1, 4));
  host.SetBitmap("c", MakeRecord(ColorTypeGray, 2, 1, 4));
  // The table used as a weak key has no other reference, so its entry vanishes only when a
  // collection runs. Finding the weak table empty right after b:Delete() shows that Delete itself
  // ran one.
  EXPECT_EQ(host.Eval("(function() local weak = setmetatable({}, {__mode = 'k'}) "
                      "weak[{}] = true b:Delete() return next(weak) end)()"),
            "nil");
  // A script may call __gc itself; the collector's later call must find the holder empty.
  ASSERT_TRUE(host.Run("getmetatable(c).__gc(c) getmetatable(c).__gc(c)"));
  EXPECT_EQ(host.Eval("c:Width()"), "");
  // Dropping the globals and collecting makes Lua finalize both values, whose records are already
  // gone; this must pass without an error.
  ASSERT_TRUE(host.Run("b, c = nil, nil collectgarbage()"));
}

TEST(LBitmapDataPush, WrapsOrRefusesWithoutChangingTheStack) {
  TestHost host;
  lua_State* L = host.L();
  // A null record is refused with a null result, and the stack stays as it was, so a caller must
  // test the result before using the top slot.
  EXPECT_EQ(pushLBitmapData(L, nullptr), nullptr);
  EXPECT_EQ(lua_gettop(L), 0);

  BitmapData* record = MakeRecord(ColorTypeGray, 1, 1, 4);
  void* block = pushLBitmapData(L, record);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(lua_gettop(L), 1);
  // The returned pointer is the userdata block now on top of the stack. The record inside is the
  // very one passed in, not a copy; indices -1 and 1 name the same slot, as the stack holds one
  // value.
  EXPECT_EQ(lua_touserdata(L, -1), block);
  EXPECT_EQ(checkLBitmapData(L, -1)->GetRecord(), record);
  EXPECT_EQ(toLBitmapData(L, 1)->GetRecord(), record);
  lua_pop(L, 1);

  // Out of memory: nothing is pushed and the record is released, not leaked.
  host.FailEngineAllocations(true);
  EXPECT_EQ(pushLBitmapData(L, MakeRecord(ColorTypeGray, 1, 1, 4)), nullptr);
  // Allocation is allowed again before the engine is used further.
  host.FailEngineAllocations(false);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LBitmapDataPush, WithoutRegistrationTheValueHasNoMetatable) {
  // A bare state in place of TestHost, so the LBitmapData type has not been registered in it.
  lua_State* L = luaL_newstate();
  BitmapData* record = MakeRecord(ColorTypeGray, 1, 1, 4);
  ASSERT_NE(pushLBitmapData(L, record), nullptr);
  // When there is no metatable lua_getmetatable returns 0 and pushes nothing, so index -1 on the
  // next line still means the bitmap.
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  toLBitmapData(L, -1)->Release();  // nothing else ever would
  lua_close(L);
}

}  // namespace
