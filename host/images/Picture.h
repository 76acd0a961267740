// Picture.h - a decoded image as the host's image files hand it on, and why a step failed.
//
//   Picture picture;
//   ImageFailure failure;
//   if (!AllocatePicture(width, height, 3, &picture, &failure)) return false;  // refused
//   ... fill picture.Row(y) for every y ...
//   ReleasePicture(&picture);  // unless the pixels were handed on
//
// Pixels are grey (1 sample) or red, green, blue (3 samples), row 0 at the top, rows padded to
// a multiple of 4 bytes as the bitmap record wants them. Samples are bytes, or 16-bit words in
// the machine's order for the 16-bit pictures that some files hold (SampleDepth.h). Decoded
// pixels live on the shared heap, so a bitmap record can take them over as they are. No function
// here throws; a picture is moved, not copied, as copying its metadata could.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ImageMetadata.h"

// The largest pixel buffer the host makes: well inside the 32-bit fields of the bitmap
// record, and inside the signed 32-bit product of Height and Stride that duplication takes.
constexpr uint64_t kMaxPixelBytes = uint64_t{1} << 30;

// Fuzzing: pictures over bytes are refused as too large, so that the many inputs that
// declare huge pictures stay cheap; 0 restores kMaxPixelBytes.
void LimitPictureBytes(uint64_t bytes);
// The largest pixel buffer the host makes now: kMaxPixelBytes or the fuzzing limit. Decoders
// hold their own buffers of the file's choosing (a tile, a strip) to it too.
uint64_t PictureByteLimit();

struct Picture {
  uint32_t width = 0;         // pixels per row
  uint32_t height = 0;        // rows
  uint32_t channels = 0;      // 1 grey, 3 colour
  uint32_t bits = 8;          // per sample: 8, or 16
  uint32_t stride = 0;        // bytes from one row to the next, padding included
  uint8_t* pixels = nullptr;  // height x stride bytes; owned by whoever allocated them
  ImageMetadata metadata;     // its profile and metadata blocks, owned with the picture
  // Null, or its opacity (0 transparent to 255 opaque, 8 bits whatever the pixels') laid out
  // as a grey picture of the same size: height rows of alpha_stride bytes, on the shared heap
  // like the pixels.
  uint8_t* alpha = nullptr;
  uint32_t alpha_stride = 0;

  uint8_t* Row(uint32_t y) const { return pixels + size_t{y} * stride; }
  uint32_t PixelBytes() const { return channels * (bits / 8); }
  uint8_t* AlphaRow(uint32_t y) const { return alpha + size_t{y} * alpha_stride; }
};

// Why a step failed, in words for a script: the library's own reason where it gives one.
struct ImageFailure {
  char text[256] = "";
};

// Writes the reason into failure and answers false, so a failing step can end with it.
bool Fail(ImageFailure* failure, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The row stride of width pixels of channels samples of bits (8 or 16), padded to 4; false
// when it or the whole buffer (height rows) would pass kMaxPixelBytes (or the fuzzing limit).
bool PlanPicture(uint64_t width, uint64_t height, uint32_t channels, Picture* picture,
                 uint32_t bits = 8);

// True when a picture of that size may be made; else false with the reason ("the image has
// no pixels", "image too large ...").
bool CheckPictureSize(uint64_t width, uint64_t height, uint32_t channels, ImageFailure* failure,
                      uint32_t bits = 8);

// Sizes picture and allocates its zero-filled pixels on the shared heap, keeping its
// metadata. False, with nothing allocated, for an empty size, a buffer over kMaxPixelBytes ("too
// large") or no memory.
bool AllocatePicture(uint64_t width, uint64_t height, uint32_t channels, Picture* picture,
                     ImageFailure* failure, uint32_t bits = 8);
// Gives picture, already allocated, an opacity plane, zero-filled; false with the reason.
bool AllocateAlpha(Picture* picture, ImageFailure* failure);
// Moves picture's opacity plane out as a grey picture of its own (empty when it has none).
Picture TakeAlpha(Picture* picture);
// Frees pixels from AllocatePicture and empties picture, metadata and opacity too; an empty picture
// is left as it is.
void ReleasePicture(Picture* picture);
