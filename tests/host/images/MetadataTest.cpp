// The colour profile and metadata of pictures: the EXIF block settled for upright pixels,
// and every block written by the host and read back by the format's own library, and by the
// host again.
#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "ExifBlock.h"
#include "MetadataSamples.h"
#include "TestFiles.h"

namespace zup_test {
namespace {

using ::testing::HasSubstr;

const uint8_t* Data(const std::string& block) {
  return reinterpret_cast<const uint8_t*>(block.data());
}

std::string Settled(std::string exif) {
  SettleExif(&exif);
  return exif;
}

TEST(MetadataTest, ExifIsSettledToOrientationOneWithoutItsThumbnail) {
  for (bool big : {false, true}) {
    const std::string photo = MakeExif(big, 6, true);
    EXPECT_EQ(ExifOrientation(Data(photo), photo.size()), 6) << big;
    // Everything before the thumbnail's directory stays byte for byte, but the orientation.
    EXPECT_EQ(Settled(photo), MakeExif(big, 1, false)) << big;
    EXPECT_EQ(Settled(MakeExif(big, 3, false)), MakeExif(big, 1, false)) << big;
  }
  // A thumbnail that kept data follows (here the artist's name) is unlinked, its bytes kept.
  std::string middle = MakeExif(false, 8, true);
  const size_t artist_offset = 8 + 2 + 12 + 8;  // the second entry's value
  middle[artist_offset] = static_cast<char>(middle.size());
  middle += std::string(kArtist) + '\0';
  std::string expected = middle;
  expected[8 + 2 + 8] = 1;                   // the orientation
  expected.replace(8 + 2 + 48, 4, 4, '\0');  // the link to the thumbnail
  EXPECT_EQ(Settled(middle), expected);
}

// A damaged block written into a TIFF, whose directories are copied from it, and read back.
void ExpectTiffTakes(const std::string& exif, size_t at) {
  ImageMetadata metadata;
  metadata.exif = exif;
  const Bytes file = Encode("tif", MakePatternImage(2, 2, 1, 1), 0, metadata);
  ASSERT_FALSE(file.empty()) << at;
  EXPECT_TRUE(Decode(file).ok) << at;
}

// Every cut and every single-byte change of a block is read, settled and copied into a TIFF
// within its bytes (AddressSanitizer watches), and a block that is no TIFF structure is left
// as it is.
TEST(MetadataTest, DamagedExifIsReadAndSettledWithinItsBytes) {
  const std::string photo = MakeExif(true, 6, true);
  for (size_t size = 0; size <= photo.size(); ++size) {
    std::string cut(photo, 0, size);
    int orientation = ExifOrientation(Data(cut), cut.size());
    EXPECT_TRUE(orientation == 1 || orientation == 6) << size;
    ExpectTiffTakes(cut, size);
    SettleExif(&cut);
    EXPECT_LE(cut.size(), size);
  }
  for (size_t at = 0; at < photo.size(); ++at) {
    std::string changed = photo;
    changed[at] = static_cast<char>(changed[at] ^ 0xff);
    int orientation = ExifOrientation(Data(changed), changed.size());
    EXPECT_TRUE(orientation >= 1 && orientation <= 8) << at;
    ExpectTiffTakes(changed, at);
    SettleExif(&changed);
  }
  std::string text = "not a TIFF structure";
  SettleExif(&text);
  EXPECT_EQ(text, "not a TIFF structure");
}

struct MetadataFormat {
  const char* format;
  bool holds_iptc;
};

const MetadataFormat kMetadataFormats[] = {{"png", false}, {"jpg", true}, {"webp", false}};

TEST(MetadataTest, EveryBlockIsWrittenAsTheLibraryReadsItAndReadsBack) {
  ImageMetadata photo = PhotoMetadata(1);
  photo.exif = MakeExif(true, 1, false);  // as a settled picture carries it
  for (const MetadataFormat& f : kMetadataFormats) {
    ImageMetadata expected = photo;
    if (!f.holds_iptc) expected.iptc.clear();
    const Bytes file = Encode(f.format, MakePatternImage(9, 7, 3, 2), 0, photo);
    ASSERT_FALSE(file.empty()) << f.format;
    const ImageMetadata library = ReadBackWithLibrary(f.format, file);
    EXPECT_EQ(library.icc, expected.icc) << f.format;
    EXPECT_EQ(library.exif, expected.exif) << f.format;
    EXPECT_EQ(library.xmp, expected.xmp) << f.format;
    EXPECT_EQ(library.iptc, expected.iptc) << f.format;
    const Decoded back = Decode(file);
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.metadata.icc, expected.icc) << f.format;
    EXPECT_EQ(back.metadata.exif, expected.exif) << f.format;
    EXPECT_EQ(back.metadata.xmp, expected.xmp) << f.format;
    EXPECT_EQ(back.metadata.iptc, expected.iptc) << f.format;
    // A picture without metadata is written without any.
    const ImageMetadata none =
        ReadBackWithLibrary(f.format, Encode(f.format, MakePatternImage(9, 7, 3, 2)));
    EXPECT_TRUE(none.icc.empty() && none.exif.empty() && none.xmp.empty() && none.iptc.empty())
        << f.format;
  }
}

// A picture with opacity, which those formats decode on a path of its own, keeps its blocks.
TEST(MetadataTest, PicturesWithOpacityKeepTheirBlocks) {
  ImageMetadata photo = PhotoMetadata(1);
  photo.exif = MakeExif(true, 1, false);
  photo.iptc.clear();
  for (const char* format : {"png", "webp"}) {
    const Bytes file = Encode(format, MakePatternImage(9, 7, 3, 2), 0, photo, nullptr,
                              MakePatternImage(9, 7, 1, 3));
    ASSERT_FALSE(file.empty()) << format;
    const Decoded back = Decode(file);
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_FALSE(back.alpha.pixels.empty()) << format;
    EXPECT_EQ(back.metadata.icc, photo.icc) << format;
    EXPECT_EQ(back.metadata.exif, photo.exif) << format;
    EXPECT_EQ(back.metadata.xmp, photo.xmp) << format;
  }
}

// A TIFF file holds the EXIF's artist as its own tag and its EXIF and GPS directories as its
// own, which libtiff reads; read back, they make an EXIF block that stays the same through
// TIFF and JPEG, in either byte order.
TEST(MetadataTest, TiffHoldsTheExifAsItsOwnTagAndDirectories) {
  for (bool big : {false, true}) {
    ImageMetadata photo = PhotoMetadata(1);
    photo.exif = MakeExif(big, 1, false);
    const Bytes file = Encode("tif", MakePatternImage(9, 7, 3, 2), 0, photo);
    ASSERT_FALSE(file.empty()) << big;
    EXPECT_EQ(file[0], big ? 'M' : 'I');
    const ImageMetadata library = ReadBackWithLibrary("tif", file);
    EXPECT_EQ(library.icc, photo.icc) << big;
    EXPECT_EQ(library.xmp, photo.xmp) << big;
    EXPECT_EQ(library.iptc, photo.iptc) << big;
    const TiffExifFields fields = ReadTiffExifFields(file);
    EXPECT_EQ(fields.artist, kArtist) << big;
    EXPECT_EQ(fields.captured, "2026:12:31 23:59:59") << big;
    EXPECT_EQ(fields.latitude_ref, "N") << big;
    EXPECT_THAT(fields.latitude, ::testing::ElementsAre(51.0, 30.0, 12.34)) << big;

    const Decoded back = Decode(file);
    ASSERT_TRUE(back.ok) << back.message;
    EXPECT_EQ(back.metadata.icc, photo.icc);
    EXPECT_EQ(back.metadata.iptc, photo.iptc);
    const std::string& exif = back.metadata.exif;
    EXPECT_EQ(ExifOrientation(Data(exif), exif.size()), 1);
    for (const char* format : {"tif", "jpg"}) {
      const Decoded again = Decode(Encode(format, MakePatternImage(9, 7, 3, 2), 0, back.metadata));
      EXPECT_EQ(again.metadata.exif, exif) << format << big;
    }
  }
}

// A TIFF whose EXIF directories share their values so often that their copy would outgrow
// the file (the image_tiff fuzz seeds keep it) gives an EXIF block without the copy that did
// not fit, not with its first part, so that the block stays the same through a TIFF.
TEST(MetadataTest, TiffExifThatCannotBeCopiedWholeLeavesNothingBehind) {
  const std::string text =
      ReadWholeFile(std::string(ZUP_TEST_SOURCE_DIR) +
                    "/tests/fuzz/corpus/image_tiff/exif-directories-past-the-limit.tif");
  const Decoded first = Decode(Bytes(text.begin(), text.end()));
  ASSERT_TRUE(first.ok) << first.message;
  ASSERT_FALSE(first.metadata.exif.empty());
  const Decoded again = Decode(Encode("tif", MakePatternImage(1, 1, 1, 1), 0, first.metadata));
  EXPECT_EQ(again.metadata.exif, first.metadata.exif);
}

int AppendGif(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// An application extension of the name: the data in sub-blocks, or (raw) the data as it is
// with the trailer that ends its bytes read as lengths of sub-blocks, as XMP is written.
void PutApplication(GifFileType* gif, const char* name, const std::string& data, bool raw) {
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, name);
  std::string stream = data;
  if (raw) {
    stream += '\x01';
    for (int length = 255; length >= 0; --length) stream += static_cast<char>(length);
  }
  for (size_t at = 0; at < stream.size();) {
    size_t length =
        raw ? static_cast<uint8_t>(stream[at++]) : std::min<size_t>(255, stream.size() - at);
    if (raw && length == 0) break;
    EGifPutExtensionBlock(gif, static_cast<int>(length), stream.data() + at);
    at += length;
  }
  EGifPutExtensionTrailer(gif);
}

// GIF is only read: its profile and XMP, in application extensions, go on to what it is
// written as.
TEST(MetadataTest, GifGivesTheProfileAndXmpOfItsApplicationExtensions) {
  Bytes file;
  int error = 0;
  GifFileType* gif = EGifOpen(&file, AppendGif, &error);
  GifColorType colours[2] = {{0, 0, 0}, {200, 100, 50}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 4, 3, 8, 0, map);
  const std::string profile = MakeIccProfile("RGB ", 600);  // more than two sub-blocks
  PutApplication(gif, "ICCRGBG1012", profile, false);
  PutApplication(gif, "XMP DataXMP", MakeXmp(), true);
  PutApplication(gif, "NETSCAPE2.0", std::string("\x01\x00\x00", 3), false);
  EGifPutImageDesc(gif, 0, 0, 4, 3, false, nullptr);
  GifPixelType line[4] = {0, 1, 1, 0};
  for (int row = 0; row < 3; ++row) EGifPutLine(gif, line, 4);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);

  const Decoded decoded = Decode(file);
  ASSERT_TRUE(decoded.ok) << decoded.message;
  EXPECT_EQ(decoded.metadata.icc, profile);
  EXPECT_EQ(decoded.metadata.xmp, MakeXmp());
  EXPECT_TRUE(decoded.metadata.exif.empty());
  const ImageMetadata png =
      ReadBackWithLibrary("png", Encode("png", decoded.image, 0, decoded.metadata));
  EXPECT_EQ(png.icc, profile);
  EXPECT_EQ(png.xmp, MakeXmp());
}

// libpng reads no profile chunk of less than 92 bytes, which is what a small profile of
// mostly zeros compresses to (the image_png fuzz seeds keep the file that showed it).
TEST(MetadataTest, SmallProfilesComeBackFromPng) {
  for (size_t padding : {size_t{0}, size_t{400}, size_t{4000}}) {
    ImageMetadata metadata;
    metadata.icc = MakeIccProfile("RGB ", padding);
    const Bytes file = Encode("png", MakePatternImage(3, 2, 3, 1), 0, metadata);
    EXPECT_EQ(ReadBackWithLibrary("png", file).icc, metadata.icc) << padding;
  }
}

// Whatever the format, a photo's EXIF orientation turns its pixels on loading, and its EXIF
// then says 1 and has no thumbnail.
TEST(MetadataTest, ExifOrientationTurnsThePixelsAndIsThenOne) {
  const Image stored = MakePatternImage(12, 5, 3, 4);
  for (const MetadataFormat& f : kMetadataFormats) {
    const Decoded upright = Decode(Encode(f.format, stored, 100));
    const Decoded turned = Decode(Encode(f.format, stored, 100, PhotoMetadata(6)));
    ASSERT_TRUE(turned.ok) << turned.message;
    EXPECT_EQ(turned.image.width, 5u) << f.format;
    EXPECT_EQ(turned.image.height, 12u) << f.format;
    // Turned a quarter right: the top row is the stored left column, bottom to top.
    EXPECT_EQ(turned.image.At(0, 0, 0), upright.image.At(0, 4, 0)) << f.format;
    EXPECT_EQ(turned.image.At(4, 0, 0), upright.image.At(0, 0, 0)) << f.format;
    EXPECT_EQ(turned.metadata.exif, MakeExif(false, 1, false)) << f.format;
    EXPECT_EQ(turned.metadata.icc, MakeIccProfile()) << f.format;
  }
}

TEST(MetadataTest, BlocksAFormatCannotHoldFailTheSaveWithTheReason) {
  const Image colour = MakePatternImage(4, 4, 3, 1), grey = MakePatternImage(4, 4, 1, 1);
  struct Case {
    const char* format;
    const Image* image;
    ImageMetadata metadata;
    const char* message;
  } cases[] = {
      {"jpg",
       &colour,
       {"", "", std::string(65505, 'x'), ""},
       "JPEG: the XMP of 65505 bytes is larger"},
      {"jpg",
       &colour,
       {"", std::string("II*\0", 4) + std::string(65524, '\0'), "", ""},
       "JPEG: the EXIF of 65528 bytes"},
      {"png", &colour, {"not a profile at all, far too short", "", "", ""}, "PNG: "},
      {"png", &grey, {MakeIccProfile("RGB "), "", "", ""}, "PNG: "},  // a colour profile on grey
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(Encode(c.format, *c.image, 0, c.metadata, &message).empty()) << c.message;
    EXPECT_THAT(message, HasSubstr(c.message));
  }
  // The largest blocks a JPEG holds are written.
  EXPECT_FALSE(Encode("jpg", colour, 0, {"", "", std::string(65504, 'x'), ""}).empty());
  EXPECT_FALSE(Encode("png", grey, 0, {MakeIccProfile("GRAY"), "", "", ""}).empty());
}

}  // namespace
}  // namespace zup_test
