// 16-bit pictures: kept by the readers of PNG, TIFF and PNM when asked, written at 16 bits by
// their writers and read back so by the libraries, and rounded to 8 bits everywhere else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FormatCodecs.h"
#include "ImageFormats.h"
#include "TestFiles.h"
#include "TestImages.h"

namespace zup_test {
namespace {

// A 16-bit picture of image's samples (an alpha sample after each pixel going to the 8-bit
// opacity plane, rounded); released by the caller.
Picture PictureOf(const Image16& image, uint32_t bits = 16) {
  const bool alpha = image.channels % 2 == 0;
  const uint32_t channels = alpha ? image.channels - 1 : image.channels;
  Picture picture;
  ImageFailure failure;
  EXPECT_TRUE(AllocatePicture(image.width, image.height, channels, &picture, &failure, bits));
  if (alpha) {
    EXPECT_TRUE(AllocateAlpha(&picture, &failure));
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint16_t* pixel = &image.samples[(size_t{y} * image.width + x) * image.channels];
      for (uint32_t c = 0; c < channels; ++c) {
        if (bits == 16) {
          std::memcpy(picture.Row(y) + (size_t{x} * channels + c) * 2, &pixel[c], 2);
        } else {
          picture.Row(y)[size_t{x} * channels + c] = EightBits(pixel[c]);
        }
      }
      if (alpha) picture.AlphaRow(y)[x] = EightBits(pixel[channels]);
    }
  }
  return picture;
}

// The picture's samples as an image, its opacity after each pixel widened to 16 bits.
Image16 SamplesOf(const Picture& picture) {
  const uint32_t extra = picture.alpha != nullptr ? 1 : 0;
  Image16 image{picture.width, picture.height, picture.channels + extra, {}};
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      for (uint32_t c = 0; c < picture.channels; ++c) {
        uint16_t sample = 0;
        std::memcpy(&sample, picture.Row(y) + (size_t{x} * picture.channels + c) * 2, 2);
        image.samples.push_back(sample);
      }
      if (extra) image.samples.push_back(static_cast<uint16_t>(picture.AlphaRow(y)[x] * 257));
    }
  }
  return image;
}

// The image with its alpha samples as an 8-bit plane keeps them: rounded, widened back.
Image16 WithAlphaAsKept(Image16 image) {
  if (image.channels % 2 != 0) return image;
  for (size_t i = image.channels - 1; i < image.samples.size(); i += image.channels) {
    image.samples[i] = static_cast<uint16_t>(EightBits(image.samples[i]) * 257);
  }
  return image;
}

class SampleDepthTest : public testing::Test {
 protected:
  // The picture encoded as format into a file of the temporary folder; its path.
  std::string Save(const char* format, const Picture& picture, const SaveOptions& options,
                   std::string* message = nullptr) {
    EncodedBytes encoded;
    ImageFailure failure;
    const bool ok = EncodeImage(*FormatNamed(format), picture, options, &encoded, &failure);
    if (message != nullptr) *message = failure.text;
    if (!ok) return "";
    const std::string path = temp_.File(std::string("out.") + format);
    WriteWholeFile(path, std::string(encoded.bytes.begin(), encoded.bytes.end()));
    return path;
  }

  TempFolder temp_{"zup-depth-test-"};
};

// Each writer that holds 16 bits writes the samples as they are, the libraries read them
// back so, and the host's reader keeps them when asked and rounds them when not.
TEST_F(SampleDepthTest, SixteenBitFilesRoundTrip) {
  struct Case {
    const char* format;
    uint32_t channels;  // with alpha: 2 or 4
  };
  const Case cases[] = {{"png", 1}, {"png", 3}, {"png", 4}, {"tif", 1}, {"tif", 3},
                        {"tif", 2}, {"pgm", 1}, {"ppm", 3}, {"pnm", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + ", " + std::to_string(c.channels) + " channels");
    const Image16 image = MakePatternImage16(37, 5, c.channels, c.channels);
    Picture picture = PictureOf(image);
    const std::string path = Save(c.format, picture, SaveOptions{});
    ReleasePicture(&picture);
    ASSERT_FALSE(path.empty());
    const Image16 expected = WithAlphaAsKept(image);
    const Image16 read = ReadImage16(path);
    EXPECT_EQ(read.channels, c.channels);
    EXPECT_EQ(read.samples, expected.samples);

    const std::string bytes = ReadWholeFile(path);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    Picture kept, rounded;
    ImageFailure failure;
    ASSERT_TRUE(DecodeImage(data, bytes.size(), &kept, &failure, true)) << failure.text;
    EXPECT_EQ(kept.bits, 16u);
    EXPECT_EQ(SamplesOf(kept).samples, expected.samples);
    ASSERT_TRUE(DecodeImage(data, bytes.size(), &rounded, &failure)) << failure.text;
    EXPECT_EQ(rounded.bits, 8u);
    const Image eight = EightBitImage(image);
    const uint32_t channels = rounded.channels;
    for (uint32_t i = 0; i < image.width; ++i) {
      EXPECT_EQ(rounded.Row(4)[i * channels], eight.At(i, 4, 0)) << i;
    }
    ReleasePicture(&kept);
    ReleasePicture(&rounded);
  }
}

// options.bits: 8-bit pictures widened to 16 (each byte repeated), 16-bit ones rounded to 8,
// and formats of 8-bit samples refused 16 or given the picture rounded.
TEST_F(SampleDepthTest, WrittenDepthFollowsTheOptions) {
  const Image16 image = MakePatternImage16(9, 4, 3, 7);
  Picture eight = PictureOf(image, 8);
  Picture sixteen = PictureOf(image);
  SaveOptions wide;
  wide.bits = 16;
  Image16 widened = ReadImage16(Save("png", eight, wide));
  for (size_t i = 0; i < image.samples.size(); ++i) {
    ASSERT_EQ(widened.samples.at(i), EightBits(image.samples[i]) * 257) << i;
  }
  SaveOptions narrow;
  narrow.bits = 8;
  const std::string path = Save("tif", sixteen, narrow);
  EXPECT_TRUE(ReadImage16(path).samples.empty());  // an 8-bit file
  const std::string bytes = ReadWholeFile(path);
  Picture back;
  ImageFailure failure;
  ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back,
                          &failure, true));
  EXPECT_EQ(back.bits, 8u);
  EXPECT_EQ(back.Row(3)[5], eight.Row(3)[5]);
  ReleasePicture(&back);

  std::string message;
  EXPECT_TRUE(Save("jpg", sixteen, wide, &message).empty());
  EXPECT_EQ(message, "JPEG files hold 8-bit samples only");
  const std::string bmp = ReadWholeFile(Save("bmp", sixteen, SaveOptions{}));
  ASSERT_TRUE(
      DecodeImage(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), &back, &failure, true));
  EXPECT_EQ(back.bits, 8u);
  EXPECT_EQ(std::memcmp(back.Row(2), eight.Row(2), 27), 0);
  ReleasePicture(&back);
  ReleasePicture(&eight);
  ReleasePicture(&sixteen);
}

// PNM maxima between 256 and 65535 are scaled to the 16-bit range, text samples too.
TEST_F(SampleDepthTest, PnmMaximaScaleToSixteenBits) {
  const std::string raw = std::string("P5\n3 1\n1000\n") + '\x00' + '\x00' + '\x01' + '\xF4' +
                          '\x03' + '\xE8';  // 0, 500, 1000
  const std::string text = "P2\n3 1\n1000\n0 500 1000\n";
  for (const std::string& file : {raw, text}) {
    Picture picture;
    ImageFailure failure;
    ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &picture,
                            &failure, true))
        << failure.text;
    EXPECT_EQ(SamplesOf(picture).samples, (std::vector<uint16_t>{0, 32768, 65535}));
    ReleasePicture(&picture);
  }
}

// Turning a 16-bit picture moves whole samples.
TEST_F(SampleDepthTest, OrientationTurnsSixteenBitPixels) {
  Image16 image{2, 3, 3, {}};
  for (uint16_t i = 0; i < 18; ++i) image.samples.push_back(static_cast<uint16_t>(i * 3001 + 7));
  Picture picture = PictureOf(image);
  ImageFailure failure;
  ASSERT_TRUE(ApplyOrientation(6, &picture, &failure));  // a quarter turn to the right
  ASSERT_EQ(picture.width, 3u);
  ASSERT_EQ(picture.bits, 16u);
  const Image16 turned = SamplesOf(picture);
  // Turned (x, y) is stored (y, height - 1 - x).
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(turned.samples[(y * 3 + x) * 3 + c], image.samples[((2 - x) * 2 + y) * 3 + c]);
      }
    }
  }
  ReleasePicture(&picture);
}

// A save that strips the metadata, or changes the depth, still writes the opacity.
TEST_F(SampleDepthTest, StrippedOrNarrowedSavesKeepTheOpacity) {
  const Image16 image = MakePatternImage16(6, 3, 4, 2);
  Picture picture = PictureOf(image);
  picture.metadata.xmp = "<x:xmpmeta/>";
  SaveOptions strip, narrow;
  strip.strip = true;
  narrow.bits = 8;
  for (const SaveOptions& options : {strip, narrow}) {
    const std::string bytes = ReadWholeFile(Save("png", picture, options));
    Picture back;
    ImageFailure failure;
    ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back,
                            &failure, true));
    ASSERT_NE(back.alpha, nullptr);
    EXPECT_EQ(back.AlphaRow(2)[5], picture.AlphaRow(2)[5]);
    EXPECT_EQ(back.metadata.xmp.empty(), options.strip);
    ReleasePicture(&back);
  }
  ReleasePicture(&picture);
}

}  // namespace
}  // namespace zup_test
