#include "TestImages.h"

#include <cstdio>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace zup_test {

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

void WritePng(const std::string& path, const Image& image) {
  stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height),
                 static_cast<int>(image.channels), image.pixels.data(),
                 static_cast<int>(image.width * image.channels));
}

Image ReadImage(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 0);
  if (pixels == nullptr) return Image{};
  Image image{static_cast<uint32_t>(width), static_cast<uint32_t>(height),
              static_cast<uint32_t>(channels),
              std::vector<uint8_t>(pixels, pixels + size_t(width) * height * channels)};
  stbi_image_free(pixels);
  return image;
}

Image ReferenceFilter(const Image& source, const Kernel& kernel) {
  Image result = source;
  ReferenceFilterRows(kernel,
                      {source.pixels.data(), source.width, source.height,
                       source.width * source.channels, source.channels},
                      result.pixels.data());
  return result;
}

}  // namespace zup_test
