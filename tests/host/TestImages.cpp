/*
 * Makes repeatable test pictures, stores them as PNM or PNG, reads them back and runs the
 * reference filter on them. Everything passes through Image, whose 8-bit samples lie interleaved
 * in packed rows without padding. Reading tells the two formats apart by content, not by file
 * name, and answers unusable input with an Image without pixels.
 */
#include "TestImages.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zup_test {

// Gradients with some blocks inverted, plus noise from the seed. At width 64, x = 16, y = 0, c = 1
// gives 63 + 60 = 123, and noise of 0 to 15 is added. The state advances once per sample, so
// another loop order gives another picture.
Image MakePatternImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
  Image image{width, height, channels, std::vector<uint8_t>(size_t{width} * height * channels)};
  uint32_t state = seed;
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        uint32_t value = (x * 255 / width + y * 128 / height + c * 60) % 256;
        if ((x / 16 + y / 16) % 3 == 0) value = 255 - value;
        // The top four bits are used because the low bits of such a generator repeat quickly. The
        // sum wraps: 255 plus 3 becomes 2.
        value = (value + (state >> 28)) % 256;
        image.pixels[i++] = static_cast<uint8_t>(value);
      }
    }
  }
  return image;
}

void WritePnm(const std::string& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P%c\n%u %u\n255\n", image.channels == 1 ? '5' : '6', image.width,
               image.height);
  std::fwrite(image.pixels.data(), 1, image.pixels.size(), file);
  std::fclose(file);
}

namespace {

// png.h's simplified interface knows the channel orders by these names.
uint32_t PngFormatOf(uint32_t channels) {
  static const uint32_t kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  // Channels must be 1 to 4, as nothing checks the index.
  return kFormats[channels - 1];
}

// A raw PGM or PPM as WritePnm writes it; an Image with no pixels for anything else.
Image ReadPnm(const std::string& bytes) {
  unsigned width = 0, height = 0, max = 0;
  char kind = 0;
  int header = 0;
  // %n stores the length read so far but doesn't count towards the result, hence 4. For "P6\n64
  // 48\n255\n" header is 12, and the one whitespace byte after 255 puts the pixels at 13.
  if (std::sscanf(bytes.c_str(), "P%c %u %u %u%n", &kind, &width, &height, &max, &header) != 4 ||
      (kind != '5' && kind != '6') || max != 255) {
    return Image{};
  }
  uint32_t channels = kind == '5' ? 1 : 3;
  size_t size = size_t{width} * height * channels, start = static_cast<size_t>(header) + 1;
  // Surplus bytes are ignored, but a 64 by 48 colour file under 13 + 9216 bytes is rejected.
  if (bytes.size() < start + size) return Image{};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + start;
  return Image{width, height, channels, std::vector<uint8_t>(data, data + size)};
}

}  // namespace

void WritePng(const std::string& path, const Image& image) {
  png_image png;
  // libpng expects the struct zeroed, with version set, before its first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PngFormatOf(image.channels);
  png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
}

Image ReadImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A PNG starts with byte 0x89, so a leading P can't be one.
  if (bytes.rfind("P", 0) == 0) return ReadPnm(bytes);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return Image{};
  uint32_t channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format. Neither choice
  // keeps alpha.
  png.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  Image image{png.width, png.height, channels, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return Image{};
  return image;
}

Image ReferenceFilter(const Image& source, const Kernel& kernel) {
  // The copy supplies the dimensions and a separate output buffer, so the filter never reads its
  // own results.
  Image result = source;
  ReferenceFilterRows(kernel,
                      {source.pixels.data(), source.width, source.height,
                       source.width * source.channels, source.channels},
                      result.pixels.data());
  return result;
}

}  // namespace zup_test
