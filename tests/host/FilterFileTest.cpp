// FilterFile: a file filtered into a file gives the bytes that LoadBitmap, Filter and
// SaveBitmap give, and a failure answers nil and "path: reason" with the output untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "FileFilter.h"
#include "HostProcess.h"
#include "MetadataSamples.h"
#include "TestFiles.h"
#include "TestImages.h"

namespace zup_test {
namespace {

using testing::HasSubstr;

class FilterFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }

  HostResult RunScript(const std::string& chunk, std::vector<std::string> arguments = {}) const {
    WriteWholeFile(Path("script.lua"), chunk);
    arguments.insert(arguments.begin(), Path("script.lua"));
    return RunHost(arguments);
  }

  TempFolder temp_{"zup-filterfile-test-"};
};

// A TIFF in tiles of 16 x 16 pixels, which the last column and row of tiles overhang.
void WriteTiledTiff(const std::string& path, const Image& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               image.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  std::vector<uint8_t> tile(16 * 16 * image.channels);
  for (uint32_t top = 0; top < image.height; top += 16) {
    for (uint32_t left = 0; left < image.width; left += 16) {
      std::fill(tile.begin(), tile.end(), 0);
      for (uint32_t y = top; y < std::min(image.height, top + 16); ++y) {
        const uint32_t count = std::min(image.width - left, 16u) * image.channels;
        std::copy_n(&image.pixels[(size_t{y} * image.width + left) * image.channels], count,
                    &tile[(y - top) * 16 * image.channels]);
      }
      TIFFWriteTile(tif, tile.data(), left, top, 0, 0);
    }
  }
  TIFFClose(tif);
}

// The BMP stored top row first: its rows in the other order, its height negative.
std::string TopRowFirst(const Bytes& bmp) {
  std::string file(bmp.begin(), bmp.end());
  auto word = [&](size_t at) {
    return uint32_t{bmp[at]} | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t{bmp[at + 3]} << 24;
  };
  const uint32_t offset = word(10), height = word(22);
  const size_t row = (file.size() - offset) / height;
  for (uint32_t r = 0; r < height; ++r) {
    file.replace(offset + r * row, row,
                 std::string(bmp.begin() + offset + (height - 1 - r) * row,
                             bmp.begin() + offset + (height - r) * row));
  }
  const uint32_t negative = 0u - height;
  for (int i = 0; i < 4; ++i) file[22 + i] = static_cast<char>(negative >> (8 * i));
  return file;
}

// The TGA (as written here: no ID, no colour map, top row first) stored bottom row first.
std::string BottomRowFirst(const Bytes& tga, uint32_t width, uint32_t height) {
  std::string file(tga.begin(), tga.end());
  const size_t row = size_t{width} * (tga[16] / 8);
  for (uint32_t r = 0; r < height; ++r) {
    file.replace(18 + r * row, row,
                 std::string(tga.begin() + 18 + (height - 1 - r) * row,
                             tga.begin() + 18 + (height - r) * row));
  }
  file[17] = static_cast<char>(file[17] & ~0x20);
  return file;
}

// Each input through a chain both ways, in one run of the host: FilterFile, and the script
// path with the same catalogue numbers. PNM (raw), PNG, JPEG, TIFF (strips and tiles), BMP
// and TGA (plain, or run-length encoded top row first) stream in and out, the rest take the
// whole-image path. The sizes are the awkward ones of the bands and the streamed blocks: one
// row, fewer rows than half the largest kernel, short last bands and blocks, widths of 1, of
// exactly the largest kernel's two borders and one less.
TEST_F(FilterFileTest, GivesTheBytesOfLoadFilterAndSave) {
  struct Size {
    uint32_t width, height, channels;
  };
  const Size kSizes[] = {{40, 1, 3}, {40, 3, 1},    {33, 67, 3},   {1, 20, 3},   {10, 12, 1},
                         {9, 30, 3}, {129, 130, 3}, {40, 4099, 1}, {12, 4500, 3}};
  std::vector<std::string> arguments{temp_.Path()};
  for (const Size& size : kSizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                             std::to_string(size.channels);
    const Image image = MakePatternImage(size.width, size.height, size.channels, 3);
    WritePnm(Path(name + ".pnm"), image);
    WritePng(Path(name + ".png"), image);
    const Bytes jpeg = Encode("jpg", image, 90);
    WriteWholeFile(Path(name + ".jpg"), std::string(jpeg.begin(), jpeg.end()));
    const Bytes tga = Encode("tga", image);
    WriteWholeFile(Path(name + ".tga"), std::string(tga.begin(), tga.end()));
    WriteWholeFile(Path(name + "-bottom.tga"), BottomRowFirst(tga, size.width, size.height));
    const Bytes tiff = Encode("tif", image);
    WriteWholeFile(Path(name + ".tif"), std::string(tiff.begin(), tiff.end()));
    WriteTiledTiff(Path(name + "-tiles.tif"), image);
    const Bytes bmp = Encode("bmp", image);
    WriteWholeFile(Path(name + ".bmp"), std::string(bmp.begin(), bmp.end()));
    WriteWholeFile(Path(name + "-top.bmp"), TopRowFirst(bmp));
    arguments.push_back(name + ".bmp");
    arguments.push_back(name + "-top.bmp");
    arguments.push_back(name + ".tif");
    arguments.push_back(name + "-tiles.tif");
    arguments.push_back(name + ".pnm");
    arguments.push_back(name + ".png");
    arguments.push_back(name + ".jpg");
    arguments.push_back(name + ".tga");
    arguments.push_back(name + "-bottom.tga");
  }
  WriteWholeFile(Path("plain.pgm"), "P2\n4 3\n15\n0 1 2 3\n4 5 6 7\n8 9 10 15\n");
  arguments.push_back("plain.pgm");
  // A grey TGA stored bottom row first, run-length encoded: two packets of two pixels a row.
  const std::string header{0, 0, 8 | 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 8, 0};
  WriteWholeFile(Path("bottom.tga"),
                 header + "\x81\x10\x01\x20\x30" + "\x81\x40\x81\x50" + "\x01\x60\x70\x81\x80");
  arguments.push_back("bottom.tga");
  // Colour-mapped, bottom row first and right to left, after an ID: a map of three 24-bit
  // entries from index 1, and an index 4 past it.
  const std::string mapped_header{1, 1, 1, 1, 0, 3, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x10};
  WriteWholeFile(Path("mapped.tga"), mapped_header + "i" + "\x10\x20\x30\x40\x50\x60\x70\x80\x90" +
                                         "\x01\x02\x03\x03\x04\x02");
  arguments.push_back("mapped.tga");
  const std::string chunk = R"(
    local folder = arg[1]
    local chain = {36, 4, 32, 17}          -- Gauss5A, Sharpen3A, Gauss11, SobelX3
    for i = 2, #arg do
      local input = folder .. "/" .. arg[i]
      for _, ext in ipairs({"png", "pnm", "jpg", "tga", "bmp", "tif"}) do
        local bitmap = assert(LoadBitmap(input))
        for _, number in ipairs(chain) do bitmap = assert(Filter(bitmap, number)) end
        assert(SaveBitmap(bitmap, input .. "-script." .. ext))
        assert(FilterFile(input, input .. "-file." .. ext, {"Gauss5A", 4, "gauss11", 17}))
      end
    end
  )";
  HostResult result = RunScript(chunk, arguments);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  for (size_t i = 1; i < arguments.size(); ++i) {
    for (const char* ext : {".png", ".pnm", ".jpg", ".tga", ".bmp", ".tif"}) {
      const std::string base = Path(arguments[i]);
      EXPECT_EQ(ReadWholeFile(base + "-file" + ext), ReadWholeFile(base + "-script" + ext))
          << arguments[i] << ext;
    }
  }
}

// Images past the whole-image path's limit, with the limit lowered under them, go file to file
// in blocks of rows from TIFF (strips and tiles), BMP (either row order) and TGA (bottom row
// first, read from its end) into TIFF and BMP, with the bytes that the whole-image path
// writes at the usual limit.
TEST_F(FilterFileTest, TiffBmpAndTgaStreamPastThePictureLimit) {
  struct Input {
    std::string name;
    std::string bytes;
  };
  std::vector<Input> inputs;
  for (uint32_t channels : {1u, 3u}) {
    const Image image = MakePatternImage(700, 1703, channels, 4);
    const std::string kind = std::to_string(channels);
    const Bytes tiff = Encode("tif", image), bmp = Encode("bmp", image);
    inputs.push_back({kind + ".tif", std::string(tiff.begin(), tiff.end())});
    inputs.push_back({kind + ".bmp", std::string(bmp.begin(), bmp.end())});
    inputs.push_back({kind + "-top.bmp", TopRowFirst(bmp)});
    inputs.push_back({kind + "-bottom.tga", BottomRowFirst(Encode("tga", image), 700, 1703)});
    WriteTiledTiff(Path(kind + "-tiles.tif"), image);
    inputs.push_back({kind + "-tiles.tif", ReadWholeFile(Path(kind + "-tiles.tif"))});
  }
  for (const Input& input : inputs) {
    WriteWholeFile(Path(input.name), input.bytes);
    Picture picture;
    ImageFailure failure;
    ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(input.bytes.data()),
                            input.bytes.size(), &picture, &failure))
        << failure.text;
    for (const char* ext : {"tif", "bmp"}) {
      EncodedBytes whole;
      ASSERT_TRUE(EncodeImage(*FormatNamed(ext), picture, SaveOptions{}, &whole, &failure));
      const std::string output = Path(input.name + "-out." + ext);
      FileFilterJob job;
      job.output = output.c_str();
      const std::string input_path = Path(input.name);
      job.input = input_path.c_str();
      const char* where = nullptr;
      LimitPictureBytes(1 << 20);
      const bool done = FilterImageFile(job, FileFilterHooks{}, &where, &failure);
      LimitPictureBytes(0);
      ASSERT_TRUE(done) << input.name << " to " << ext << ": " << failure.text;
      EXPECT_EQ(ReadWholeFile(output), std::string(whole.bytes.begin(), whole.bytes.end()))
          << input.name << " to " << ext;
    }
    ReleasePicture(&picture);
  }
}

// A PNG whose EXIF comes after its pixels, where a streamed writer has begun: the job goes
// the whole-image way again.
std::string WithExifAfterThePixels(const Bytes& png, const std::string& exif) {
  std::string file(png.begin(), png.end());
  const size_t end = file.size() - 12;  // IEND
  std::string chunk(4, '\0');
  const uint32_t length = static_cast<uint32_t>(exif.size());
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(length >> (24 - 8 * i));
  chunk += "eXIf" + exif;
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(chunk.data()) + 4, chunk.size() - 4);
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
  return file.insert(end, chunk);
}

// The profile and metadata go file to file as LoadBitmap and SaveBitmap carry them: before
// the pixels (streamed), after them (streamed, then again whole), turned by the EXIF
// orientation (whole), and stripped.
TEST_F(FilterFileTest, KeepsTheMetadataAsLoadBitmapAndSaveBitmapDo) {
  const Image image = MakePatternImage(37, 29, 3, 6);
  const Bytes upright = Encode("png", image, 0, PhotoMetadata(1));
  const Bytes turned = Encode("png", image, 0, PhotoMetadata(6));
  WriteWholeFile(Path("upright.png"), std::string(upright.begin(), upright.end()));
  WriteWholeFile(Path("turned.png"), std::string(turned.begin(), turned.end()));
  WriteWholeFile(Path("late.png"),
                 WithExifAfterThePixels(Encode("png", image), MakeExif(false, 1, true)));
  const std::string chunk = R"(
    for i = 2, #arg do
      local input = arg[1] .. "/" .. arg[i]
      local bitmap, info = assert(LoadBitmap(input))
      bitmap = assert(Filter(assert(Filter(bitmap, 36)), 32))
      assert(SaveBitmap(bitmap, input .. "-script.png", info))
      assert(SaveBitmap(bitmap, input .. "-bare-script.png"))
      assert(FilterFile(input, input .. "-file.png", {36, 32}))
      assert(FilterFile(input, input .. "-bare-file.png", {36, 32}, {strip = true}))
    end
  )";
  HostResult result = RunScript(chunk, {temp_.Path(), "upright.png", "turned.png", "late.png"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  for (const char* name : {"upright.png", "turned.png", "late.png"}) {
    for (const char* kind : {"-", "-bare-"}) {
      const std::string base = Path(name) + kind;
      EXPECT_EQ(ReadWholeFile(base + "file.png"), ReadWholeFile(base + "script.png"))
          << name << kind;
    }
  }
  const std::string kept = ReadWholeFile(Path("upright.png-file.png"));
  EXPECT_EQ(ReadBackWithLibrary("png", Bytes(kept.begin(), kept.end())).xmp, MakeXmp());
}

// Rows wider than libpng's default limit of a million pixels go file to file as the format
// holds them: PGM to PNG and back, the same pixels.
TEST_F(FilterFileTest, StreamsRowsWiderThanAMillionPixels) {
  const Image wide = MakePatternImage(1000003, 2, 1, 9);
  WritePnm(Path("wide.pgm"), wide);
  const std::string chunk = R"(
    assert(FilterFile(arg[1] .. "/wide.pgm", arg[1] .. "/wide.png", {}))
    assert(FilterFile(arg[1] .. "/wide.png", arg[1] .. "/back.pgm", {}))
  )";
  HostResult result = RunScript(chunk, {temp_.Path()});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(ReadWholeFile(Path("back.pgm")), ReadWholeFile(Path("wide.pgm")));
}

// An image's alpha goes through every filter as a grey picture of its own (the default, as
// the colour is filtered) or stays as it was (--alpha keep), and is written where the
// output's format holds alpha.
TEST_F(FilterFileTest, AlphaIsFilteredWithTheKernelsOrKept) {
  const uint32_t w = 23, h = 17;
  const Image rgba = MakePatternImage(w, h, 4, 3);
  Image colour{w, h, 3, {}}, alpha{w, h, 1, {}};
  for (size_t i = 0; i < rgba.pixels.size(); ++i) {
    (i % 4 == 3 ? alpha : colour).pixels.push_back(rgba.pixels[i]);
  }
  WritePng(Path("logo.png"), rgba);
  auto chain = [](const Image& image) {
    return ReferenceFilter(ReferenceFilter(image, CatalogueKernel(36)), CatalogueKernel(17));
  };
  const std::string script = SourcePath("examples/filter.lua");
  const struct {
    const char* output;
    const char* how;  // --alpha's word, or null for the default
  } cases[] = {{"out.png", nullptr}, {"out.tif", "filter"}, {"kept.webp", "keep"}};
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {script, Path("logo.png"), Path(c.output), "Gauss5A",
                                          "SobelX3"};
    if (c.how != nullptr) arguments.insert(arguments.begin() + 1, {"--alpha", c.how});
    HostResult result = RunHost(arguments);
    ASSERT_EQ(result.exit_code, 0) << c.output << ": " << result.errors;
    const std::string file = ReadWholeFile(Path(c.output));
    const Decoded out = Decode(Bytes(file.begin(), file.end()));
    ASSERT_TRUE(out.ok) << c.output << ": " << out.message;
    const bool kept = c.how != nullptr && std::string(c.how) == "keep";
    EXPECT_EQ(out.alpha.pixels, kept ? alpha.pixels : chain(alpha).pixels) << c.output;
    if (!kept) {
      EXPECT_EQ(out.image.pixels, chain(colour).pixels) << c.output;
    }
  }
  // A TGA with opacity, which rows handed on cannot carry: taken whole, it keeps it.
  const Bytes tga = Encode("tga", colour, 0, ImageMetadata{}, nullptr, alpha);
  WriteWholeFile(Path("logo.tga"), std::string(tga.begin(), tga.end()));
  HostResult from_tga = RunHost({script, Path("logo.tga"), Path("tga.png"), "Gauss5A", "SobelX3"});
  ASSERT_EQ(from_tga.exit_code, 0) << from_tga.errors;
  const std::string file = ReadWholeFile(Path("tga.png"));
  EXPECT_EQ(Decode(Bytes(file.begin(), file.end())).alpha.pixels, chain(alpha).pixels);
  HostResult wrong = RunHost({script, "--alpha", "drop", Path("logo.png"), Path("x.png"), "36"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_THAT(wrong.errors, HasSubstr("--alpha takes filter or keep"));
  HostResult bad = RunScript("print(FilterFile(arg[1], arg[2], {36}, {alpha = 'drop'}))",
                             {Path("logo.png"), Path("bad.png")});
  EXPECT_THAT(bad.output,
              HasSubstr("nil\t" + Path("bad.png") + ": alpha must be \"filter\" or \"keep\""));
}

// What Filter cannot take: catalogue entry 0 and a kernel with an offset, written as a table.
TEST_F(FilterFileTest, KernelTablesCarryAnOffsetAndEntryZeroFilters) {
  const Image source = MakePatternImage(30, 21, 3, 5);
  WritePnm(Path("in.ppm"), source);
  const std::string chunk = R"(
    assert(FilterFile(arg[1], arg[2], {{size = 3, weight = 2, add = 60, 1, 2, 0, -1, 5, 3, 0, 0, -2}}))
    assert(FilterFile(arg[1], arg[3], {0}))
  )";
  HostResult result = RunScript(chunk, {Path("in.ppm"), Path("own.png"), Path("zero.png")});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const Image own = ReferenceFilter(source, Kernel{3, 2, 60, {1, 2, 0, -1, 5, 3, 0, 0, -2}});
  EXPECT_EQ(ReadImage(Path("own.png")).pixels, own.pixels);
  EXPECT_EQ(ReadImage(Path("zero.png")).pixels, ReferenceFilter(source, CatalogueKernel(0)).pixels);
}

// Files that cannot be read or written answer nil and the path; an existing output stays
// as it was. A filters list that is not one is the script's mistake: an error.
TEST_F(FilterFileTest, FailuresNameThePathAndLeaveTheOutputAsItWas) {
  WritePnm(Path("in.ppm"), MakePatternImage(20, 20, 3, 1));
  WriteWholeFile(Path("kept.pgm"), "yesterday");
  WriteWholeFile(Path("kept.png"), "yesterday");
  // Files that end in the middle of their rows: the streamed path has begun its save.
  const std::string raw = ReadWholeFile(Path("in.ppm"));
  WriteWholeFile(Path("short.ppm"), raw.substr(0, raw.size() / 2));
  WritePng(Path("whole.png"), MakePatternImage(200, 200, 3, 1));
  const std::string png = ReadWholeFile(Path("whole.png"));
  WriteWholeFile(Path("short.png"), png.substr(0, png.size() / 2));
  // Its rows whole, its end chunk's checksum wrong: the failure comes after the last row.
  std::string bad_end = png;
  bad_end.back() ^= 1;
  WriteWholeFile(Path("bad-end.png"), bad_end);
  // An XMP chunk after the header that claims 1.8 GB: refused before libpng allocates them.
  const char kHugeXmp[] = "\x70\x60\x00\x00iTXtXML:com.adobe.xmp";
  const std::string huge_xmp(kHugeXmp, sizeof kHugeXmp - 1);
  WriteWholeFile(Path("huge-xmp.png"), png.substr(0, 33) + huge_xmp + png.substr(33));
  // A header that claims rows of 2^30 colour pixels: refused before libpng makes row buffers.
  std::string wide = png;
  wide[16] = 0x40;
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(wide.data()) + 12, 17);
  for (int i = 0; i < 4; ++i) wide[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  WriteWholeFile(Path("wide.png"), wide);
  const std::string chunk = R"(
    local folder = arg[1]
    local function show(...) print(select("#", ...), ...) end
    show(FilterFile(folder .. "/missing.ppm", folder .. "/out.png", {36}))
    show(FilterFile(folder .. "/in.ppm", folder .. "/no/out.png", {36}))
    show(FilterFile(folder .. "/in.ppm", folder .. "/kept.pgm", {36}))
    show(FilterFile(folder .. "/in.ppm", folder .. "/out.png", {36}, {quality = 0}))
    show(FilterFile(folder .. "/short.ppm", folder .. "/kept.png", {36}))
    show(FilterFile(folder .. "/short.png", folder .. "/kept.png", {36}))
    show(FilterFile(folder .. "/bad-end.png", folder .. "/kept.png", {36}))
    show(FilterFile(folder .. "/huge-xmp.png", folder .. "/kept.png", {36}))
    show(FilterFile(folder .. "/wide.png", folder .. "/kept.png", {36}))
    for _, filters in ipairs({{"Gaus5A"}, {50}, {{size = 4, 1}}, {{size = 3, 1, 2}}, {true}}) do
      print(pcall(FilterFile, folder .. "/in.ppm", folder .. "/out.png", filters))
    end
  )";
  HostResult result = RunScript(chunk, {temp_.Path()});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string folder = temp_.Path();
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder + "/missing.ppm: "));
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder + "/no/out.png: "));
  EXPECT_THAT(result.output,
              HasSubstr("2\tnil\t" + folder + "/kept.pgm: PGM holds grey images only"));
  EXPECT_THAT(result.output, HasSubstr("out.png: quality must be a whole number"));
  EXPECT_EQ(ReadWholeFile(Path("kept.pgm")), "yesterday");
  EXPECT_THAT(result.output,
              HasSubstr("2\tnil\t" + folder + "/short.ppm: PNM: the file is truncated"));
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder + "/short.png: PNG: "));
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder + "/bad-end.png: PNG: IEND"));
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder +
                                       "/huge-xmp.png: PNG: a metadata chunk (iTXt) of "
                                       "1885339648 bytes, over 64 MiB"));
  // A 32-bit libpng refuses such a header itself, as rows its sizes cannot count.
  EXPECT_THAT(result.output, HasSubstr("2\tnil\t" + folder + "/wide.png: "));
  if (sizeof(size_t) == 8) {
    EXPECT_THAT(result.output, HasSubstr("wide.png: image too large (rows of 1073742024 pixels"));
  }
  EXPECT_EQ(ReadWholeFile(Path("kept.png")), "yesterday");
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".zup-"), std::string::npos);
  }
  EXPECT_THAT(result.output, HasSubstr("filter 1: no catalogue name: 'Gaus5A'"));
  EXPECT_THAT(result.output, HasSubstr("filter 1: no catalogue number (0 to 49)"));
  EXPECT_THAT(result.output, HasSubstr("filter 1: its size must be odd and at least 3"));
  EXPECT_THAT(result.output, HasSubstr("filter 1: it needs 9 coefficients, has 2"));
  EXPECT_THAT(result.output, HasSubstr("filter 1: a catalogue number or name"));
}

// 16-bit TIFF (the whole-image path), PNG and PNM (streamed) keep 16 bits from file to file
// and get the engine's 16-bit samples, the edge kernel's add of 128 in the 16-bit middle;
// through filter.lua for TIFF, as a user runs it. Sizes: one row, fewer rows than half the
// kernel, narrower than its borders, and a few streamed blocks.
TEST_F(FilterFileTest, SixteenBitFilesAreFilteredAtSixteenBits) {
  struct Case {
    const char* ext;
    uint32_t width, height, channels;
  };
  const Case cases[] = {{"tif", 31, 17, 3}, {"tif", 40, 1, 1}, {"tif", 3, 9, 3},
                        {"png", 33, 67, 3}, {"png", 20, 4, 1}, {"ppm", 12, 1100, 3},
                        {"pgm", 64, 70, 1}};
  std::vector<std::string> streamed{temp_.Path()};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "." + c.ext;
    const Image16 image = MakePatternImage16(c.width, c.height, c.channels, c.width);
    WriteImage16(Path(name), image);
    if (std::string(c.ext) == "tif") {
      HostResult result = RunHost({SourcePath("examples/filter.lua"), Path(name),
                                   Path("out-" + name), "Gauss5A", "SobelX3"});
      ASSERT_EQ(result.exit_code, 0) << result.errors;
    } else {
      streamed.push_back(name);
    }
  }
  HostResult result = RunScript(R"(
    for i = 2, #arg do
      local name = arg[1] .. "/" .. arg[i]
      assert(FilterFile(name, arg[1] .. "/out-" .. arg[i], {"Gauss5A", "SobelX3"}))
    end)",
                                streamed);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "." + c.ext;
    const Image16 image = MakePatternImage16(c.width, c.height, c.channels, c.width);
    const Image16 expected =
        ReferenceFilter16(ReferenceFilter16(image, CatalogueKernel(36)), CatalogueKernel(17));
    const Image16 actual = ReadImage16(Path("out-" + name));
    EXPECT_EQ(actual.channels, c.channels) << name;
    EXPECT_EQ(actual.samples, expected.samples) << name;
  }
}

// Where the output is written at 8 bits (a format of 8-bit samples, or bits = 8), a 16-bit
// input is filtered at 8 bits, as LoadBitmap, Filter and SaveBitmap do; an 8-bit input written
// at 16 bits is SaveBitmap's with bits = 16, whole or streamed.
TEST_F(FilterFileTest, EightBitOutputsGetTheScriptsBytes) {
  WriteImage16(Path("in.tif"), MakePatternImage16(29, 23, 3, 4));
  WriteImage16(Path("in.png"), MakePatternImage16(29, 23, 1, 5));
  WritePng(Path("eight.png"), MakePatternImage(29, 23, 3, 6));
  HostResult result = RunScript(R"(
    local folder = arg[1]
    local function both(input, output, options)
      local bitmap = assert(LoadBitmap(folder .. "/" .. input))
      bitmap = assert(Filter(assert(Filter(bitmap, 36)), 17))
      assert(SaveBitmap(bitmap, folder .. "/script-" .. output, options))
      assert(FilterFile(folder .. "/" .. input, folder .. "/file-" .. output, {36, 17}, options))
    end
    both("in.tif", "a.jpg")
    both("in.tif", "b.tif", {bits = 8})
    both("in.png", "c.png", {bits = 8})
    both("in.png", "d.bmp")
    both("eight.png", "e.png", {bits = 16})
    both("eight.png", "f.tif", {bits = 16})
    print(FilterFile(folder .. "/in.png", folder .. "/g.jpg", {36}, {bits = 16}))
  )",
                                {temp_.Path()});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  for (const char* output : {"a.jpg", "b.tif", "c.png", "d.bmp", "e.png", "f.tif"}) {
    const std::string file = ReadWholeFile(Path(std::string("file-") + output));
    EXPECT_FALSE(file.empty()) << output;
    EXPECT_EQ(file, ReadWholeFile(Path(std::string("script-") + output))) << output;
  }
  EXPECT_FALSE(ReadImage16(Path("file-e.png")).samples.empty());
  EXPECT_THAT(result.output, HasSubstr("g.jpg: JPEG files hold 8-bit samples only"));
}

// A batch: every input into the folder under its own name (here with --format's extension),
// the same bytes as one file at a time, a file that fails reported while the others go on,
// and a summary. The own kernel carries an offset.
TEST_F(FilterFileTest, FilterScriptFiltersABatchIntoAFolderPastAFileThatFails) {
  const Image grey = MakePatternImage(31, 17, 1, 2), colour = MakePatternImage(45, 9, 3, 3);
  WritePnm(Path("grey.pgm"), grey);
  WritePnm(Path("colour.ppm"), colour);
  WriteWholeFile(Path("broken.ppm"), "P6\n4 4\n255\nshort");
  std::filesystem::create_directory(Path("out"));
  const std::string own = "3:2:40:1,2,0,-1,5,3,0,0,-2";
  const std::string script = SourcePath("examples/filter.lua");
  HostResult batch =
      RunHost({script, "--format", "png", "--into", Path("out"), "--filter", "Gauss5A", "--filter",
               own, Path("grey.pgm"), Path("broken.ppm"), Path("colour.ppm")});
  EXPECT_EQ(batch.exit_code, 1);
  EXPECT_THAT(batch.errors, HasSubstr("filter.lua: " + Path("broken.ppm") + ": "));
  EXPECT_THAT(batch.errors, HasSubstr("2 of 3 files filtered into " + Path("out") + ", 1 failed"));
  EXPECT_FALSE(std::filesystem::exists(Path("out/broken.png")));

  const Kernel kernel{3, 2, 40, {1, 2, 0, -1, 5, 3, 0, 0, -2}};
  for (const char* name : {"grey", "colour"}) {
    const std::string single = Path(std::string(name) + "-single.png");
    HostResult one = RunHost({script, Path(std::string(name) + (name[0] == 'g' ? ".pgm" : ".ppm")),
                              single, "Gauss5A", own});
    ASSERT_EQ(one.exit_code, 0) << one.errors;
    EXPECT_EQ(ReadWholeFile(Path("out/" + std::string(name) + ".png")), ReadWholeFile(single));
    const Image& source = name[0] == 'g' ? grey : colour;
    EXPECT_EQ(ReadImage(single).pixels,
              ReferenceFilter(ReferenceFilter(source, CatalogueKernel(36)), kernel).pixels);
  }

  HostResult good = RunHost({script, "--into", Path("out"), "--filter", "1", Path("grey.pgm")});
  EXPECT_EQ(good.exit_code, 0) << good.errors;
  EXPECT_THAT(good.errors, HasSubstr("1 of 1 files filtered"));
  EXPECT_TRUE(std::filesystem::exists(Path("out/grey.pgm")));
}

// A Ctrl-C while the file is being filtered stops it: nil and the reason, no output, no
// temporary file. The script's CallBack waits at the first report for the test's press.
TEST_F(FilterFileTest, CtrlCStopsTheJobAndLeavesNoFile) {
  WritePnm(Path("large.pgm"), MakePatternImage(2400, 2000, 1, 4));
  const std::string chunk = R"(
    local waited = false
    function CallBack(text)
      if not waited then
        waited = true
        print("press")
        io.stdout:flush()
        io.read()
      end
    end
    local chain = {}
    for i = 1, 12 do chain[i] = "Gauss11" end
    print("result", FilterFile(arg[1], arg[2], chain))
  )";
  WriteWholeFile(Path("script.lua"), chunk);
  HostProcess host({Path("script.lua"), Path("large.pgm"), Path("out.png")});
  ASSERT_TRUE(host.ReadOutputUntil("press"));
  host.Signal(SIGINT);
  for (int waited = 0; waited < 5000 && !CancelSignalExists(host.Pid()); waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host.WriteInput("pressed\n");
  HostResult result = host.Wait();
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_THAT(result.output, HasSubstr("result\tnil\t"));
  EXPECT_THAT(result.output, HasSubstr(": cancelled"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, testing::UnorderedElementsAre("large.pgm", "script.lua"));
}

}  // namespace
}  // namespace zup_test
