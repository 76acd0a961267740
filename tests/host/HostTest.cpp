// End-to-end tests of build/zup-host with the real plug-in beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "HostProcess.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TestPlatform.h"
#include "zup_Filter/filter/ImageFilter.h"

namespace zup_test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

// An asymmetric kernel of the caller's own, so a reversed or transposed kernel shows.
const Kernel kOwnKernel{3, 3, 0, {1, 2, 0, -1, 5, 3, 0, 0, -2}};

// The system's text for a failure, as zup-host shows it after a path: without the full stop
// and line end that Windows puts after its texts.
std::string Reason(ErrorCase which) {
  std::string text = ExpectedError(which).text;
  while (!text.empty() && std::string("\r\n. ").find(text.back()) != std::string::npos)
    text.pop_back();
  return text;
}

void ExpectSameImage(const Image& expected, const Image& actual, const std::string& what) {
  ASSERT_EQ(actual.width, expected.width) << what;
  ASSERT_EQ(actual.height, expected.height) << what;
  ASSERT_EQ(actual.channels, expected.channels) << what;
  size_t differences = 0, first = 0;
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    if (actual.pixels[i] != expected.pixels[i] && differences++ == 0) first = i;
  }
  EXPECT_EQ(differences, 0u) << what << ": first difference at byte " << first;
}

class HostTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }

  std::string WriteFile(const std::string& name, const std::string& text) const {
    WriteWholeFile(Path(name), text);
    return Path(name);
  }

  // Runs the chunk as a script with the given arguments.
  HostResult RunScript(const std::string& chunk, std::vector<std::string> arguments = {}) const {
    arguments.insert(arguments.begin(), WriteFile("script.lua", chunk));
    return RunHost(arguments);
  }

  // Runs chunk with the folder and the file names of expected as its arguments; the chunk
  // prints each name with the answer for it, which must be nil and "path: message".
  HostResult ExpectNilAnswers(const std::string& chunk,
                              const std::vector<std::pair<std::string, std::string>>& expected) {
    std::vector<std::string> arguments{folder_};
    for (const auto& [name, message] : expected) arguments.push_back(name);
    HostResult result = RunScript(chunk, arguments);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    for (const auto& [name, message] : expected) {
      EXPECT_THAT(result.output,
                  HasSubstr(name + "\tnil\t" + folder_ + "/" + name + ": " + message));
    }
    return result;
  }

  // Filters input with each catalogue number and the own kernel in one run of the host, and
  // compares every result with the reference.
  void ExpectFiltersMatchReference(const std::string& input, const std::vector<int>& numbers) {
    std::ostringstream chunk;
    chunk << "local source = assert(LoadBitmap(arg[1]))\n"
          << "local function run(filter, name)\n"
          << "  local result = Filter(source, filter)\n"
          << "  assert(result, 'no result for ' .. name)\n"
          << "  assert(SaveBitmap(result, arg[2] .. '/' .. name .. '.png'))\n"
          << "end\n"
          << "for i = 3, #arg do run(tonumber(arg[i]), arg[i]) end\n"
          << "run({3, 3, {-2, 0, 0, 3, 5, -1, 0, 2, 1}}, 'own')\n";  // kOwnKernel, reversed
    std::vector<std::string> arguments{input, folder_};
    for (int number : numbers) arguments.push_back(std::to_string(number));
    HostResult result = RunScript(chunk.str(), arguments);
    ASSERT_EQ(result.exit_code, 0) << result.errors;

    Image source = ReadImage(input);
    for (int number : numbers) {
      ExpectSameImage(ReferenceFilter(source, CatalogueKernel(number)),
                      ReadImage(folder_ + "/" + std::to_string(number) + ".png"),
                      "filter " + std::to_string(number));
    }
    ExpectSameImage(ReferenceFilter(source, kOwnKernel), ReadImage(folder_ + "/own.png"),
                    "own kernel");
  }

  TempFolder temp_{"zup-host-test-"};
  const std::string folder_ = temp_.Path();
};

// --- Filtering ----------------------------------------------------------------------------

TEST_F(HostTest, FilteringTheSampleGivesTheReferencePixels) {
  ExpectFiltersMatchReference(SourcePath("examples/images/sample.png"),
                              {4, 12, 17, 20, 32, 36, 45});
}

// 421 rows make 50 bands of 8 rows and a longer final band; the odd width pads the rows.
TEST_F(HostTest, FilteringAGeneratedGreyImageInBandsGivesTheReferencePixels) {
  WritePnm(Path("grey.pgm"), MakePatternImage(203, 421, 1, 7));
  ExpectFiltersMatchReference(Path("grey.pgm"), {18, 34});
}

TEST_F(HostTest, FilterScriptAppliesNamesNumbersAndOwnKernelsInOrder) {
  Image source = MakePatternImage(61, 47, 3, 3);
  WritePnm(Path("colour.ppm"), source);
  HostResult result =
      RunHost({SourcePath("examples/filter.lua"), Path("colour.ppm"), Path("out.png"), "SobelX3",
               "36", "3:3:1,2,0,-1,5,3,0,0,-2", "Smooth3A"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  Image expected = source;
  for (const Kernel& kernel : {CatalogueKernel(17), CatalogueKernel(36), kOwnKernel,
                               CatalogueKernel(0)}) {  // 0 travels as a table
    expected = ReferenceFilter(expected, kernel);
  }
  ExpectSameImage(expected, ReadImage(Path("out.png")), "SobelX3, 36, own kernel, Smooth3A");
}

// Each entry is a line of number, name, size, weight, add and the top row of coefficients,
// then a line for each further row.
TEST_F(HostTest, FilterScriptListsTheCatalogueOfTheEngine) {
  HostResult result = RunHost({SourcePath("examples/filter.lua"), "--list"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  std::istringstream lines(result.output);
  std::string line;
  std::getline(lines, line);  // the heading
  for (int number = 0; number < 50; ++number) {
    Kernel kernel = CatalogueKernel(number);
    ASSERT_TRUE(std::getline(lines, line)) << "no entry " << number;
    int listed, size, weight, add;
    char name[64];
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %63s %d %d %d", &listed, name, &size, &weight, &add), 5)
        << line;
    EXPECT_EQ(listed, number) << line;
    EXPECT_EQ(size, static_cast<int>(kernel.size)) << line;
    EXPECT_EQ(weight, kernel.weight) << line;
    EXPECT_EQ(add, kernel.add) << line;
    std::string rows = line.substr(line.find_last_of(' ') + 1);
    for (uint32_t row = 1; row < kernel.size && std::getline(lines, line); ++row) {
      rows += "," + line.substr(line.find_last_of(' ') + 1);
    }
    std::string expected;
    for (int32_t coefficient : kernel.coefficients) {
      expected += (expected.empty() ? "" : ",") + std::to_string(coefficient);
    }
    EXPECT_EQ(rows, expected) << name;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST_F(HostTest, FilterScriptTakesNamesInAnyCaseAndOptionsBeforeTheFiles) {
  Image source = MakePatternImage(23, 17, 1, 8);
  WritePnm(Path("in.pgm"), source);
  HostResult result = RunHost({SourcePath("examples/filter.lua"), "--quality", "75", "--format",
                               "png", Path("in.pgm"), Path("out.png"), "sobelx3", "GAUSS5A"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  ExpectSameImage(
      ReferenceFilter(ReferenceFilter(source, CatalogueKernel(17)), CatalogueKernel(36)),
      ReadImage(Path("out.png")), "sobelx3 GAUSS5A");

  HostResult help = RunHost({SourcePath("examples/filter.lua"), "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.output,
              HasSubstr("usage: zup-host filter.lua [OPTION...] [--] INPUT OUTPUT FILTER...\n"));
  EXPECT_EQ(help.errors, "registered - Filter plug-in\n");

  // After "--" a word that looks like an option is INPUT: here one that does not exist.
  HostResult ended = RunHost({SourcePath("examples/filter.lua"), "--quality", "75", "--", "--help",
                              Path("ended.png"), "17"});
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_THAT(ended.errors, HasSubstr("filter.lua: --help: " + Reason(ErrorCase::NoSuchFile)));
  HostResult plain =
      RunHost({SourcePath("examples/filter.lua"), "--", Path("in.pgm"), Path("plain.png"), "17"});
  ASSERT_EQ(plain.exit_code, 0) << plain.errors;
  ExpectSameImage(ReferenceFilter(source, CatalogueKernel(17)), ReadImage(Path("plain.png")),
                  "after --");
}

TEST_F(HostTest, FilterScriptUsageMistakesExitWithTwo) {
  WritePnm(Path("in.pgm"), MakePatternImage(8, 8, 1, 1));
  const std::string in = Path("in.pgm"), out = Path("out.png");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{}, "INPUT, OUTPUT and a FILTER needed"},
      {{in, out}, "INPUT, OUTPUT and a FILTER needed"},
      {{"--quality", "0", in, out, "17"}, "--quality takes a whole number from 1 to 100"},
      {{"--quality", "9.5", in, out, "17"}, "--quality takes a whole number from 1 to 100"},
      {{"--quality"}, "--quality takes a whole number from 1 to 100"},
      {{"--format"}, "--format takes a format"},
      {{"--format", "xyz", in, out, "17"}, "--format xyz: unknown format 'xyz' (known: png"},
      {{"--format", "gif", in, out, "17"}, "--format gif: GIF files can be read but not written"},
      {{"--format", "doc", in, "-", "17"}, "--format doc: unknown format 'doc'"},
      {{"--subsampling", "411", in, out, "17"}, "--subsampling takes 444, 422 or 420"},
      {{"--subsampling"}, "--subsampling takes 444, 422 or 420"},
      {{"--edges", "wrap", in, out, "17"}, "--edges takes copy or extend"},
      {{"--colour", in, out, "17"}, "unknown option: --colour"},
      {{in, "-", "17"}, "output - needs --format EXT"},
      {{in, out, "17", "--quality", "50"}, "options come before the files: --quality"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{SourcePath("examples/filter.lua")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    HostResult result = RunHost(arguments);
    EXPECT_THAT(result.errors, HasSubstr(std::string("filter.lua: ") + c.message));
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_THAT(result.errors, HasSubstr("usage: zup-host filter.lua"));
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
}

// The bar covers the whole job under the filters' names.
TEST_F(HostTest, FilterScriptProgressBarNamesTheFilters) {
  if (OnWindows()) GTEST_SKIP() << "a console's screen cannot be read back as a stream";
  WritePnm(Path("tall.pgm"), MakePatternImage(16, 400, 1, 2));
  HostProcess host({SourcePath("examples/filter.lua"), Path("tall.pgm"), Path("out.png"), "SobelX3",
                    "3:16:1,2,1,2,4,2,1,2,1"},
                   true);
  HostResult result = host.Wait();
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.errors,
              HasSubstr("\rSobelX3, 3x3 kernel [                              ]   0%"));
}

// 400 rows would draw a progress bar on the terminal, had the filtering begun.
TEST_F(HostTest, FilterScriptChecksItsOutputBeforeFiltering) {
  WritePnm(Path("tall.pgm"), MakePatternImage(16, 400, 1, 2));
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{Path("no/such/out.png")}, Path("no/such/out.png") + ": " + Reason(ErrorCase::NoSuchFolder)},
      {{Path("out.doc")}, Path("out.doc") + ": unknown file extension"},
      {{Path("folder")}, Path("folder") + ": is a folder, not a file"},
      {{"--format", "png", Path("folder")}, Path("folder") + ": is a folder, not a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{SourcePath("examples/filter.lua")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end() - 1);
    arguments.insert(arguments.end(), {Path("tall.pgm"), c.arguments.back(), "SobelX3"});
    HostProcess host(arguments, true);
    HostResult result = host.Wait();
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_THAT(result.errors, HasSubstr("filter.lua: " + c.message));
    EXPECT_THAT(result.errors, Not(HasSubstr("SobelX3 ["))) << c.message;
  }
}

TEST_F(HostTest, FilterScriptUsesStandardStreamsAndPassesQualityAndFormatOn) {
  Image source = MakePatternImage(41, 23, 3, 4);
  WritePnm(Path("in.ppm"), source);
  const std::string script = SourcePath("examples/filter.lua");
  HostProcess piped({script, "--format", "png", "-", "-", "SobelX3"});
  piped.WriteInput(ReadWholeFile(Path("in.ppm")));
  piped.CloseInput();
  HostResult through = piped.Wait();
  ASSERT_EQ(through.exit_code, 0) << through.errors;
  WriteWholeFile(Path("out.png"), through.output);
  ExpectSameImage(ReferenceFilter(source, CatalogueKernel(17)), ReadImage(Path("out.png")),
                  "through the pipes");

  for (const char* quality : {"20", "95"}) {
    HostResult result = RunHost({script, "--quality", quality, Path("in.ppm"),
                                 Path(std::string("q") + quality + ".jpg"), "Gauss3A"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
  }
  EXPECT_LT(ReadWholeFile(Path("q20.jpg")).size(), ReadWholeFile(Path("q95.jpg")).size());
  HostResult tiff = RunHost({script, "--format", "tif", Path("in.ppm"), Path("named.png"), "17"});
  ASSERT_EQ(tiff.exit_code, 0) << tiff.errors;
  EXPECT_EQ(ReadWholeFile(Path("named.png")).substr(0, 4), std::string("II*\0", 4));
}

// The sampling factors of a baseline JPEG's first component, as its frame header holds
// them (0x22: 2 x 2, the colour halved both ways; 0x11: kept whole), or -1 without one.
int FirstComponentSampling(const std::string& jpeg) {
  const auto byte = [&jpeg](size_t i) { return static_cast<uint8_t>(jpeg[i]); };
  for (size_t i = 2; i + 4 <= jpeg.size() && byte(i) == 0xff;) {
    if (byte(i + 1) == 0xc0) return i + 11 < jpeg.size() ? byte(i + 11) : -1;
    i += 2 + (size_t{byte(i + 2)} << 8 | byte(i + 3));
  }
  return -1;
}

TEST_F(HostTest, JpegColourIsSampledAsAskedAndWholeFromQuality90) {
  WritePnm(Path("in.ppm"), MakePatternImage(40, 24, 3, 4));
  WritePnm(Path("in.pgm"), MakePatternImage(40, 24, 1, 4));
  struct Case {
    std::vector<std::string> options;
    int sampling;
  } cases[] = {
      {{}, 0x11},
      {{"--quality", "89"}, 0x22},
      {{"--quality", "95", "--subsampling", "420"}, 0x22},
      {{"--subsampling", "422"}, 0x21},
      {{"--quality", "50", "--subsampling", "444"}, 0x11},
  };
  const std::string script = SourcePath("examples/filter.lua");
  for (const Case& c : cases) {
    std::vector<std::string> arguments{script};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {Path("in.ppm"), Path("out.jpg"), "17"});
    HostResult result = RunHost(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(FirstComponentSampling(ReadWholeFile(Path("out.jpg"))), c.sampling)
        << testing::PrintToString(c.options);
  }
  HostResult grey =
      RunHost({script, "--subsampling", "420", Path("in.pgm"), Path("grey.jpg"), "17"});
  ASSERT_EQ(grey.exit_code, 0) << grey.errors;
  EXPECT_EQ(FirstComponentSampling(ReadWholeFile(Path("grey.jpg"))), 0x11);  // no colour to halve

  HostResult saved = RunScript(R"(
    local bitmap = assert(LoadBitmap(arg[1]))
    assert(SaveBitmap(bitmap, arg[2], {subsampling = 422, quality = 95}))
    print(SaveBitmap(bitmap, arg[3], {subsampling = "411"})))",
                               {Path("in.ppm"), Path("saved.jpg"), Path("refused.jpg")});
  ASSERT_EQ(saved.exit_code, 0) << saved.errors;
  EXPECT_EQ(FirstComponentSampling(ReadWholeFile(Path("saved.jpg"))), 0x21);
  EXPECT_THAT(saved.output,
              HasSubstr("nil\t" + Path("refused.jpg") + ": subsampling must be 444, 422 or 420"));
  EXPECT_FALSE(std::filesystem::exists(Path("refused.jpg")));
}

// The reference of extended edges: the image with its outermost columns repeated by half the
// kernel beyond either side, filtered, and cut back to its own width.
Image ReferenceWithExtendedEdges(const Image& source, const Kernel& kernel) {
  const uint32_t half = (kernel.size - 1) / 2, channels = source.channels;
  Image wide{source.width + 2 * half, source.height, channels, {}};
  for (uint32_t y = 0; y < source.height; ++y) {
    for (uint32_t x = 0; x < wide.width; ++x) {
      const uint32_t from = x < half ? 0 : std::min(x - half, source.width - 1);
      for (uint32_t c = 0; c < channels; ++c) wide.pixels.push_back(source.At(from, y, c));
    }
  }
  const Image filtered = ReferenceFilter(wide, kernel);
  Image cut{source.width, source.height, channels, {}};
  for (uint32_t y = 0; y < source.height; ++y) {
    for (uint32_t x = 0; x < source.width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) cut.pixels.push_back(filtered.At(x + half, y, c));
    }
  }
  return cut;
}

// A chain extends the edges of each filter's own input. Pictures narrower than Gauss11's two
// borders and shorter than half of it are filtered to the edge all the same.
TEST_F(HostTest, FilterScriptExtendsTheEdgesOfEachFilter) {
  struct Case {
    uint32_t width, height, channels;
  } cases[] = {{45, 70, 3}, {23, 31, 1}, {7, 4, 1}, {1, 1, 3}};
  const std::string script = SourcePath("examples/filter.lua");
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                             std::to_string(c.channels);
    const Image source = MakePatternImage(c.width, c.height, c.channels, 9);
    WritePnm(Path("in.pnm"), source);
    HostResult result = RunHost(
        {script, "--edges", "extend", Path("in.pnm"), Path("out.png"), "Gauss11", "SobelX3"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    ExpectSameImage(
        ReferenceWithExtendedEdges(ReferenceWithExtendedEdges(source, CatalogueKernel(32)),
                                   CatalogueKernel(17)),
        ReadImage(Path("out.png")), what);
  }
  // The default leaves the edge columns to the engine, as Filter does.
  const Image source = MakePatternImage(30, 20, 1, 9);
  WritePnm(Path("in.pgm"), source);
  HostResult copied =
      RunHost({script, "--edges", "copy", Path("in.pgm"), Path("copied.png"), "36"});
  ASSERT_EQ(copied.exit_code, 0) << copied.errors;
  ExpectSameImage(ReferenceFilter(source, CatalogueKernel(36)), ReadImage(Path("copied.png")),
                  "copied edges");

  HostResult bad = RunScript(R"(
    print(FilterFile(arg[1], arg[2], {36}, {edges = "wrap"})))",
                             {Path("in.pgm"), Path("bad.png")});
  EXPECT_THAT(bad.output,
              HasSubstr("nil\t" + Path("bad.png") + ": edges must be \"copy\" or \"extend\""));
  EXPECT_FALSE(std::filesystem::exists(Path("bad.png")));
}

// Filter would take an empty coefficient for none and a number beyond 32 bits for its low
// bits: the script refuses both rather than filter with another kernel.
TEST_F(HostTest, FilterScriptRefusesUnknownFiltersAndMalformedKernels) {
  WritePnm(Path("in.pgm"), MakePatternImage(8, 8, 1, 1));
  for (const char* filter : {"NoSuchFilter", "50", "3:1:1,2,3", "3:0:",
                             "4:1:1,2,3,4,5,6,7,8,9,"
                             "10,11,12,13,14,15,16",
                             "3:1:1,,2,3,4,5,6,7,8,9", "3:1:4294967297,0,0,0,0,0,0,0,0",
                             "3:4294967297:1,1,1,1,1,1,1,1,1"}) {
    HostResult result =
        RunHost({SourcePath("examples/filter.lua"), Path("in.pgm"), Path("out.png"), filter});
    EXPECT_EQ(result.exit_code, 1) << filter;
    EXPECT_THAT(result.errors, HasSubstr(filter));
    EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
  }
}

// --- Image files --------------------------------------------------------------------------

TEST_F(HostTest, LosslessFormatsKeepEveryPixel) {
  Image grey = MakePatternImage(37, 19, 1, 5), colour = MakePatternImage(22, 13, 3, 6);
  WritePnm(Path("grey.pgm"), grey);
  WritePnm(Path("colour.ppm"), colour);
  HostResult result = RunScript(R"(
    local function sameColours(a, b)
      for y = 0, a:Height() - 1 do
        for x = 0, a:Width() - 1 do
          local p, q = a:GetColor(x, y), b:GetColor(x, y)
          if p[1] ~= q[1] or p[2] ~= q[2] or p[3] ~= q[3] then return false end
        end
      end
      return true
    end
    for _, name in ipairs{"grey.pgm", "colour.ppm"} do
      local first = assert(LoadBitmap(arg[1] .. "/" .. name))
      for _, format in ipairs{"png", "bmp", "tga"} do
        local path = arg[1] .. "/" .. name .. "." .. format
        assert(SaveBitmap(first, path))
        local again = assert(LoadBitmap(path))
        print(name, format, first:IsEqual(again), sameColours(first, again), again:Stride())
      end
    end)",
                                {folder_});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  // Rows are padded to 4 bytes: 37 grey pixels take 40 bytes, 22 colour pixels 68.
  for (const char* line :
       {"grey.pgm\tpng\ttrue\ttrue\t40\n", "grey.pgm\tbmp\ttrue\ttrue\t40\n",
        "grey.pgm\ttga\ttrue\ttrue\t40\n", "colour.ppm\tpng\ttrue\ttrue\t68\n",
        "colour.ppm\tbmp\ttrue\ttrue\t68\n", "colour.ppm\ttga\ttrue\ttrue\t68\n"}) {
    EXPECT_THAT(result.output, HasSubstr(line));
  }
  ExpectSameImage(grey, ReadImage(Path("grey.pgm.png")), "grey png");
  ExpectSameImage(colour, ReadImage(Path("colour.ppm.png")), "colour png");
}

// The first value stays the grey or colour bitmap scripts have always had; the alpha comes
// beside it as a Gray bitmap of its own, and goes back with the picture where the format
// holds it.
TEST_F(HostTest, AlphaComesAsAGrayBitmapBesideTheColourAndGoesBackWithIt) {
  Image grey_alpha = MakePatternImage(9, 7, 2, 1), rgba = MakePatternImage(9, 7, 4, 2);
  WritePng(Path("ga.png"), grey_alpha);
  WritePng(Path("rgba.png"), rgba);
  HostResult result = RunScript(R"(
    local ga, ga_info = LoadBitmap(arg[1] .. "/ga.png")
    local rgba, info = LoadBitmap(arg[1] .. "/rgba.png")
    print(ga:IsGray(), ga:GetColor(3, 2)[1], rgba:IsRGB(), unpack(rgba:GetColor(4, 5)))
    local a = info.alpha
    print("alpha", a:IsGray(), a:Width(), a:Height(), a:GetColor(4, 5)[1], ga_info.alpha:GetColor(3, 2)[1])
    assert(SaveBitmap(rgba, arg[1] .. "/out.jpg", {alpha = a}))
    local jpeg, jpeg_info = LoadBitmap(arg[1] .. "/out.jpg")
    print(jpeg:Width(), jpeg:Height(), jpeg:IsRGB(), jpeg_info.alpha)
    assert(SaveBitmap(rgba, arg[1] .. "/again.png", {alpha = a}))
    local _, again = LoadBitmap(arg[1] .. "/again.png")
    print("again", again.alpha:GetColor(4, 5)[1], again.alpha:GetColor(8, 6)[1] == a:GetColor(8, 6)[1])
    print("not a bitmap", SaveBitmap(rgba, arg[1] .. "/x.png", {alpha = 5}))
    print("colour", SaveBitmap(rgba, arg[1] .. "/x.png", {alpha = rgba})))",
                                {folder_});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  std::ostringstream expected;
  expected << "true\t" << int{grey_alpha.At(3, 2, 0)} << "\ttrue\t" << int{rgba.At(4, 5, 0)} << "\t"
           << int{rgba.At(4, 5, 1)} << "\t" << int{rgba.At(4, 5, 2)} << "\n"
           << "alpha\ttrue\t9\t7\t" << int{rgba.At(4, 5, 3)} << "\t" << int{grey_alpha.At(3, 2, 1)}
           << "\n9\t7\ttrue\tnil\n"
           << "again\t" << int{rgba.At(4, 5, 3)} << "\ttrue\n"
           << "not a bitmap\tnil\t" << folder_ << "/x.png: alpha must be a Gray bitmap\n"
           << "colour\tnil\t" << folder_
           << "/x.png: alpha must be a Gray bitmap of the picture's size (9 x 7)\n";
  EXPECT_THAT(result.output, HasSubstr(expected.str()));
}

// A PNG signature and header chunk that claim the given size, with no pixel data.
std::string PngHeader(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : chunk) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return "\x89PNG\r\n\x1a\n" + be32(13) + chunk + be32(~crc);
}

TEST_F(HostTest, LoadBitmapAnswersNilAndAMessageForEveryBadFile) {
  WritePng(Path("good.png"), MakePatternImage(64, 64, 3, 9));
  const std::string good = ReadWholeFile(Path("good.png"));
  WriteFile("text.png", "just some words\n");
  WriteFile("truncated.png", good.substr(0, good.size() / 2));
  WriteFile("huge.png", PngHeader(100000, 100000));
  WriteFile("huge.pgm", "P5\n60000 60000\n255\n");
  WriteFile("wide.ppm", "P6\n100000 50000\n255\n");  // more bytes than 32 bits count
  WriteFile("empty.png", "");
  ExpectNilAnswers(R"(
    for i = 2, #arg do print(arg[i], LoadBitmap(arg[1] .. "/" .. arg[i])) end)",
                   {
                       {"missing.png", Reason(ErrorCase::NoSuchFile)},
                       {"text.png", "unknown image format"},
                       {"truncated.png", "PNG: the file is truncated"},
                       {"huge.png", "image too large (100000 x 100000 pixels"},
                       {"huge.pgm", "image too large (60000 x 60000 pixels"},
                       {"wide.ppm", "image too large (100000 x 50000 pixels"},
                       {"empty.png", "the file is empty"},
                       {".", Reason(ErrorCase::FolderAsFile)},
                   });
}

TEST_F(HostTest, SaveBitmapAnswersNilAndAMessageForEveryBadTarget) {
  WritePnm(Path("in.pgm"), MakePatternImage(5, 5, 1, 4));
  std::filesystem::create_directory(Path("folder.png"));
  std::vector<std::pair<std::string, std::string>> expected{
      {"no/such/folder.png", Reason(ErrorCase::NoSuchFolder)},
      {"folder.png", "is a folder, not a file"},
      {"out.gif", "GIF files can be read but not written"},
      {"out", "unknown file extension (known: png, jpg, tif, webp, bmp, pnm, tga, pgm, ppm)"},
  };
  if (!OnWindows()) {  // Windows has no device of a disk with no room left
    std::filesystem::create_symlink("/dev/full", Path("full.png"));
    expected.push_back({"full.png", "No space left on device"});
  }
  expected.push_back({"deleted.png", "the bitmap has been deleted"});  // saved after Delete
  HostResult result = ExpectNilAnswers(R"(
    local bitmap = assert(LoadBitmap(arg[1] .. "/in.pgm"))
    for i = 2, #arg - 1 do print(arg[i], SaveBitmap(bitmap, arg[1] .. "/" .. arg[i])) end
    bitmap:Delete()
    print(arg[#arg], SaveBitmap(bitmap, arg[1] .. "/" .. arg[#arg]))
    print("table", pcall(SaveBitmap, {}, arg[1] .. "/table.png")))",
                                       expected);
  EXPECT_THAT(result.output, HasSubstr("table\tfalse\tbad argument #1"));
  EXPECT_THAT(result.output, HasSubstr("LBitmapData expected, got table"));
  EXPECT_FALSE(std::filesystem::exists(Path("deleted.png")));
}

TEST_F(HostTest, SaveBitmapTakesQualityAndFormatAndCheckSavePathAnswersBeforeAnySave) {
  WritePnm(Path("in.ppm"), MakePatternImage(48, 32, 3, 3));
  HostResult result = ExpectNilAnswers(
      R"(
    local bitmap = assert(LoadBitmap(arg[1] .. "/in.ppm"))
    assert(SaveBitmap(bitmap, arg[1] .. "/q20.jpg", {quality = 20}))
    assert(SaveBitmap(bitmap, arg[1] .. "/q95.JPEG", {quality = 95}))
    assert(SaveBitmap(bitmap, arg[1] .. "/named.dat", {format = "TIFF"}))
    print(arg[2], SaveBitmap(bitmap, arg[1] .. "/" .. arg[2], {quality = 101}))
    print(arg[3], SaveBitmap(bitmap, arg[1] .. "/" .. arg[3], {format = "doc"}))
    for i = 4, #arg do print(arg[i], CheckSavePath(arg[1] .. "/" .. arg[i])) end
    print("checked", CheckSavePath(arg[1] .. "/ok.webp"), CheckSavePath("-", ".PNG"),
          CheckSavePath(arg[1] .. "/ok.png", "gif")))",
      {
          {"q0.jpg", "quality must be a whole number from 1 to 100"},
          {"doc.png", "unknown format 'doc' (known: png, jpg, tif, webp, bmp, pnm, tga, pgm, ppm)"},
          {"missing/out.png", Reason(ErrorCase::NoSuchFolder)},
          {"out.doc", "unknown file extension"},
          // Windows has no code of its own for a file taken as a folder.
          {"in.ppm/out.png", OnWindows() ? Reason(ErrorCase::NoSuchFolder) : "Not a directory"},
      });
  EXPECT_THAT(result.output, HasSubstr("checked\ttrue\ttrue\tnil\t" + folder_ + "/ok.png" +
                                       ": GIF files can be read but not written\n"));
  EXPECT_LT(ReadWholeFile(Path("q20.jpg")).size(), ReadWholeFile(Path("q95.JPEG")).size());
  EXPECT_EQ(ReadWholeFile(Path("named.dat")).substr(0, 4), std::string("II*\0", 4));
  for (const char* never : {"q0.jpg", "doc.png", "ok.webp"})
    EXPECT_FALSE(std::filesystem::exists(Path(never)));
}

// "-" is standard input for LoadBitmap and, with a format, standard output for SaveBitmap.
TEST_F(HostTest, DashLoadsFromStandardInputAndSavesToStandardOutput) {
  Image source = MakePatternImage(31, 9, 3, 12);
  WritePnm(Path("in.ppm"), source);
  std::string script =
      WriteFile("pipe.lua", "assert(SaveBitmap(assert(LoadBitmap('-')), '-', {format = 'png'}))");
  HostProcess piped({script});
  piped.WriteInput(ReadWholeFile(Path("in.ppm")));
  piped.CloseInput();
  HostResult through = piped.Wait();
  ASSERT_EQ(through.exit_code, 0) << through.errors;
  WriteWholeFile(Path("out.png"), through.output);
  ExpectSameImage(source, ReadImage(Path("out.png")), "through the pipes");
}

// --- The program ---------------------------------------------------------------------------

TEST_F(HostTest, ScriptGetsItsArgumentsAsTheStockInterpreterGivesThem) {
  HostResult result = RunScript(
      "print(arg[0], #arg, arg[1], arg[2], select('#', ...), ...)\nprint(arg[-1], arg[-2])",
      {"one", "two words"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.output,
              HasSubstr(Path("script.lua") + "\t2\tone\ttwo words\t2\tone\ttwo words\n"));
  EXPECT_THAT(result.output, HasSubstr(HostPath() + "\tnil\n"));
  // The plug-in's announcement stays out of the script's standard output.
  EXPECT_THAT(result.errors, HasSubstr("registered - Filter plug-in\n"));
  EXPECT_THAT(result.output, Not(HasSubstr("registered")));
}

TEST_F(HostTest, ScriptErrorExitsWithOneAndItsMessage) {
  struct Case {
    const char* chunk;
    const char* message;
    bool traceback;  // only errors of a running script have one
  } cases[] = {
      {"local x = 1\nerror('the script gave up')", "script.lua:2: the script gave up", true},
      {"Filter(42, 17)", "bad argument", true},
      {"this is not Lua", "script.lua:1:", false},
  };
  for (const Case& c : cases) {
    HostResult result = RunScript(c.chunk);
    EXPECT_EQ(result.exit_code, 1) << c.chunk;
    EXPECT_THAT(result.errors, HasSubstr("zup-host: "));
    EXPECT_THAT(result.errors, HasSubstr(c.message));
    EXPECT_EQ(result.errors.find("stack traceback:") != std::string::npos, c.traceback) << c.chunk;
  }
  HostResult missing = RunHost({Path("missing.lua")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.errors, HasSubstr("cannot open " + Path("missing.lua")));
}

TEST_F(HostTest, PluginThatCannotBeLoadedExitsWithTwo) {
  std::string script = WriteFile("script.lua", "print('ran')");
  WriteFile("not-a-library.so", "no code here");
  struct Case {
    std::string plugin;
    const char* message;
  } cases[] = {
      {Path("missing.so"), OnWindows() ? "missing.so" : "No such file or directory"},
      {Path("not-a-library.so"), "not-a-library.so"},
  };
  for (const Case& c : cases) {
    HostResult result = RunHost({"--plugin", c.plugin, script});
    EXPECT_EQ(result.exit_code, 2) << c.plugin;
    EXPECT_THAT(result.errors, HasSubstr("zup-host: cannot load the plug-in: "));
    EXPECT_THAT(result.errors, HasSubstr(c.message));
    EXPECT_THAT(result.output, Not(HasSubstr("ran")));
  }
}

TEST_F(HostTest, CommandLineMistakesExitWithTwoAndTheUsage) {
  std::string script = WriteFile("script.lua", "print('ran')");
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{}, "no script given"},
      {{"--quiet"}, "no script given"},
      {{"--"}, "no script given"},
      {{"--plugin"}, "unknown option or missing value: --plugin"},
      {{"--colour", script}, "unknown option or missing value: --colour"},
  };
  for (const Case& c : cases) {
    HostResult result = RunHost(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_THAT(result.errors, HasSubstr(std::string("zup-host: ") + c.message));
    EXPECT_THAT(result.errors, HasSubstr("usage: zup-host"));
    EXPECT_THAT(result.output, Not(HasSubstr("ran")));
  }
  for (const char* option : {"--help", "-h"}) {
    HostResult help = RunHost({option, script});
    EXPECT_EQ(help.exit_code, 0) << option;
    EXPECT_THAT(help.output,
                HasSubstr("usage: zup-host [--plugin PATH] [--quiet] SCRIPT [ARG...]"));
    EXPECT_THAT(help.output, Not(HasSubstr("ran"))) << option;
  }
  HostResult version = RunHost({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_THAT(version.output, HasSubstr("zup-host 1."));
}

// Standard error is no terminal here, so progress draws nothing.
TEST_F(HostTest, DefaultCallBackShowsFailuresAndQuietKeepsOnlyThem) {
  const char* chunk = R"(
    for _, text in ipairs{"Filter:%42", "Filter:OK", "Filter:FAIL - wrong filter type",
                          "Filter:FALSE", "Error in function GetColor - No image", "a note"} do
      CallBack(text)
    end
    Filter(nil, true))";
  HostResult plain = RunScript(chunk);
  ASSERT_EQ(plain.exit_code, 0) << plain.errors;
  EXPECT_EQ(plain.errors,
            "registered - Filter plug-in\nFilter:FAIL - wrong filter type\nFilter:FALSE\n"
            "Error in function GetColor - No image\na note\nFilter:FAIL - wrong filter type\n");
  HostResult quiet = RunHost({"--quiet", Path("script.lua")});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.errors;
  EXPECT_EQ(quiet.errors,
            "Filter:FAIL - wrong filter type\nFilter:FALSE\n"
            "Error in function GetColor - No image\nFilter:FAIL - wrong filter type\n");
  EXPECT_EQ(quiet.output, "");
}

TEST_F(HostTest, ProgressBarIsDrawnOnATerminalUnlessQuiet) {
  if (OnWindows()) GTEST_SKIP() << "a console's screen cannot be read back as a stream";
  WritePnm(Path("tall.pgm"), MakePatternImage(16, 400, 1, 2));  // 50 bands of 8 rows
  std::string script = WriteFile("script.lua", "print(Filter(assert(LoadBitmap(arg[1])), 21))");
  HostProcess plain({script, Path("tall.pgm")}, true);
  HostResult drawn = plain.Wait();
  ASSERT_EQ(drawn.exit_code, 0) << drawn.errors;
  EXPECT_THAT(drawn.errors, HasSubstr("\rFilter [###############               ]  50%"));
  EXPECT_THAT(drawn.errors, HasSubstr("]  96%\r\033[K"));  // cleared by the outcome
  HostProcess quiet({"--quiet", script, Path("tall.pgm")}, true);
  HostResult silent = quiet.Wait();
  ASSERT_EQ(silent.exit_code, 0) << silent.errors;
  EXPECT_EQ(silent.errors, "");
}

// --- Ctrl-C -------------------------------------------------------------------------------

// The cancel semaphore of zup-host process pid is made on a Ctrl-C by a thread of the
// host: true once it exists.
bool SemaphoreAppears(long pid) {
  for (int waited = 0; waited < 5000; waited += 5) {
    if (CancelSignalExists(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True once the cancel semaphore of zup-host process pid is gone.
bool SemaphoreGoes(long pid) {
  for (int waited = 0; waited < 5000; waited += 5) {
    if (!CancelSignalExists(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The script waits for a line on its standard input where the test presses Ctrl-C: in its
// CallBack once the filter has begun, or before it calls Filter (then through pcall, or in a
// coroutine that began before the Ctrl-C, where the host cannot see the filter return and
// sees the cancel taken instead). Its CallBack shows the reports, ignores them or raises an
// error. Then it waits for a line again while the test looks for the semaphore. A read is a
// call that a stop cannot enter.
const char kCancelScript[] = R"(
  local source, when, mode = assert(LoadBitmap(arg[1])), arg[2], arg[3]
  local default, waited = CallBack, false
  local function press()
    io.write("press\n") io.flush()
    io.read()
  end
  function CallBack(text)
    if when == "filtering" and not waited and text:match("^Filter:%%") then
      waited = true
      press()
    end
    if mode == "shown" then default(text) elseif mode == "raising" then error("no reports") end
  end
  local result
  if when == "before" then
    press()
    result = select(2, pcall(Filter, source, 32))  -- a call the host sees return all the same
  elseif when == "in a coroutine" then
    result = coroutine.wrap(function() press() return Filter(source, 32) end)()
  else
    result = Filter(source, 32)
  end
  print("result", result, "filtered") io.flush()
  io.read()
  print("the script went on"))";

// No semaphore exists until the Ctrl-C, and none after the filter has returned; 1000 rows
// make 50 bands, each checked for a cancel first.
TEST_F(HostTest, CtrlCCancelsTheRunningOrTheNextFilterAndTheScriptGoesOn) {
  WritePnm(Path("large.pgm"), MakePatternImage(1200, 1000, 1, 11));
  const std::string script = WriteFile("script.lua", kCancelScript);
  struct Case {
    const char* when;
    const char* callback;
  } cases[] = {
      {"filtering", "shown"}, {"filtering", "ignored"},    {"filtering", "raising"},
      {"before", "shown"},    {"in a coroutine", "shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", reports " + c.callback);
    HostProcess host({script, Path("large.pgm"), c.when, c.callback});
    const long pid = host.Pid();
    ASSERT_TRUE(host.ReadOutputUntil("press"));
    EXPECT_FALSE(CancelSignalExists(pid));
    host.Signal(SIGINT);
    ASSERT_TRUE(SemaphoreAppears(pid));
    host.WriteInput("pressed\n");
    ASSERT_TRUE(host.ReadOutputUntil("filtered\n"));
    EXPECT_THAT(host.Output(), HasSubstr("result\tnil\tfiltered\n"));
    // Where the host cannot see the filter return, its watcher takes the signal away a
    // moment after the filter's check has taken the cancel.
    EXPECT_TRUE(c.when == std::string("in a coroutine") ? SemaphoreGoes(pid)
                                                        : !CancelSignalExists(pid));
    host.WriteInput("looked\n");
    HostResult result = host.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_THAT(result.output, HasSubstr("the script went on\n"));
    if (std::string(c.callback) == "shown") {
      EXPECT_THAT(result.errors, HasSubstr("Filter:FALSE\nFilter:FAIL\n"));
    }
  }
}

// The script waits for a line where the test presses Ctrl-C: in its CallBack on the first
// filter's "Filter:OK", which comes after that filter's last cancel check. The filter is
// called directly or in a coroutine, where the host cannot see it return. The press is not
// lost: it cancels the next filter, and only that.
const char kLateCancelScript[] = R"(
  local source, how = assert(LoadBitmap(arg[1])), arg[2]
  local default, waited = CallBack, false
  function CallBack(text)
    if text == "Filter:OK" and not waited then
      waited = true
      io.write("press\n") io.flush()
      io.read()
    end
    default(text)
  end
  local first
  if how == "in a coroutine" then
    first = coroutine.wrap(function() return Filter(source, 32) end)()
  else
    first = Filter(source, 32)
  end
  print("first", first ~= nil) io.flush()
  io.read()
  print("second", Filter(source, 32) ~= nil)
  print("third", Filter(source, 32) ~= nil))";

TEST_F(HostTest, CtrlCAfterTheLastCheckCancelsTheNextFilter) {
  WritePnm(Path("large.pgm"), MakePatternImage(1200, 1000, 1, 11));  // bands of 20 rows
  const std::string script = WriteFile("script.lua", kLateCancelScript);
  for (const char* how : {"called", "in a coroutine"}) {
    SCOPED_TRACE(how);
    HostProcess host({script, Path("large.pgm"), how});
    const long pid = host.Pid();
    ASSERT_TRUE(host.ReadOutputUntil("press"));
    host.Signal(SIGINT);
    ASSERT_TRUE(SemaphoreAppears(pid));
    host.WriteInput("pressed\n");
    ASSERT_TRUE(host.ReadOutputUntil("first"));
    // Past the return of the first filter, the cancel still waits for the next one.
    EXPECT_TRUE(CancelSignalExists(pid));
    host.WriteInput("go on\n");
    HostResult result = host.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_THAT(result.output, HasSubstr("first\ttrue\nsecond\tfalse\nthird\ttrue\n"));
    EXPECT_THAT(result.errors, EndsWith("\nFilter:FALSE\nFilter:FAIL\n"));
    EXPECT_FALSE(CancelSignalExists(pid));
  }
}

// A script that loops in Lua, and one that filters again and again: there the second
// Ctrl-C meets a running filter, whose reports run as protected chunks of their own. The
// first press is seen taken before the second is sent: in the loop the cancel semaphore
// keeps its count, the filter's cancel shows in its report.
TEST_F(HostTest, SecondCtrlCStopsTheScript) {
  WritePnm(Path("large.pgm"), MakePatternImage(1200, 1000, 1, 11));
  struct Case {
    const char* chunk;
    bool filtering;
  } cases[] = {
      {"print('looping') io.flush() while true do end", false},
      {"local source = assert(LoadBitmap(arg[1]))\n"
       "local default = CallBack\n"
       "function CallBack(text)\n"
       "  if text == 'Filter:FALSE' then io.write('cancelled\\n') io.flush() end\n"
       "  default(text)\n"
       "end\n"
       "print('looping') io.flush() while true do Filter(source, 32) end",
       true},
  };
  for (const Case& c : cases) {
    const char* chunk = c.chunk;
    HostProcess host({WriteFile("script.lua", chunk), Path("large.pgm")});
    ASSERT_TRUE(host.ReadOutputUntil("looping"));
    host.Signal(SIGINT);  // cancels a filter at most
    if (c.filtering) {
      ASSERT_TRUE(host.ReadOutputUntil("cancelled")) << chunk;
    } else {
      ASSERT_TRUE(host.CancelPosted(5000)) << chunk;
    }
    EXPECT_FALSE(host.WaitFor(300)) << chunk;
    host.Signal(SIGINT);
    const long pid = host.Pid();
    ASSERT_TRUE(host.WaitFor(5000)) << chunk;
    HostResult result = host.Wait();
    EXPECT_EQ(result.exit_code, 1) << chunk;
    EXPECT_THAT(result.errors, HasSubstr("interrupted!"));
    EXPECT_FALSE(CancelSignalExists(pid));
  }
}

// The script waits in a call that a stop cannot enter: reading its standard input.
TEST_F(HostTest, ThirdCtrlCEndsTheProgramAndRemovesTheSemaphore) {
  HostProcess host({WriteFile("script.lua", "print('waiting') io.flush() io.read()")});
  ASSERT_TRUE(host.ReadOutputUntil("waiting"));
  const long pid = host.Pid();
  for (int i = 0; i < 2; ++i) {
    host.Signal(SIGINT);
    ASSERT_TRUE(host.CancelPosted(5000)) << "Ctrl-C " << i + 1;  // taken, so none merge
    EXPECT_FALSE(host.WaitFor(0)) << "Ctrl-C " << i + 1;
  }
  host.Signal(SIGINT);
  ASSERT_TRUE(host.WaitFor(5000));
  EXPECT_EQ(host.Wait().signal, SIGINT);
  EXPECT_FALSE(CancelSignalExists(pid));
}

// A Ctrl-C makes the semaphore while the script waits for a line; the script then leaves
// through an error or os.exit, past the host's own end.
TEST_F(HostTest, SemaphoreIsRemovedAfterAnErrorAndAfterOsExit) {
  for (const char* chunk : {"error('stop')", "os.exit(3)"}) {
    HostProcess host({WriteFile("script.lua", std::string("print('started') io.flush() "
                                                          "io.read() ") +
                                                  chunk)});
    ASSERT_TRUE(host.ReadOutputUntil("started"));
    const long pid = host.Pid();
    host.Signal(SIGINT);
    ASSERT_TRUE(SemaphoreAppears(pid)) << chunk;
    host.WriteInput("go on\n");
    HostResult result = host.Wait();
    EXPECT_NE(result.exit_code, 0) << chunk;
    EXPECT_FALSE(CancelSignalExists(pid)) << chunk;
  }
}

// A request to end the process, with or without a Ctrl-C before it, ends it by that signal
// and leaves no semaphore.
TEST_F(HostTest, TermAndHangUpEndTheProgramAndRemoveTheSemaphore) {
  if (EndRequests().empty()) GTEST_SKIP() << "no request to end the process reaches the child";
  const std::string script = WriteFile("script.lua", "print('waiting') io.flush() io.read()");
  for (int signal_number : EndRequests()) {
    for (bool pressed : {true, false}) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + (pressed ? " after Ctrl-C" : ""));
      HostProcess host({script});
      ASSERT_TRUE(host.ReadOutputUntil("waiting"));
      const long pid = host.Pid();
      if (pressed) {
        host.Signal(SIGINT);
        ASSERT_TRUE(SemaphoreAppears(pid));
      }
      host.Signal(signal_number);
      ASSERT_TRUE(host.WaitFor(5000));
      EXPECT_EQ(host.Wait().signal, signal_number);
      EXPECT_FALSE(CancelSignalExists(pid));
    }
  }
}

}  // namespace
}  // namespace zup_test
