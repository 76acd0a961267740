// The image formats on bytes in memory: round trips, damaged files, sizes over the limit,
// and the variants other tools write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CodecTestSupport.h"

namespace zup_test {
namespace {

using ::testing::HasSubstr;

void PutBig(Bytes* bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i)
    (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}

void PutLittle(Bytes* bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the first JPEG marker of the given kind starts, or 0.
size_t FindMarker(const Bytes& bytes, uint8_t kind) {
  // Starts after the two-byte start-of-image marker. This is a plain byte scan that does not
  // follow segment lengths, so the first matching pair wins wherever it stands.
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xff && bytes[i + 1] == kind) return i;
  }
  return 0;
}

// Sets the image width and length tags of a little-endian TIFF's first directory.
void SetTiffSize(Bytes* bytes, uint32_t width, uint32_t height) {
  const uint8_t* b = bytes->data();
  // Bytes 4 to 7 of the TIFF header hold the offset of the first directory.
  uint32_t directory = b[4] | b[5] << 8 | b[6] << 16 | uint32_t{b[7]} << 24;
  uint32_t entries = b[directory] | b[directory + 1] << 8;
  for (uint32_t i = 0; i < entries; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries, each with tag, type, count and
    // value at offsets 0, 2, 4 and 8.
    size_t entry = directory + 2 + 12 * i;
    uint32_t tag = b[entry] | b[entry + 1] << 8;
    if (tag != 256 && tag != 257) continue;
    // The type is rewritten along with the value because 100000 does not fit a 16-bit SHORT.
    PutLittle(bytes, entry + 2, 4, 2);  // LONG
    PutLittle(bytes, entry + 8, tag == 256 ? width : height, 4);
  }
}

// One format as the tests see it: what it writes, how it is damaged, how it claims too much.
struct FormatCase {
  const char* format;
  // When false, the round trip expects a grey image back as three equal channels.
  bool keeps_grey;      // grey comes back grey
  int quality;          // 0 lossless; else the quality of a lossy save
  bool ends_with_mark;  // its last byte is part of an end marker the reader checks
  std::function<void(Bytes*)> damage;
  const char* damage_message;
  std::function<void(Bytes*)> claim_too_much;  // null when the format cannot hold that much
};

const FormatCase kFormats[] = {
    {"png", true, 0, true, [](Bytes* b) { (*b)[b->size() / 2] ^= 0xff; }, "PNG: ",
     [](Bytes* b) {
       PutBig(b, 16, 100000, 4);
       PutBig(b, 20, 100000, 4);
       PutBig(b, 29, Crc32(b->data() + 12, 17), 4);
     }},
    {"jpg", true, 90, true,
     [](Bytes* b) {  // an end-of-image marker in the middle of the data
       (*b)[b->size() / 2] = 0xff;
       (*b)[b->size() / 2 + 1] = 0xd9;
     },
     "JPEG: ",
     [](Bytes* b) {
       size_t frame = FindMarker(*b, 0xc0);
       PutBig(b, frame + 5, 60000, 2);
       PutBig(b, frame + 7, 60000, 2);
     }},
    {"tif", true, 0, false, [](Bytes* b) { (*b)[8 + 20] ^= 0xff; },
     "TIFF: ", [](Bytes* b) { SetTiffSize(b, 100000, 100000); }},
    {"webp", false, 0, false, [](Bytes* b) { (*b)[20] = 0; },
     "WebP: ", nullptr},  // 16383 x 16383 at most
    {"webp", false, 75, false, [](Bytes* b) { (*b)[12] = 'X'; }, "WebP: ", nullptr},
    {"bmp", true, 0, false, [](Bytes* b) { (*b)[28] = 7; },
     "BMP: 7 bits per pixel are not supported",
     [](Bytes* b) {
       PutLittle(b, 18, 100000, 4);
       PutLittle(b, 22, 100000, 4);
     }},
    {"tga", true, 0, false, [](Bytes* b) { (*b)[16] = 7; }, "unknown image format",
     [](Bytes* b) {
       PutLittle(b, 12, 65535, 2);
       PutLittle(b, 14, 65535, 2);
     }},
    {"pnm", true, 0, false, [](Bytes* b) { (*b)[1] = '7'; }, "unknown image format",
     [](Bytes* b) {
       std::string header = "P6\n100000 100000\n255\n";
       b->insert(b->begin(), header.begin(), header.end());
     }},
    {"ppm", false, 0, false, [](Bytes* b) { (*b)[9] = 'x'; }, "PNM: a number was expected",
     nullptr},
};

Image SmoothImage(uint32_t width, uint32_t height, uint32_t channels) {
  Image image{width, height, channels, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        image.pixels.push_back(
            static_cast<uint8_t>(40 + x * 120 / width + y * 60 / height + c * 20));
  return image;
}

std::string Name(const FormatCase& c) {
  return std::string(c.format) + (c.quality ? " lossy" : "");
}

TEST(ImageFormatsTest, EverySavedImageReadsBackWithItsSizeAndPixels) {
  // Odd widths with 1 or 3 channels give odd row lengths, so no row fills a multiple of 4 bytes
  // and the padding is exercised in each case.
  const uint32_t sizes[][2] = {{1, 1}, {7, 3}, {37, 19}, {3, 40}};
  for (const FormatCase& c : kFormats) {
    for (uint32_t channels : {1u, 3u}) {
      for (const auto& size : sizes) {
        // Lossy formats get a smooth picture, as photos are, where their error is small.
        Image image = c.quality ? SmoothImage(size[0], size[1], channels)
                                : MakePatternImage(size[0], size[1], channels, size[0] + channels);
        std::string what = Name(c) + " " + std::to_string(channels) + " channels " +
                           std::to_string(size[0]) + "x" + std::to_string(size[1]);
        // A failed Encode needs no check of its own: its empty result does not decode, and the
        // assertion below stops the test.
        Decoded back = Decode(Encode(c.format, image, c.quality));
        ASSERT_TRUE(back.ok) << what << ": " << back.message;
        Image expected = channels == 1 && !c.keeps_grey ? AsColour(image) : image;
        // Size and channels are asserted first because MeanDifference compares only as far as the
        // shorter image reaches.
        ASSERT_EQ(back.image.width, expected.width) << what;
        ASSERT_EQ(back.image.height, expected.height) << what;
        ASSERT_EQ(back.image.channels, expected.channels) << what;
        if (c.quality == 0) {
          EXPECT_EQ(back.image.pixels, expected.pixels) << what;
        } else {
          EXPECT_LT(MeanDifference(back.image, expected), 12.0) << what;
        }
      }
    }
  }
}

// Opacity is written by the formats that hold it and read back as it was; the others save
// the picture without it.
TEST(ImageFormatsTest, AlphaIsWrittenWhereTheFormatHoldsIt) {
  const struct {
    const char* format;
    bool holds_alpha;
  } formats[] = {{"png", true}, {"tif", true},  {"webp", true}, {"tga", true},
                 {"bmp", true}, {"jpg", false}, {"pnm", false}};
  Image alpha = MakePatternImage(7, 3, 1, 11);
  alpha.pixels[4] = 0;  // the colour under full transparency is kept too
  for (const auto& f : formats) {
    for (uint32_t channels : {1u, 3u}) {
      Image image = MakePatternImage(7, 3, channels, channels);
      std::string message;
      Decoded back = Decode(Encode(f.format, image, 0, ImageMetadata{}, &message, alpha));
      std::string what = std::string(f.format) + " " + std::to_string(channels) + " channels";
      ASSERT_TRUE(back.ok) << what << ": " << message << back.message;
      EXPECT_EQ(back.alpha.pixels, f.holds_alpha ? alpha.pixels : Bytes{}) << what;
      if (f.holds_alpha) {
        // WebP holds no grey, nor does BMP with alpha.
        const bool widened = f.format == std::string("webp") || f.format == std::string("bmp");
        EXPECT_EQ(back.image.pixels, (widened ? AsColour(image) : image).pixels) << what;
      }
    }
  }
}

TEST(ImageFormatsTest, PgmRefusesColourAndQualityShrinksJpeg) {
  EXPECT_TRUE(Encode("pgm", MakePatternImage(5, 5, 3, 1)).empty());
  EXPECT_FALSE(Encode("pgm", MakePatternImage(5, 5, 1, 1)).empty());
  Image photo = MakePatternImage(64, 64, 3, 2);
  EXPECT_LT(Encode("jpg", photo, 20).size(), Encode("jpg", photo, 95).size());
  // Without a quality argument the save is lossless, which for this textured picture must come out
  // larger than quality 20.
  EXPECT_LT(Encode("webp", photo, 20).size(), Encode("webp", photo).size());
}

// A file cut short or damaged never reads as an image with made-up pixels.
TEST(ImageFormatsTest, TruncatedOrDamagedFilesAnswerAReasonAndNoPicture) {
  for (const FormatCase& c : kFormats) {
    for (uint32_t channels : {1u, 3u}) {
      const Bytes whole = Encode(c.format, MakePatternImage(61, 47, channels, 4), c.quality);
      ASSERT_FALSE(whole.empty()) << Name(c);
      std::vector<size_t> cuts = {12, whole.size() / 2, whole.size() * 3 / 4,
                                  whole.size() * 9 / 10};
      if (c.ends_with_mark) cuts.push_back(whole.size() - 1);
      for (size_t cut : cuts) {
        Decoded d = Decode(Bytes(whole.begin(), whole.begin() + cut));
        EXPECT_FALSE(d.ok) << Name(c) << " cut at " << cut << " of " << whole.size();
        EXPECT_FALSE(d.message.empty()) << Name(c);
        EXPECT_THAT(d.message, ::testing::Not(HasSubstr("left behind"))) << Name(c);
      }
      Bytes damaged = whole;
      c.damage(&damaged);
      Decoded d = Decode(damaged);
      EXPECT_FALSE(d.ok) << Name(c) << " damaged";
      EXPECT_THAT(d.message, HasSubstr(c.damage_message)) << Name(c) << " damaged";
    }
  }
}

TEST(ImageFormatsTest, HeadersClaimingMorePixelsThanTheLimitAreRefused) {
  for (const FormatCase& c : kFormats) {
    // Calling an empty std::function would throw, so formats without such a claim are passed over.
    if (!c.claim_too_much) continue;
    Bytes bytes = Encode(c.format, MakePatternImage(16, 16, 3, 5), c.quality);
    c.claim_too_much(&bytes);
    Decoded d = Decode(bytes);
    EXPECT_FALSE(d.ok) << Name(c);
    EXPECT_THAT(d.message, HasSubstr("image too large")) << Name(c);
  }
}

TEST(ImageFormatsTest, UnknownAndEmptyFilesAreRefused) {
  EXPECT_EQ(Decode(Bytes{}).message, "the file is empty");
  std::string text = "just some words\n";
  EXPECT_EQ(Decode(Bytes(text.begin(), text.end())).message, "unknown image format");
}

// --- EXIF orientation --------------------------------------------------------------------

Image Mirror(const Image& in) {  // left to right
  Image out = in;
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x)
      for (uint32_t c = 0; c < in.channels; ++c)
        out.pixels[(size_t{y} * in.width + x) * in.channels + c] = in.At(in.width - 1 - x, y, c);
  return out;
}

Image Flip(const Image& in) {  // top to bottom
  Image out = in;
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x)
      for (uint32_t c = 0; c < in.channels; ++c)
        out.pixels[(size_t{y} * in.width + x) * in.channels + c] = in.At(x, in.height - 1 - y, c);
  return out;
}

// Swaps rows and columns, so 40 x 24 becomes 24 x 40. The copied pixels only give the buffer its
// size; the loops overwrite them all.
Image Transpose(const Image& in) {
  Image out{in.height, in.width, in.channels, in.pixels};
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x)
      for (uint32_t c = 0; c < in.channels; ++c)
        out.pixels[(size_t{y} * out.width + x) * in.channels + c] = in.At(y, x, c);
  return out;
}

// The JPEG with an APP1 segment after its start marker that holds only the orientation.
Bytes WithOrientation(const Bytes& jpeg, uint32_t orientation, bool big_endian) {
  Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
  auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
      exif.push_back(static_cast<uint8_t>(value >> shift));
    }
  };
  exif.push_back(big_endian ? 'M' : 'I');
  exif.push_back(big_endian ? 'M' : 'I');
  put(42, 2), put(8, 4);  // the first directory right after
  put(1, 2);              // one entry:
  put(0x0112, 2), put(3, 2), put(1, 4), put(orientation, 2), put(0, 2);  // Orientation, SHORT
  put(0, 4);                                                             // no next directory
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  Bytes marker = {0xff, 0xe1, static_cast<uint8_t>((exif.size() + 2) >> 8),
                  static_cast<uint8_t>(exif.size() + 2)};
  out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(ImageFormatsTest, JpegExifOrientationIsAppliedOnLoad) {
  const Bytes jpeg = Encode("jpg", MakePatternImage(40, 24, 3, 6));
  // JPEG is lossy, so the turned files are compared with the decoded picture, not the pattern.
  // Orientation then only moves pixels, and equality can be exact.
  const Image stored = Decode(jpeg).image;
  ASSERT_EQ(stored.width, 40u);
  // Indexed by the orientation itself, with entry 0 as filler. For 6, Mirror(Transpose) brings the
  // stored bottom left pixel to the top left, a quarter turn right.
  const Image expected[] = {stored,
                            stored,
                            Mirror(stored),
                            Mirror(Flip(stored)),
                            Flip(stored),
                            Transpose(stored),
                            Mirror(Transpose(stored)),
                            Mirror(Flip(Transpose(stored))),
                            Flip(Transpose(stored))};
  for (uint32_t orientation = 1; orientation <= 8; ++orientation) {
    for (bool big_endian : {false, true}) {
      Decoded turned = Decode(WithOrientation(jpeg, orientation, big_endian));
      ASSERT_TRUE(turned.ok) << turned.message;
      EXPECT_EQ(turned.image.width, expected[orientation].width) << orientation;
      EXPECT_EQ(turned.image.pixels, expected[orientation].pixels) << "orientation " << orientation;
    }
  }
  // A value outside 1 to 8, or a directory that claims more entries than the segment
  // holds, leaves the pixels as stored.
  EXPECT_EQ(Decode(WithOrientation(jpeg, 9, true)).image.pixels, stored.pixels);
  Bytes overlong = WithOrientation(jpeg, 6, false);
  // Skips the start marker (2), the segment's marker and length (4), then the identifier and TIFF
  // header (6 + 8). Little-endian order makes this the low byte, so the directory claims 200
  // entries, or 2400 bytes, where one is present.
  overlong[2 + 4 + 14] = 200;  // the entry count
  EXPECT_EQ(Decode(overlong).image.pixels, stored.pixels);
}

}  // namespace
}  // namespace zup_test
