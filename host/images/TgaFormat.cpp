// TGA, read and written here: colour-mapped, true-colour and grey, plain or run-length
// encoded, in any corner order. Written plain, top row first, as 24-bit colour or 8-bit grey.
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr size_t kHeader = 18;
constexpr uint32_t kMaxSide = 65535;
constexpr uint8_t kTopFirst = 0x20, kRightFirst = 0x10;

enum TgaType : uint8_t { kMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8 };

struct TgaLayout {
  uint32_t width, height;
  uint8_t type;          // without the run-length bit
  bool run_length;
  uint32_t pixel_bytes;  // stored bytes per pixel (or per index)
  uint32_t depth;        // stored bits per pixel
  const uint8_t* map;    // colour map of a mapped image
  uint32_t map_first, map_entries, map_bytes;
  uint8_t descriptor;
};

bool DepthFits(uint8_t type, uint32_t depth) {
  if (type == kMapped) return depth == 8 || depth == 16;
  if (type == kGrey) return depth == 8 || depth == 16;  // 16: grey and alpha
  return depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

bool RecogniseTga(const uint8_t* b, size_t size) {
  if (size < kHeader || b[1] > 1) return false;
  uint8_t type = b[2] & ~kRunLength;
  if ((b[2] & ~(kRunLength | 3)) != 0 || type < kMapped || type > kGrey) return false;
  if ((type == kMapped) != (b[1] == 1) || (b[17] & 0xc0) != 0) return false;
  return Little16(b + 12) > 0 && Little16(b + 14) > 0 && DepthFits(type, b[16]);
}

// Red, green, blue of a 15- or 16-bit true-colour value (1-5-5-5, little-endian).
void FiveBits(uint32_t value, uint8_t* out) {
  for (int c = 0; c < 3; ++c) {
    uint32_t v = (value >> (10 - 5 * c)) & 31;
    out[c] = static_cast<uint8_t>((v * 255 + 15) / 31);
  }
}

void TrueColour(const uint8_t* p, uint32_t bytes, uint8_t* out) {
  if (bytes == 2) {
    FiveBits(Little16(p), out);
    return;
  }
  out[0] = p[2], out[1] = p[1], out[2] = p[0];
}

// The alpha of a stored colour of bytes (a pixel or a map entry): the fourth byte of 32
// bits, the top bit of 16, the second byte of 16-bit grey.
uint8_t AlphaOf(const uint8_t* p, uint32_t bytes, bool grey) {
  if (bytes == 4 || grey) return p[bytes - 1];
  return (Little16(p) & 0x8000) ? 255 : 0;
}

// Whether the pixels carry alpha: the header gives them attribute bits, and the stored
// colours have room for them.
bool HasAlpha(const TgaLayout& t) {
  uint32_t bytes = t.type == kMapped ? t.map_bytes : t.pixel_bytes;
  return (t.descriptor & 0x0f) != 0 && (bytes == 4 || bytes == 2);
}

// One stored pixel as the picture's grey or red, green, blue, and its opacity when the
// picture has it.
void ConvertPixel(const TgaLayout& t, const uint8_t* p, uint8_t* out, uint8_t* opacity) {
  if (t.type == kGrey) {
    out[0] = p[0];
    if (opacity != nullptr) *opacity = AlphaOf(p, t.pixel_bytes, true);
    return;
  }
  if (t.type == kTrueColour) {
    TrueColour(p, t.pixel_bytes, out);
    if (opacity != nullptr) *opacity = AlphaOf(p, t.pixel_bytes, false);
    return;
  }
  uint32_t index = t.pixel_bytes == 2 ? Little16(p) : p[0];
  if (index < t.map_first || index - t.map_first >= t.map_entries) {
    std::memset(out, 0, 3);  // an index outside the map reads as opaque black
    if (opacity != nullptr) *opacity = 255;
    return;
  }
  const uint8_t* entry = t.map + size_t{index - t.map_first} * t.map_bytes;
  TrueColour(entry, t.map_bytes, out);
  if (opacity != nullptr) *opacity = AlphaOf(entry, t.map_bytes, false);
}

bool ReadLayout(const uint8_t* b, size_t size, TgaLayout* t, size_t* position, ImageFailure* failure) {
  t->width = Little16(b + 12);
  t->height = Little16(b + 14);
  t->type = b[2] & ~kRunLength;
  t->run_length = (b[2] & kRunLength) != 0;
  t->depth = b[16];
  t->pixel_bytes = (t->depth + 7) / 8;
  t->descriptor = b[17];
  t->map = nullptr;
  t->map_first = Little16(b + 3);
  t->map_entries = Little16(b + 5);
  t->map_bytes = (b[7] + 7u) / 8;
  *position = kHeader + b[0];
  if (b[1] == 1) {
    if (t->type == kMapped && b[7] != 15 && b[7] != 16 && b[7] != 24 && b[7] != 32) {
      return Fail(failure, "TGA: %u-bit colour map entries are not supported", b[7]);
    }
    size_t map_size = size_t{t->map_entries} * t->map_bytes;
    if (*position > size || size - *position < map_size) return Fail(failure, "TGA: the file is truncated");
    t->map = b + *position;
    *position += map_size;
  }
  if (*position > size) return Fail(failure, "TGA: the file is truncated");
  return true;
}

bool DecodeTga(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  TgaLayout t;
  size_t position = 0;
  if (!ReadLayout(bytes, size, &t, &position, failure)) return false;
  uint32_t channels = t.type == kGrey ? 1 : 3;
  if (!AllocatePicture(t.width, t.height, channels, picture, failure) ||
      (HasAlpha(t) && !AllocateAlpha(picture, failure))) {
    return false;
  }
  uint64_t count = uint64_t{t.width} * t.height;
  uint32_t left_in_packet = 0;
  bool repeat = false;
  const uint8_t* pixel = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    if (!t.run_length || left_in_packet == 0) {
      if (t.run_length) {
        if (position >= size) return Fail(failure, "TGA: the file is truncated");
        uint8_t packet = bytes[position++];
        repeat = (packet & 0x80) != 0;
        left_in_packet = (packet & 0x7f) + 1u;
      }
      pixel = nullptr;
    }
    if (pixel == nullptr || !repeat) {
      if (size - position < t.pixel_bytes) return Fail(failure, "TGA: the file is truncated");
      pixel = bytes + position;
      position += t.pixel_bytes;
    }
    if (t.run_length) --left_in_packet;
    uint32_t row = static_cast<uint32_t>(i / t.width), column = static_cast<uint32_t>(i % t.width);
    uint32_t y = (t.descriptor & kTopFirst) ? row : t.height - 1 - row;
    uint32_t x = (t.descriptor & kRightFirst) ? t.width - 1 - column : column;
    uint8_t* opacity = picture->alpha != nullptr ? picture->AlphaRow(y) + x : nullptr;
    ConvertPixel(t, pixel, picture->Row(y) + size_t{x} * channels, opacity);
  }
  return true;
}

bool EncodeTga(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  if (picture.width > kMaxSide || picture.height > kMaxSide) {
    return Fail(failure, "TGA holds at most %u x %u pixels", kMaxSide, kMaxSide);
  }
  bool grey = picture.channels == 1, alpha = picture.alpha != nullptr;
  // With opacity: 16-bit grey (grey, alpha) or 32-bit colour, 8 attribute bits.
  uint32_t pixel_bytes = picture.channels + (alpha ? 1 : 0);
  uint8_t header[kHeader] = {};
  header[2] = grey ? kGrey : kTrueColour;
  header[12] = static_cast<uint8_t>(picture.width), header[13] = static_cast<uint8_t>(picture.width >> 8);
  header[14] = static_cast<uint8_t>(picture.height), header[15] = static_cast<uint8_t>(picture.height >> 8);
  header[16] = static_cast<uint8_t>(pixel_bytes * 8);
  header[17] = kTopFirst | (alpha ? 8 : 0);
  bool ok = out->Write(header, kHeader);
  size_t used = size_t{picture.width} * pixel_bytes;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[used]);
  ok = ok && row != nullptr;
  for (uint32_t y = 0; ok && y < picture.height; ++y) {
    if (alpha) {
      InterleaveAlpha(picture, y, row.get());
    } else {
      std::memcpy(row.get(), picture.Row(y), used);
    }
    for (uint32_t x = 0; !grey && x < picture.width; ++x) std::swap(row[pixel_bytes * x], row[pixel_bytes * x + 2]);
    ok = out->Write(row.get(), used);
  }
  // The footer of the format's second edition, without extension or developer areas.
  static const char kFooter[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
  ok = ok && out->Write(kFooter, sizeof kFooter);
  return ok ? true : Fail(failure, "not enough memory");
}

}  // namespace

const ImageFormat kTgaFormat = {"TGA", "tga", RecogniseTga, DecodeTga, EncodeTga};
