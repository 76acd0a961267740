/*
 * Changes sample depth row by row: ChangeSampleBits has CopyAtBits fill a fresh picture through
 * ConvertSamples, then takes over its pixel buffer. InterleaveAlpha16 works apart from them, on
 * 16-bit pixels, widening opacity by the same factor of 257.
 */
#include "SampleDepth.h"

#include <cstring>
#include <utility>

#include "FormatCodecs.h"

bool LittleEndianMachine() {
  const uint16_t one = 1;
  uint8_t first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

void ConvertSamples(const uint8_t* from, uint32_t from_bits, uint8_t* to, uint32_t to_bits,
                    size_t count) {
  if (from_bits == to_bits) {
    std::memmove(to, from, count * (to_bits / 8));
    return;
  }
  if (to_bits == 8) {
    // Forwards suits narrowing in place: byte i belongs to a sample already read by the time it is
    // overwritten.
    for (size_t i = 0; i < count; ++i) {
      uint16_t sample = 0;
      std::memcpy(&sample, from + 2 * i, 2);
      to[i] = EightBits(sample);
    }
    return;
  }
  // Backwards, so that a row may be widened where it lies.
  for (size_t i = count; i-- > 0;) {
    // The largest byte gives 255 * 257 = 65535, which just fits; 0x12 becomes 0x1212.
    const auto sample = static_cast<uint16_t>(from[i] * 257);
    std::memcpy(to + 2 * i, &sample, 2);
  }
}

bool CopyAtBits(const Picture& picture, uint32_t bits, Picture* copy, ImageFailure* failure) {
  if (!AllocatePicture(picture.width, picture.height, picture.channels, copy, failure, bits)) {
    return false;
  }
  const size_t samples = size_t{picture.width} * picture.channels;
  for (uint32_t y = 0; y < picture.height; ++y) {
    ConvertSamples(picture.Row(y), picture.bits, copy->Row(y), bits, samples);
  }
  return true;
}

bool ChangeSampleBits(Picture* picture, uint32_t bits, ImageFailure* failure) {
  if (picture->bits == bits) return true;
  Picture changed;
  if (!CopyAtBits(*picture, bits, &changed, failure)) return false;
  // Nothing in the picture changes until the copy has succeeded; bits and stride must then change
  // with the buffer they describe.
  std::swap(picture->pixels, changed.pixels);
  picture->bits = bits;
  picture->stride = changed.stride;
  ReleasePicture(&changed);  // the old pixels
  return true;
}

void InterleaveAlpha16(const uint8_t* pixels, const uint8_t* opacity, uint32_t channels,
                       uint32_t count, uint8_t* out) {
  // With three channels this is 6 bytes, so out advances 8 per pixel.
  const size_t pixel = size_t{channels} * 2;
  for (uint32_t x = 0; x < count; ++x, out += pixel + 2) {
    std::memcpy(out, pixels + x * pixel, pixel);
    const auto alpha = static_cast<uint16_t>(opacity[x] * 257);
    std::memcpy(out + pixel, &alpha, 2);
  }
}
