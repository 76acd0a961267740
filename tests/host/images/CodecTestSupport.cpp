/*
 * Takes test images through the host's codecs in memory and measures what comes back. Encode
 * copies tightly packed pixels into a Picture with padded rows and passes it to EncodeImage;
 * Decode runs DecodeImage and packs the rows again, so tests can compare plain pixel vectors.
 * Failures come back as values for the calling test to judge.
 */
#include "CodecTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zup_test {

Decoded Decode(const Bytes& bytes) {
  Picture picture;
  ImageFailure failure;
  Decoded decoded;
  decoded.ok = DecodeImage(bytes.data(), bytes.size(), &picture, &failure);
  decoded.message = failure.text;
  if (!decoded.ok) {
    // A failed DecodeImage must leave pixels null; the truncation test searches the message for
    // this suffix.
    if (picture.pixels != nullptr) decoded.message += " (and a picture was left behind)";
    return decoded;
  }
  Image& image = decoded.image;
  image = Image{picture.width, picture.height, picture.channels, {}};
  // Copied row by row because the stride can exceed the samples: 7 colour pixels fill 21 bytes of
  // a 24-byte row.
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.Row(y);
    image.pixels.insert(image.pixels.end(), row, row + size_t{picture.width} * picture.channels);
  }
  if (picture.alpha != nullptr) {
    decoded.alpha = Image{picture.width, picture.height, 1, {}};
    for (uint32_t y = 0; y < picture.height; ++y) {
      const uint8_t* row = picture.AlphaRow(y);
      decoded.alpha.pixels.insert(decoded.alpha.pixels.end(), row, row + picture.width);
    }
  }
  decoded.metadata = std::move(picture.metadata);
  ReleasePicture(&picture);
  return decoded;
}

Bytes Encode(const char* format, const Image& image, int quality, const ImageMetadata& metadata,
             std::string* message, const Image& alpha) {
  // Rows padded to 4 bytes and the padding filled, as in a bitmap record.
  Picture picture;
  ImageFailure failure;
  if (!AllocatePicture(image.width, image.height, image.channels, &picture, &failure)) return {};
  // An encoder that reads padding as pixels would save 0xa5 samples, and the round trip would no
  // longer match.
  std::memset(picture.pixels, 0xa5, size_t{picture.stride} * picture.height);
  size_t row = size_t{image.width} * image.channels;
  for (uint32_t y = 0; y < image.height; ++y)
    std::memcpy(picture.Row(y), &image.pixels[y * row], row);
  if (!alpha.pixels.empty()) {
    if (!AllocateAlpha(&picture, &failure)) return {};
    std::memset(picture.alpha, 0xa5, size_t{picture.alpha_stride} * picture.height);
    for (uint32_t y = 0; y < image.height; ++y) {
      std::memcpy(picture.AlphaRow(y), &alpha.pixels[size_t{y} * image.width], image.width);
    }
  }
  picture.metadata = metadata;
  EncodedBytes encoded;
  SaveOptions options;
  options.quality = quality;
  // The FormatNamed result is dereferenced unchecked, so format must name a known format.
  bool ok = EncodeImage(*FormatNamed(format), picture, options, &encoded, &failure);
  if (message != nullptr) *message = failure.text;
  ReleasePicture(&picture);
  return ok ? encoded.bytes : Bytes{};
}

Image AsColour(const Image& image) {
  if (image.channels == 3) return image;
  Image colour{image.width, image.height, 3, {}};
  for (uint8_t sample : image.pixels) colour.pixels.insert(colour.pixels.end(), 3, sample);
  return colour;
}

// Stops at the shorter image but divides by a's sample count, so compare sizes first.
double MeanDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    sum += std::abs(a.pixels[i] - b.pixels[i]);
  return a.pixels.empty() ? 0 : sum / a.pixels.size();
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The mask is all ones when the low bit is 1, otherwise zero, so the polynomial is applied
    // without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

}  // namespace zup_test
