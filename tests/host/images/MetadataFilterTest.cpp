// A photo with every kind of metadata through filter.lua and the script functions: what
// comes out holds the same profile, EXIF (upright) and XMP, read back by the libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CodecTestSupport.h"
#include "HostProcess.h"
#include "MetadataSamples.h"
#include "TestFiles.h"

namespace zup_test {
namespace {

using ::testing::HasSubstr;

// gtest builds a new fixture, and so a new temp_, for each test, so no test should count on files
// written by another.
class MetadataFilterTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }
  Bytes Read(const std::string& name) const {
    const std::string text = ReadWholeFile(Path(name));
    return Bytes(text.begin(), text.end());
  }

  TempFolder temp_{"zup-metadata-test-"};
};

// Runs the script once for each output format and once with --strip, then compares the blocks read
// back with freshly made samples, byte for byte.
TEST_F(MetadataFilterTest, FilterScriptKeepsTheProfileAndMetadataUnlessStripped) {
  // A camera's photo, stored on its side (orientation 6), with a thumbnail.
  const Bytes photo = Encode("jpg", MakePatternImage(40, 30, 3, 5), 95, PhotoMetadata(6));
  WriteWholeFile(Path("photo.jpg"), std::string(photo.begin(), photo.end()));
  const std::string script = SourcePath("examples/filter.lua");
  for (const char* output : {"out.jpg", "out.png", "out.webp"}) {
    HostResult result = RunHost({script, Path("photo.jpg"), Path(output), "Gauss5A"});
    // The output is read only after a clean exit; a failure stops the test here and shows the
    // script's own errors.
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    // Drops the four characters of "out.", so "out.webp" gives "webp", the name
    // ReadBackWithLibrary chooses its reader by.
    const std::string format = std::string(output).substr(4);
    const ImageMetadata kept = ReadBackWithLibrary(format, Read(output));
    EXPECT_EQ(kept.icc, MakeIccProfile()) << output;
    // The photo went in with orientation 6. Once the pixels are turned the tag has to say 1, or a
    // viewer would turn them a second time.
    EXPECT_EQ(kept.exif, MakeExif(false, 1, false)) << output;  // upright, no thumbnail
    EXPECT_EQ(kept.xmp, MakeXmp()) << output;
    EXPECT_EQ(kept.iptc, format == "jpg" ? MakeIptc() : "") << output;
  }
  // A TIFF holds the EXIF as tags and directories of its own.
  HostResult tiff = RunHost({script, Path("photo.jpg"), Path("out.tif"), "Gauss5A"});
  ASSERT_EQ(tiff.exit_code, 0) << tiff.errors;
  const ImageMetadata tags = ReadBackWithLibrary("tif", Read("out.tif"));
  EXPECT_EQ(tags.icc, MakeIccProfile());
  EXPECT_EQ(tags.xmp, MakeXmp());
  EXPECT_EQ(tags.iptc, MakeIptc());
  // ReadBackWithLibrary leaves exif empty for a TIFF, so the fields are looked up one by one
  // instead of comparing a block.
  const TiffExifFields fields = ReadTiffExifFields(Read("out.tif"));
  EXPECT_EQ(fields.artist, kArtist);
  EXPECT_EQ(fields.captured, "2026:12:31 23:59:59");
  // Degrees, minutes and seconds.
  EXPECT_EQ(fields.latitude.size(), 3u);

  // The pixels are the engine's filtering of the upright photo.
  const Decoded upright = Decode(photo);
  // The photo is stored 40 wide and 30 high, and orientation 6 means a quarter turn, so a width of
  // 30 shows that Decode has already turned it.
  ASSERT_EQ(upright.image.width, 30u);
  // The PNG is the output to compare because it is lossless; a JPEG's pixels would differ from the
  // reference through compression alone.
  EXPECT_EQ(ReadImage(Path("out.png")).pixels,
            ReferenceFilter(upright.image, CatalogueKernel(36)).pixels);

  HostResult stripped =
      RunHost({script, "--strip", Path("photo.jpg"), Path("bare.jpg"), "Gauss5A"});
  ASSERT_EQ(stripped.exit_code, 0) << stripped.errors;
  const ImageMetadata none = ReadBackWithLibrary("jpg", Read("bare.jpg"));
  // With --strip not one of the four kinds may remain, though the input photo holds them all.
  EXPECT_TRUE(none.icc.empty() && none.exif.empty() && none.xmp.empty() && none.iptc.empty());
}

TEST_F(MetadataFilterTest, LoadBitmapGivesTheBlocksAndSaveBitmapTakesThemOrSaysWhyNot) {
  // Orientation 1 means the photo is already upright, so in the EXIF only the thumbnail is left to
  // change.
  const Bytes photo = Encode("png", MakePatternImage(8, 6, 3, 5), 0, PhotoMetadata(1));
  WriteWholeFile(Path("photo.png"), std::string(photo.begin(), photo.end()));
  // In the raw string \0 reaches Lua as an escape, and Lua makes the zero byte of it. The copy is
  // given EXIF behind the six-byte "Exif" header, while info.exif comes without one. The last two
  // calls stand outside assert because they are meant to fail and print nil and a message.
  WriteWholeFile(Path("script.lua"), R"(
    local bitmap, info = LoadBitmap(arg[1] .. "/photo.png")
    print("kinds", type(info.icc), type(info.exif), type(info.xmp), type(info.iptc), #info.exif)
    assert(SaveBitmap(bitmap, arg[1] .. "/bare.png"))
    local _, bare = LoadBitmap(arg[1] .. "/bare.png")
    print("bare", next(bare))
    assert(SaveBitmap(bitmap, arg[1] .. "/copy.jpg", {xmp = info.xmp, exif = "Exif\0\0" .. info.exif}))
    print("icc", SaveBitmap(bitmap, arg[1] .. "/a.jpg", {icc = 5}))
    print("exif", SaveBitmap(bitmap, arg[1] .. "/b.jpg", {exif = "no TIFF structure"}))
  )");
  HostResult result = RunHost({Path("script.lua"), temp_.Path()});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  // A PNG holds no IPTC; a settled EXIF without its thumbnail.
  EXPECT_THAT(result.output, HasSubstr("kinds\tstring\tstring\tstring\tnil\t" +
                                       std::to_string(MakeExif(false, 1, false).size()) + "\n"));
  // next gives nil for an empty table, so a file saved without metadata loads with an empty info
  // table, not with empty strings.
  EXPECT_THAT(result.output, HasSubstr("bare\tnil\n"));
  // The closing newline pins the whole message; the EXIF check below leaves the end of its message
  // open.
  EXPECT_THAT(result.output,
              HasSubstr("icc\tnil\t" + temp_.Path() + "/a.jpg: icc must be a string\n"));
  EXPECT_THAT(result.output,
              HasSubstr("exif\tnil\t" + temp_.Path() + "/b.jpg: exif must be a TIFF structure"));
  const ImageMetadata copy = ReadBackWithLibrary("jpg", Read("copy.jpg"));
  // ReadJpeg takes off one "Exif" header, so equality also shows that the header passed in by the
  // script was not written twice.
  EXPECT_EQ(copy.exif, MakeExif(false, 1, false));
  EXPECT_EQ(copy.xmp, MakeXmp());
  // The script's table named only xmp and exif, so the profile of the loaded photo must not slip
  // into the copy.
  EXPECT_TRUE(copy.icc.empty());
}

}  // namespace
}  // namespace zup_test
