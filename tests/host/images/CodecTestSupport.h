// CodecTestSupport.h - images as the codec tests make, encode, decode and compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestImages.h"
#include "ImageFormats.h"

namespace zup_test {

using Bytes = std::vector<uint8_t>;

// What DecodeImage gave: the image (no pixels on failure) and its reason.
struct Decoded {
  bool ok = false;
  Image image;
  Image alpha;  // its opacity, one channel; no pixels when it has none
  ImageMetadata metadata;
  std::string message;
};

Decoded Decode(const Bytes& bytes);
// The image encoded by the host's encoder of the named format, with the metadata and the
// opacity in alpha (one channel; none when it has no pixels); empty when it failed, with the
// reason in *message when given.
Bytes Encode(const char* format, const Image& image, int quality = 0,
             const ImageMetadata& metadata = ImageMetadata{}, std::string* message = nullptr,
             const Image& alpha = Image{});
// The image widened to colour (each grey sample three times); colour images as they are.
Image AsColour(const Image& image);
// The mean absolute difference of two images of the same size and channels.
double MeanDifference(const Image& a, const Image& b);
// The CRC-32 that PNG chunks end with.
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace zup_test
