// Filter from scripts, end to end: results against the plain reference, the report texts of
// every outcome, and what a failure leaves behind.
#include "zup_Filter/plugin/Filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterReference.h"
#include "TestHost.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::StartsWith;
using zup_test::FilterHost;
using zup_test::Kernel;
using zup_test::KernelTable;
using zup_test::MakePatternRecord;
using zup_test::MixedValues;
using zup_test::PixelBytes;
using zup_test::ReferenceFilter;
using zup_test::TableKernel;
using zup_test::TestHost;

// Plain aggregate, so a test can write a shape in braces in the order colour type, width, height,
// stride. The stride is in bytes and may exceed the pixel bytes of a row: {ColorTypeRGB, 13, 7,
// 40} has 39 pixel bytes and one pad byte.
struct Shape {
  int32_t colorType;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
};

std::string Describe(const Shape& shape) {
  return std::to_string(shape.colorType) + " " + std::to_string(shape.width) + "x" +
         std::to_string(shape.height) + " stride " + std::to_string(shape.stride);
}

// The seed reaches both the pixel pattern and the resolution, so a result that carried a fixed
// resolution instead of the input's would fail the comparison in ExpectFiltered.
BitmapData* MakeImage(const Shape& shape, uint32_t seed) {
  BitmapData* record =
      MakePatternRecord(shape.colorType, shape.width, shape.height, shape.stride, seed);
  record->Resolution = 300 + seed;
  return record;
}

// Filters a pattern image of shape with filter (a script expression) and checks the result
// against the reference for kernel, the input left as it was, and the result's shape.
void ExpectFiltered(TestHost& host, const Shape& shape, const std::string& filter,
                    const Kernel& kernel) {
  SCOPED_TRACE(Describe(shape) + " Filter(b, " + filter + ")");
  // The seed mixes the width with the length of the filter text: width 13 with "'5'" gives 16, and
  // so a resolution of 316.
  BitmapData* input = MakeImage(shape, shape.width + filter.size());
  // The snapshot has to be taken before the script runs. It covers Height * Stride bytes, so a
  // write into the input's padding is noticed too.
  const std::vector<uint8_t> before = PixelBytes(*input);
  host.SetBitmap("b", input);
  // Callers reuse one host for many runs; without clearing, the last report could be the
  // "Filter:OK" of an earlier run.
  host.ClearReports();
  // A failed ASSERT leaves only this helper, so the caller's loop still goes on to its next shape
  // or kernel.
  ASSERT_TRUE(host.Run("r = Filter(b, " + filter + ")"));
  const BitmapData* result = host.GetBitmap("r");
  ASSERT_NE(result, nullptr);
  // The reference starts from a copy of the input's bytes, padding included, so the result's
  // padding is compared as well. It is computed after the run, which is sound only together with
  // the next check that the input did not change.
  EXPECT_EQ(PixelBytes(*result), ReferenceFilter(*input, kernel));
  EXPECT_EQ(PixelBytes(*input), before);
  EXPECT_EQ(result->Width, input->Width);
  EXPECT_EQ(result->Height, input->Height);
  EXPECT_EQ(result->Stride, input->Stride);
  EXPECT_EQ(result->ColorType, input->ColorType);
  EXPECT_EQ(result->Resolution, input->Resolution);
  // The result must have a pixel buffer of its own; a shared one would tie the two records'
  // lifetimes together.
  EXPECT_NE(result->Pixels, input->Pixels);
  ASSERT_FALSE(host.Reports().empty());
  // Only the last report is compared, because images tall enough for several bands send
  // percentages first.
  EXPECT_EQ(host.Reports().back(), "Filter:OK");
}

// Padded and unpadded rows, grey and colour; each tall enough for an 11 x 11 kernel. The
// engine's alignment rule walks the rows of the last six at a shorter stride than theirs.
const Shape kCatalogueShapes[] = {
    {ColorTypeGray, 21, 9, 24},  // padding 3: alignment 4
    {ColorTypeRGB, 13, 7, 40},   // padding 1: alignment 2
    {ColorTypeRGB, 10, 6, 32},   // padding 2: alignment 3; no inner pixel under 11 x 11
    {ColorTypeGray, 12, 5, 12},  // no padding
    {ColorTypeGray, 5, 6, 7},    // the rule gives 5; narrower than 2 x h above 5 x 5
    {ColorTypeGray, 12, 6, 13},  // the rule gives 12
    {ColorTypeGray, 12, 6, 15},  // 12
    {ColorTypeGray, 12, 6, 24},  // 16
    {ColorTypeRGB, 6, 6, 19},    // 18
    {ColorTypeRGB, 6, 6, 23},    // 18
};

// Runs the 49 catalogue numbers over the ten shapes, 490 filterings on one host, so state carried
// over from one run to the next would also show up here.
TEST(FilterResult, CatalogueKernelsMatchTheReference) {
  FilterHost host;
  for (int number = 1; number <= 49; ++number) {
    const Kernel kernel = zup_test::CatalogueKernel(number);
    for (const Shape& shape : kCatalogueShapes) {
      ExpectFiltered(host, shape, std::to_string(number), kernel);
    }
  }
}

// The single quotes belong to the script, so Filter receives a string. The second case has blanks
// around the digits, which Lua's string to number conversion accepts.
TEST(FilterResult, NumberGivenAsTextIsTheCatalogueNumber) {
  FilterHost host;
  ExpectFiltered(host, kCatalogueShapes[1], "'5'", zup_test::CatalogueKernel(5));
  ExpectFiltered(host, kCatalogueShapes[0], "' 32 '", zup_test::CatalogueKernel(32));
}

// Each case goes out as script text through KernelTable and comes back as the expected kernel
// through TableKernel, which reverses the list and then cuts it to size * size. With 14 values and
// size 3 that keeps the 14th down to the 6th listed value.
TEST(FilterResult, TableKernelsMatchTheReference) {
  struct Case {
    uint32_t size;
    int32_t weight;
    std::vector<int32_t> values;  // as the script lists them
    Shape shape;
  };
  // Here h is half the kernel size rounded down: 3 for size 7, so a width of 6 is exactly 2 x h.
  // Size 19 has h = 9, while 400 rows are split into bands of 8, so the rows a band needs above
  // and below reach past its direct neighbours.
  const Case cases[] = {
      {3, 1, MixedValues(9, 0), {ColorTypeGray, 17, 11, 20}},
      {3, 3, MixedValues(9, 5), {ColorTypeRGB, 9, 8, 28}},
      {5, 7, MixedValues(25, 3), {ColorTypeRGB, 11, 9, 36}},
      {7, 2, MixedValues(49, 1), {ColorTypeGray, 30, 13, 32}},
      {3, 0, MixedValues(9, 2), {ColorTypeGray, 8, 6, 8}},           // weight 0 divides by 1
      {3, 4, MixedValues(14, 4), {ColorTypeGray, 10, 7, 12}},        // extra values: last nine used
      {9, 5, MixedValues(81, 6), {ColorTypeRGB, 12, 3, 36}},         // fewer rows than h
      {9, 5, MixedValues(81, 7), {ColorTypeGray, 20, 1, 20}},        // a single row
      {7, 3, MixedValues(49, 8), {ColorTypeRGB, 5, 10, 16}},         // narrower than 2 x h
      {7, 3, MixedValues(49, 9), {ColorTypeGray, 6, 10, 8}},         // exactly 2 x h wide
      {19, 40, MixedValues(361, 10), {ColorTypeGray, 24, 400, 24}},  // bands under h rows
      {21, 60, MixedValues(441, 2), {ColorTypeRGB, 25, 437, 76}},
  };
  FilterHost host;
  for (const Case& c : cases) {
    ExpectFiltered(host, c.shape, KernelTable(c.size, c.weight, c.values),
                   TableKernel(c.size, c.weight, c.values));
  }
}

TEST(FilterResult, CoefficientsGivenAsTextAreNumbers) {
  FilterHost host;
  // The values are all different, so a coefficient that was dropped or put in the wrong place
  // would change the sums.
  const std::vector<int32_t> values = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  ExpectFiltered(host, {ColorTypeGray, 9, 6, 12}, "{'3', 16, {1, '2', 3, 4, ' 5', 6, 7, 8, 10}}",
                 TableKernel(3, 16, values));
}

// Every number of the filter argument is truncated toward zero, on every build of the
// script engine (some of which round), and one beyond 32 bits saturates instead of wrapping.
TEST(FilterResult, NumbersAreTruncatedTowardZero) {
  // What the texts in fractions must become: 1.9 gives 1, -2.75 gives -2, 7.999 gives 7, -0.9
  // gives 0 and '10.5' gives 10. Rounding to nearest would give 2, -3, 8, -1 and so differ from
  // this list.
  const std::vector<int32_t> listed = {1, -2, 3, 4, 5, 6, 7, 0, 10};
  const std::string fractions = "{1.9, -2.75, 3, 4, 5.5, 6, 7.999, -0.9, '10.5'}";
  // The table cases vary size and weight as well. Size 3.9 must act as 3; weights -0.9 and 0/0
  // must both act as 0, which divides by 1. Weight 2^32 + 4 must become INT32_MAX, as wrapping
  // would give a plausible divisor of 4.
  struct Case {
    std::string filter;
    Kernel kernel;
  } cases[] = {
      {"5.9", zup_test::CatalogueKernel(5)},
      {"'5.9'", zup_test::CatalogueKernel(5)},
      {"1.5", zup_test::CatalogueKernel(1)},
      {"{3.9, 16.9, " + fractions + "}", TableKernel(3, 16, listed)},
      {"{3, -0.9, " + fractions + "}", TableKernel(3, 0, listed)},
      {"{3, 0/0, " + fractions + "}", TableKernel(3, 0, listed)},
      {"{3, 2^32 + 4, " + fractions + "}", TableKernel(3, INT32_MAX, listed)},
  };
  FilterHost host;
  for (const Case& c : cases) ExpectFiltered(host, {ColorTypeGray, 9, 6, 12}, c.filter, c.kernel);
}

TEST(FilterResult, EveryHeightMatchesTheReference) {
  // 399 and 400 lie on either side of the step from one band to many, as ProgressFollowsTheBands
  // shows. Heights 1, 2 and 4 are below the 5 rows that an 11 x 11 kernel reaches up and down, so
  // the repeated edge rows matter for every pixel there.
  const uint32_t heights[] = {1, 2, 4, 5, 399, 400, 401, 449, 499, 1000};
  const int numbers[] = {17, 6, 32};  // 3 x 3, 5 x 5, 11 x 11
  FilterHost host;
  for (uint32_t height : heights) {
    for (int number : numbers) {
      const Kernel kernel = zup_test::CatalogueKernel(number);
      // The four shapes have no, two, two and five pad bytes a row, so each height and kernel is
      // tried with packed and with padded rows.
      ExpectFiltered(host, {ColorTypeGray, 16, height, 16}, std::to_string(number), kernel);
      ExpectFiltered(host, {ColorTypeRGB, 14, height, 44}, std::to_string(number), kernel);
      ExpectFiltered(host, {ColorTypeGray, 12, height, 14}, std::to_string(number), kernel);
      ExpectFiltered(host, {ColorTypeRGB, 6, height, 23}, std::to_string(number), kernel);
    }
  }
}

// --- Reports ------------------------------------------------------------------------------

// "Filter:%p" for each band's percentage, bands of band rows over height rows, the repeated
// and the leading zero left out as the reports leave them out.
std::vector<std::string> ProgressTexts(uint32_t height, uint32_t band, uint32_t bands) {
  std::vector<std::string> texts;
  for (uint32_t k = 0; k < bands; ++k) {
    // Integer division gives the percentage at which band k starts. With 400 rows in bands of 8, k
    // = 1 gives 800 / 400 = 2 and the last band, k = 48, gives 96, so 100 does not occur.
    const std::string text = "Filter:%" + std::to_string(k * band * 100 / height);
    // While the list is empty only "Filter:%0" is left out; after that, a text equal to the one
    // before it is. A single band therefore gives an empty list.
    if (texts.empty() ? text != "Filter:%0" : text != texts.back()) texts.push_back(text);
  }
  return texts;
}

// The exact list of reports is compared, so each run gets a fresh host. For 400 rows it holds 48
// percentages and "Filter:OK" after a last percentage of 0, and one more text, the leading
// "Filter:%0", after 37.
TEST(FilterReports, ProgressFollowsTheBands) {
  struct Case {
    uint32_t height;
    uint32_t bandRows;
    uint32_t bands;
  } cases[] = {{399, 399, 1}, {400, 8, 49}, {499, 9, 50}, {1000, 20, 49}};
  for (const Case& c : cases) {
    for (int32_t last : {0, 37}) {
      SCOPED_TRACE(std::to_string(c.height) + " rows after " + std::to_string(last));
      FilterHost host;
      host.SetBitmap("b", MakeImage({ColorTypeGray, 8, c.height, 8}, 1));
      // This value outlives a host and is shared by all tests in the process, so it must be set
      // before each run whose percentages are compared.
      lastReportedPercent = last;
      ASSERT_TRUE(host.Run("r = Filter(b, 17)"));
      std::vector<std::string> expected = ProgressTexts(c.height, c.bandRows, c.bands);
      // ProgressTexts does not begin with "Filter:%0", so adding it here cannot make it appear
      // twice.
      if (last != 0) expected.insert(expected.begin(), "Filter:%0");
      expected.push_back("Filter:OK");
      EXPECT_THAT(host.Reports(), ElementsAreArray(expected));
    }
  }
}

// Fifty rows make one band, whose percentage is 0. The second and third calls stay silent only if
// the call before left the last reported percentage at 0.
TEST(FilterReports, ManySingleBandFiltersSendNoProgress) {
  FilterHost host;
  host.SetBitmap("b", MakeImage({ColorTypeRGB, 8, 50, 24}, 2));
  lastReportedPercent = 0;
  ASSERT_TRUE(host.Run("for i = 1, 3 do Filter(b, 1) end"));
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:OK", "Filter:OK", "Filter:OK"));
}

// The table also fixes which complaint wins when several apply. Filter(bw, true) reports the
// filter type although the image is unsupported too, and Filter(c32, ...) reports the image
// although its table is a valid kernel.
TEST(FilterFailures, EachOutcomeSendsItsReportsAndReturnsNothing) {
  const std::vector<std::string> kWrongFilter = {"Filter:FAIL - wrong filter type"};
  const std::vector<std::string> kWrongImage = {"Filter:FAIL - Only RGB or Gray images supported."};
  const std::vector<std::string> kNoKernel = {"Filter:%0", "Filter:FAIL", "Filter:FAIL"};
  const std::vector<std::string> kRaised = {};
  struct Case {
    const char* call;
    // Kept as a reference so that the loop can tell by address whether a case is one of the raised
    // errors.
    const std::vector<std::string>& reports;
  } cases[] = {
      {"Filter(g, 0)", kNoKernel},
      {"Filter(g, -3)", kNoKernel},
      {"Filter(g, 50)", kNoKernel},
      {"Filter(g, 2^40)", kNoKernel},
      {"Filter(g, 0/0)", kNoKernel},
      {"Filter(g, 0.9)", kNoKernel},  // 0, not 1
      {"Filter(g, 2^31)", kNoKernel},
      {"Filter(g, 2^32 + 5)", kNoKernel},  // beyond the catalogue, not number 5
      {"Filter(g, -2^31 - 1)", kNoKernel},
      {"Filter(g, 1/0)", kNoKernel},
      {"Filter(g, -1/0)", kNoKernel},
      {"Filter(g, 1e300)", kNoKernel},
      {"Filter(g, {4, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {1, 1, {1}})", kNoKernel},
      {"Filter(g, {3, 1, {}})", kNoKernel},
      {"Filter(g, {3, 1, {1, 2, 3, 4, 5, 6, 7, 8}})", kNoKernel},
      {"Filter(g, {3, 1, {1, 2, 3, 4, 'x', 6, 7, 8, 9, 10}})", kNoKernel},
      {"Filter(g, {-3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {2^32 + 3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {2.9, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},  // 2, not 3
      {"Filter(g, {0/0, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {1/0, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {-1/0, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, {'x', 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kNoKernel},
      {"Filter(g, true)", kWrongFilter},
      {"Filter(g, nil)", kWrongFilter},
      {"Filter(g, 'five')", kWrongFilter},
      {"Filter(g, g)", kWrongFilter},
      {"Filter(g)", kWrongFilter},
      {"Filter()", kWrongFilter},
      {"Filter(g, {})", kWrongFilter},
      {"Filter(g, {3, 1})", kWrongFilter},
      {"Filter(g, {3, 1, 5})", kWrongFilter},
      {"Filter(g, {3, 1, '1 2 3'})", kWrongFilter},
      {"Filter(bw, true)", kWrongFilter},
      {"Filter(bw, 5)", kWrongImage},
      {"Filter(ix, 5)", kWrongImage},
      {"Filter(gone, 5)", kWrongImage},
      {"Filter(c32, {3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kWrongImage},
      {"Filter({}, 5)", kRaised},
      {"Filter(5, 5)", kRaised},
      {"Filter(5)", kRaised},
      {"Filter({3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kRaised},
      {"Filter({3, 1, [g] = {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kRaised},  // g is no argument
      {"Filter(io.stdout, {3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kRaised},
      {"Filter(g, 5, {3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}})", kRaised},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    FilterHost host;
    host.SetBitmap("g", MakeImage({ColorTypeGray, 8, 6, 8}, 3));
    host.SetBitmap("bw", MakeImage({ColorTypeBW, 16, 4, 4}, 4));
    host.SetBitmap("ix", MakeImage({ColorTypeIndexed, 8, 4, 8}, 5));
    host.SetBitmap("c32", MakeImage({0, 4, 4, 16}, 6));
    host.SetBitmap("gone", MakeImage({ColorTypeRGB, 4, 4, 12}, 7));
    // The global keeps its userdata after Delete. The record was a supported colour image before,
    // so the refusal expected for it comes from the deletion alone.
    ASSERT_TRUE(host.Run("gone:Delete()"));
    // Any value but 0 makes the first percentage of 0 visible, which is why kNoKernel begins with
    // "Filter:%0".
    lastReportedPercent = 5;
    const std::string results = host.Eval(c.call);
    if (&c.reports == &kRaised) {
      EXPECT_THAT(results, StartsWith("error: "));
    } else {
      EXPECT_EQ(results, "");
    }
    EXPECT_THAT(host.Reports(), ElementsAreArray(c.reports));
    EXPECT_EQ(lua_gettop(host.L()), 0);
  }
}

// The counterpart of the kNoKernel cases above: the same failing call, but starting from 0, loses
// just the percentage and keeps both failure texts.
TEST(FilterFailures, ZeroPercentIsSentOnlyAfterAnotherPercentage) {
  FilterHost host;
  host.SetBitmap("g", MakeImage({ColorTypeGray, 8, 6, 8}, 3));
  lastReportedPercent = 0;
  EXPECT_EQ(host.Eval("Filter(g, 0)"), "");
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:FAIL", "Filter:FAIL"));
}

// A value that is no userdata gets the engine's argument error, a userdata of another type
// the type's own error; neither reports anything.
TEST(FilterFailures, MissingOrWrongBitmapRaisesTheArgumentError) {
  FilterHost host;
  // Both forms of the filter are tried, since the error for the bitmap must read the same whether
  // a number or a table accompanies it.
  for (const char* filter : {"5", "{3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}}"}) {
    struct Case {
      const char* bitmap;
      const char* error;
    } cases[] = {
        {"", "bad argument #2 to '?' (userdata expected, got no value)"},
        {"{}, ", "bad argument #1 to '?' (userdata expected, got table)"},
        {"7, ", "bad argument #1 to '?' (userdata expected, got number)"},
        {"io.stdout, ", "bad argument #1 to '?' (LBitmapData expected, got userdata)"},
    };
    for (const Case& c : cases) {
      // Called through pcall the function has no name to look up, hence the '?' in the messages.
      // The pieces join to, for example, "pcall(Filter, {}, 5)".
      const std::string call = std::string("pcall(Filter, ") + c.bitmap + filter + ")";
      EXPECT_EQ(host.Eval(call), std::string("false, ") + c.error) << call;
    }
  }
  EXPECT_THAT(host.Reports(), IsEmpty());
}

TEST(FilterFailures, RecordWithRowsShorterThanItsPixelsIsRefused) {
  FilterHost host;
  // Ten colour pixels need 30 bytes but the stride is 20. Filtering such rows would run each one
  // into the next and the last one past the end of the buffer.
  host.SetBitmap("short", MakeImage({ColorTypeRGB, 10, 4, 20}, 8));
  EXPECT_EQ(host.Eval("Filter(short, 17)"), "");
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:FAIL"));
}

TEST(FilterFailures, NoMemoryForTheOutputPixels) {
  // Far more pixels than any machine holds; only the duplicate or the copies would touch
  // them. The second record's rows are filtered through a copy at the engine's stride.
  const Shape shapes[] = {{ColorTypeGray, 8, 0x7FFFFFFF, 0x7FFFFFFF},
                          {ColorTypeGray, 0x0FFFFFFD, 0x7FFFFFFF, 0x0FFFFFFF}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(Describe(shape));
    FilterHost host;
    // Only eight pixel bytes really exist; the header is enlarged afterwards. The call must
    // therefore fail on allocation before it reads pixels. The first shape claims about 2^62
    // bytes, the second about 2^59.
    BitmapData* huge = MakeImage({ColorTypeGray, 8, 1, 8}, 9);
    huge->Width = shape.width;
    huge->Height = shape.height;
    huge->Stride = shape.stride;
    host.SetBitmap("huge", huge);
    lastReportedPercent = 0;
    EXPECT_EQ(host.Eval("Filter(huge, 17)"), "");
    EXPECT_THAT(host.Reports(), ElementsAre("Filter:FAIL"));
  }
}

// --- Empty and degenerate images -----------------------------------------------------------

TEST(FilterResult, ImageWithoutRowsGivesAnImageWithoutRows) {
  FilterHost host;
  host.SetBitmap("e", zup_test::MakeRecord(ColorTypeRGB, 7, 0, 24));
  lastReportedPercent = 0;
  ASSERT_TRUE(host.Run("r = Filter(e, 32)"));
  const BitmapData* result = host.GetBitmap("r");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Height, 0u);
  EXPECT_EQ(result->Width, 7u);
  EXPECT_EQ(result->Stride, 24u);
  // An image without rows does not excuse a bad filter: number 0 still has to fail. The reports
  // are not cleared in between, so the list below covers both calls.
  EXPECT_EQ(host.Eval("Filter(e, 0)"), "");
  EXPECT_THAT(host.Reports(), ElementsAre("Filter:OK", "Filter:FAIL", "Filter:FAIL"));
}

// --- The stack ----------------------------------------------------------------------------

TEST(FilterStack, ResultLiesAboveTheValuesBelowTheArguments) {
  FilterHost host;
  lua_State* L = host.L();
  host.SetBitmap("g", MakeImage({ColorTypeGray, 8, 6, 8}, 3));
  struct Case {
    const char* filter;
    int results;
  } cases[] = {{"{3, 1, {1, 2, 1, 2, 4, 2, 1, 2, 1}}", 1},
               {"{3, 1, {1, 2, 'x', 2, 4, 2, 1, 2, 1}}", 0},
               {"{3, 1, {{}, 2}}", 0},
               {"{3, 1, 'x'}", 0},
               {"17", 1},
               {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    lua_pushstring(L, "below");
    // The chunk returns the function and its two arguments in calling order, so the stack is ready
    // for the second call.
    ASSERT_EQ(luaL_loadstring(L, (std::string("return Filter, g, ") + c.filter).c_str()), 0);
    lua_call(L, 0, 3);            // below Filter g filter
    // LUA_MULTRET keeps however many results Filter returns, which lets the stack height reveal
    // their number. The call is unprotected, so this table has room only for outcomes that do not
    // raise.
    lua_call(L, 2, LUA_MULTRET);  // below results
    ASSERT_EQ(lua_gettop(L), 1 + c.results);
    EXPECT_STREQ(lua_tostring(L, 1), "below");
    if (c.results == 1) {
      EXPECT_EQ(lua_type(L, 2), LUA_TUSERDATA);
    }
    lua_settop(L, 0);
  }
}

// A list read to its end, like a value that is no table, must be taken off the stack. A list
// stopped at an element that is no number keeps what came before: {1, 2, 'x', 4} gives 2, 1 and
// the 4 is not reached.
TEST(ReadKernelValues, ReturnsTheNumbersReversedAndLeavesTheStackAsDocumented) {
  struct Case {
    const char* value;
    std::vector<int32_t> expected;
    int leftAbove;  // values above "below" afterwards
  } cases[] = {
      {"{1, 2, 3}", {3, 2, 1}, 0},
      {"{1, 2, 'x', 4}", {2, 1}, 2},  // the stop leaves the table and its key
      {"{'7', -2.75, 2^31, -2^40}", {INT32_MIN, INT32_MAX, -2, 7}, 0},
      // Truncated toward zero; beyond 32 bits saturated, NaN read as 0.
      {"{1.9, -0.9, 0/0, 1/0, -1/0, 2^32 + 1, -2^31 - 1, 1e300, '-2.75'}",
       {-2, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0, 0, 1},
       0},
      {"{}", {}, 0},
      {"{'x', 1}", {}, 2},
      {"5", {}, 0},
      {"nil", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FilterHost host;
    lua_State* L = host.L();
    lua_pushstring(L, "below");
    ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + c.value).c_str()), 0);
    lua_call(L, 0, 1);
    // No case expects 99, so a count left unwritten is caught, also for values that are no table.
    size_t count = 99;
    int32_t* values = readKernelValues(L, &count);
    EXPECT_EQ(lua_gettop(L), 1 + c.leftAbove);
    EXPECT_STREQ(lua_tostring(L, 1), "below");
    if (c.leftAbove == 2) {
      EXPECT_EQ(lua_type(L, 2), LUA_TTABLE);
    }
    // This must be an ASSERT, because the count is used below as the length of the array.
    ASSERT_EQ(count, c.expected.size());
    // Nothing read means a null pointer, not an array of length zero.
    EXPECT_EQ(values == nullptr, c.expected.empty());
    if (values != nullptr) {
      EXPECT_EQ(std::vector<int32_t>(values, values + count), c.expected);
    }
    // The array belongs to the caller and is released with delete[], so readKernelValues has to
    // allocate it with new[]. For the null result this does nothing.
    delete[] values;
  }
}

}  // namespace
