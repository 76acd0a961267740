// PNM, read and written here: P1 to P6, plain (text) or raw, any maximum value up to 65535.
// Written raw with a maximum of 255: PGM for grey, PPM for colour, PNM as either.
#include <cstdio>
#include <cstring>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr uint32_t kMaxValue = 65535;

struct PnmReader {
  const uint8_t* bytes;
  size_t size;
  size_t position;

  bool AtEnd() const { return position >= size; }
  bool IsSpace(uint8_t c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

  // Skips white space and comments ('#' to the end of the line).
  void SkipSpace() {
    while (!AtEnd()) {
      if (bytes[position] == '#') {
        while (!AtEnd() && bytes[position] != '\n' && bytes[position] != '\r') ++position;
      } else if (IsSpace(bytes[position])) {
        ++position;
      } else {
        return;
      }
    }
  }

  // A decimal number of at most max; digits only, as many as the caller asks (0: any).
  bool Number(uint32_t max, uint32_t* value, ImageFailure* failure, int digits = 0) {
    SkipSpace();
    if (AtEnd()) return Fail(failure, "PNM: the file is truncated");
    uint64_t v = 0;
    int taken = 0;
    while (!AtEnd() && bytes[position] >= '0' && bytes[position] <= '9' && (digits == 0 || taken < digits)) {
      v = v * 10 + (bytes[position++] - '0');
      ++taken;
      if (v > max) return Fail(failure, "PNM: a number is over %u", max);
    }
    if (taken == 0) return Fail(failure, "PNM: a number was expected");
    *value = static_cast<uint32_t>(v);
    return true;
  }
};

bool RecognisePnm(const uint8_t* bytes, size_t size) {
  return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
         std::strchr(" \t\n\r\v\f#", bytes[2]) != nullptr && bytes[2] != '\0';
}

uint8_t Scale(uint32_t value, uint32_t max) {
  return max == 255 ? static_cast<uint8_t>(value) : static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// The raw samples of P5 and P6: one byte each, or two, most significant first.
bool ReadRawSamples(PnmReader* in, uint32_t max, Picture* picture, ImageFailure* failure) {
  uint32_t sample_bytes = max < 256 ? 1 : 2;
  size_t row = 0, all = 0;
  if (!sizes::Multiply<size_t>(size_t{picture->width} * picture->channels, sample_bytes, &row) ||
      !sizes::Multiply<size_t>(row, picture->height, &all) || in->size - in->position < all) {
    return Fail(failure, "PNM: the file is truncated");
  }
  for (uint32_t y = 0; y < picture->height; ++y) {
    const uint8_t* p = in->bytes + in->position + y * row;
    uint8_t* out = picture->Row(y);
    for (size_t i = 0; i < size_t{picture->width} * picture->channels; ++i) {
      uint32_t value = sample_bytes == 1 ? p[i] : Big16(p + 2 * i);
      if (value > max) return Fail(failure, "PNM: a sample is over the maximum %u", max);
      out[i] = Scale(value, max);
    }
  }
  return true;
}

// The text samples of P2 and P3, and of P1 with max 1 (1 is black there).
bool ReadTextSamples(PnmReader* in, uint32_t max, bool bits, Picture* picture, ImageFailure* failure) {
  for (uint32_t y = 0; y < picture->height; ++y) {
    uint8_t* out = picture->Row(y);
    for (size_t i = 0; i < size_t{picture->width} * picture->channels; ++i) {
      uint32_t value = 0;
      if (!in->Number(max, &value, failure, bits ? 1 : 0)) return false;
      out[i] = bits ? (value ? 0 : 255) : Scale(value, max);
    }
  }
  return true;
}

// The packed bits of P4: eight pixels a byte, rows padded to a byte, 1 is black.
bool ReadRawBits(PnmReader* in, Picture* picture, ImageFailure* failure) {
  size_t row = (size_t{picture->width} + 7) / 8, all = 0;
  if (!sizes::Multiply<size_t>(row, picture->height, &all) || in->size - in->position < all) {
    return Fail(failure, "PNM: the file is truncated");
  }
  for (uint32_t y = 0; y < picture->height; ++y) {
    const uint8_t* p = in->bytes + in->position + y * row;
    uint8_t* out = picture->Row(y);
    for (uint32_t x = 0; x < picture->width; ++x) out[x] = (p[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return true;
}

bool DecodePnm(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  PnmReader in{bytes, size, 2};
  char kind = static_cast<char>(bytes[1]);
  bool bits = kind == '1' || kind == '4';
  uint32_t width = 0, height = 0, max = 1;
  if (!in.Number(UINT32_MAX, &width, failure) || !in.Number(UINT32_MAX, &height, failure) ||
      (!bits && !in.Number(kMaxValue, &max, failure))) {
    return false;
  }
  if (max == 0) return Fail(failure, "PNM: the maximum value is 0");
  uint32_t channels = kind == '3' || kind == '6' ? 3 : 1;
  if (!AllocatePicture(width, height, channels, picture, failure)) return false;
  if (kind <= '3') return ReadTextSamples(&in, max, bits, picture, failure);
  // One white-space character ends the header of the raw kinds.
  if (in.AtEnd() || !in.IsSpace(bytes[in.position])) return Fail(failure, "PNM: the file is truncated");
  ++in.position;
  return kind == '4' ? ReadRawBits(&in, picture, failure) : ReadRawSamples(&in, max, picture, failure);
}

bool WriteRaw(const Picture& picture, char kind, EncodedBytes* out, ImageFailure* failure) {
  char header[64];
  int length = std::snprintf(header, sizeof header, "P%c\n%u %u\n255\n", kind, picture.width, picture.height);
  bool ok = out->Write(header, static_cast<size_t>(length));
  ColourRows colour(picture);
  for (uint32_t y = 0; ok && y < picture.height; ++y) {
    const uint8_t* row = kind == '6' ? colour.Row(y) : picture.Row(y);
    ok = row != nullptr && out->Write(row, size_t{picture.width} * (kind == '6' ? 3 : 1));
  }
  return ok ? true : Fail(failure, "not enough memory");
}

bool EncodePgm(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  if (picture.channels != 1) return Fail(failure, "PGM holds grey images only (save colour as PPM)");
  return WriteRaw(picture, '5', out, failure);
}

bool EncodePpm(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  return WriteRaw(picture, '6', out, failure);
}

bool EncodePnm(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  return WriteRaw(picture, picture.channels == 1 ? '5' : '6', out, failure);
}

}  // namespace

// One reader for the three: the file's own header says which kind it is.
const ImageFormat kPnmFormat = {"PNM", "pnm", RecognisePnm, DecodePnm, EncodePnm};
const ImageFormat kPgmFormat = {"PGM", "pgm", nullptr, DecodePnm, EncodePgm, false};
const ImageFormat kPpmFormat = {"PPM", "ppm", nullptr, DecodePnm, EncodePpm};
