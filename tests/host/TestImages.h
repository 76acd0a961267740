// TestImages.h - image files for the host tests and their filtered reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceFilter.h"

namespace zup_test {

// Pixels without row padding, row 0 at the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 grey, 3 colour
  std::vector<uint8_t> pixels;

  uint8_t At(uint32_t x, uint32_t y, uint32_t channel) const {
    return pixels[(size_t{y} * width + x) * channels + channel];
  }
};

// Smooth gradients with hard-edged blocks and some pseudo-random texture.
Image MakePatternImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed);

// Writes a binary PGM (grey) or PPM (colour).
void WritePnm(const std::string& path, const Image& image);
// Writes a PNG with the given channels (1 to 4), for the grey+alpha and RGBA cases.
void WritePng(const std::string& path, const Image& image);
// Reads a PNG (through libpng, apart from the host's own code) or a raw PGM/PPM as WritePnm
// writes them; an Image with no pixels when it cannot.
Image ReadImage(const std::string& path);

// The filtered image, as ReferenceFilter.h computes it.
Image ReferenceFilter(const Image& source, const Kernel& kernel);

// 16-bit samples without row padding; channels counts an alpha sample after each pixel.
struct Image16 {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 grey, 3 colour; 2 and 4 with alpha
  std::vector<uint16_t> samples;
};

// Samples over the whole range whose high byte and rounded 8-bit value differ, so that
// truncation and byte order show.
Image16 MakePatternImage16(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed);
// Writes a 16-bit TIFF (Deflate, through libtiff), PNG (through libpng) or raw PGM/PPM with a
// maximum of 65535, by path's extension (".tif", ".png", ".pgm" or ".ppm").
void WriteImage16(const std::string& path, const Image16& image);
// Reads a file of 16-bit samples as WriteImage16 writes them, through the libraries; no
// samples for anything else, an 8-bit file included.
Image16 ReadImage16(const std::string& path);
// The filtered image at 16 bits, as ReferenceFilter.h computes it (no alpha).
Image16 ReferenceFilter16(const Image16& source, const Kernel& kernel);
// Each sample rounded to 8 bits.
Image EightBitImage(const Image16& image);

}  // namespace zup_test
