// The turning of a picture's pixels by its orientation: its EXIF value or a TIFF's
// orientation tag, which has the same values.
#include <cstring>
#include <utility>

#include "FormatCodecs.h"

namespace {

// Where the stored pixel of the turned picture's (x, y) is, for a stored width x height.
struct SourceOf {
  int orientation;
  uint32_t width, height;

  void At(uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) const {
    // One line a turn, as the table it is.
    // clang-format off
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
    // clang-format on
  }
};

// Fills turned (sized already) with the pixels of stored, pixel bytes each, as turned.
void TurnPlane(const SourceOf& source, const uint8_t* stored, uint32_t stored_stride,
               uint32_t pixel, uint8_t* turned, uint32_t turned_stride, uint32_t width,
               uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = turned + size_t{y} * turned_stride;
    for (uint32_t x = 0; x < width; ++x, out += pixel) {
      uint32_t sx = 0, sy = 0;
      source.At(x, y, &sx, &sy);
      std::memcpy(out, stored + size_t{sy} * stored_stride + size_t{sx} * pixel, pixel);
    }
  }
}

}  // namespace

bool ApplyOrientation(int orientation, Picture* picture, ImageFailure* failure) {
  if (orientation < 2 || orientation > 8) return true;
  bool turned = orientation >= 5;
  Picture result;
  if (!AllocatePicture(turned ? picture->height : picture->width,
                       turned ? picture->width : picture->height, picture->channels, &result,
                       failure, picture->bits)) {
    return false;
  }
  if (picture->alpha != nullptr && !AllocateAlpha(&result, failure)) {
    ReleasePicture(&result);
    return false;
  }
  SourceOf source{orientation, picture->width, picture->height};
  TurnPlane(source, picture->pixels, picture->stride, picture->PixelBytes(), result.pixels,
            result.stride, result.width, result.height);
  if (picture->alpha != nullptr) {
    TurnPlane(source, picture->alpha, picture->alpha_stride, 1, result.alpha, result.alpha_stride,
              result.width, result.height);
  }
  result.metadata = std::move(picture->metadata);
  ReleasePicture(picture);
  *picture = std::move(result);
  return true;
}
