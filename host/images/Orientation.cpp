// The orientation of a picture: a JPEG's EXIF value, read from its APP1 segment, and the
// turning of the pixels by it (or by a TIFF's orientation tag, which has the same values).
#include <cstring>

#include "FormatCodecs.h"

namespace {

constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kShortType = 3;

// Where the stored pixel of the turned picture's (x, y) is, for a stored width x height.
struct SourceOf {
  int orientation;
  uint32_t width, height;

  void At(uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) const {
    switch (orientation) {
      case 2: *sx = width - 1 - x; *sy = y; return;                 // mirrored
      case 3: *sx = width - 1 - x; *sy = height - 1 - y; return;    // upside down
      case 4: *sx = x; *sy = height - 1 - y; return;                // mirrored upside down
      case 5: *sx = y; *sy = x; return;                             // transposed
      case 6: *sx = y; *sy = height - 1 - x; return;                // turned a quarter right
      case 7: *sx = width - 1 - y; *sy = height - 1 - x; return;    // transversed
      case 8: *sx = width - 1 - y; *sy = x; return;                 // turned a quarter left
      default: *sx = x; *sy = y; return;
    }
  }
};

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
  // "Exif\0\0", then a TIFF block: byte order, 42, the offset of the first directory.
  if (!StartsWith(data, size, "Exif\0\0", 6)) return 1;
  const uint8_t* tiff = data + 6;
  size_t room = size - 6;
  if (room < 8) return 1;
  bool big = StartsWith(tiff, room, "MM\0*", 4);
  if (!big && !StartsWith(tiff, room, "II*\0", 4)) return 1;
  auto read16 = [big](const uint8_t* p) { return big ? Big16(p) : Little16(p); };
  auto read32 = [big](const uint8_t* p) { return big ? Big32(p) : Little32(p); };
  uint32_t directory = read32(tiff + 4);
  if (directory > room || room - directory < 2) return 1;
  uint32_t entries = read16(tiff + directory);
  if ((room - directory - 2) / 12 < entries) return 1;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = tiff + directory + 2 + size_t{i} * 12;
    if (read16(entry) != kOrientationTag) continue;
    if (read16(entry + 2) != kShortType || read32(entry + 4) != 1) return 1;
    uint32_t orientation = read16(entry + 8);
    return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
  }
  return 1;
}

bool ApplyOrientation(int orientation, Picture* picture, ImageFailure* failure) {
  if (orientation < 2 || orientation > 8) return true;
  bool turned = orientation >= 5;
  Picture result;
  if (!AllocatePicture(turned ? picture->height : picture->width,
                       turned ? picture->width : picture->height, picture->channels, &result,
                       failure)) {
    return false;
  }
  SourceOf source{orientation, picture->width, picture->height};
  uint32_t channels = picture->channels;
  for (uint32_t y = 0; y < result.height; ++y) {
    uint8_t* out = result.Row(y);
    for (uint32_t x = 0; x < result.width; ++x, out += channels) {
      uint32_t sx = 0, sy = 0;
      source.At(x, y, &sx, &sy);
      std::memcpy(out, picture->Row(sy) + size_t{sx} * channels, channels);
    }
  }
  ReleasePicture(picture);
  *picture = result;
  return true;
}
