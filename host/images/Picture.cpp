/*
 * Works out the size of pixel buffers, takes them from the shared heap and frees them, refusing
 * sizes over one process-wide byte limit. Allocation and the size check alone both go through
 * PlanPicture, so they accept and refuse the same sizes. An opacity plane is allocated as a grey
 * picture whose buffer is then handed to its owner, and can be split off again the same way.
 */
#include "Picture.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {
uint64_t limitBytes = kMaxPixelBytes;
}  // namespace

void LimitPictureBytes(uint64_t bytes) { limitBytes = bytes == 0 ? kMaxPixelBytes : bytes; }

uint64_t PictureByteLimit() { return limitBytes; }

bool Fail(ImageFailure* failure, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // A reason longer than 255 characters is cut, still with its closing zero.
  std::vsnprintf(failure->text, sizeof failure->text, format, arguments);
  va_end(arguments);
  return false;
}

bool PlanPicture(uint64_t width, uint64_t height, uint32_t channels, Picture* picture,
                 uint32_t bits) {
  // For example, 5 pixels of 3 channels at 8 bits make 15 row bytes and a stride of 16.
  uint64_t row_bytes = 0, stride = 0, bytes = 0;
  if (width == 0 || height == 0 ||
      !sizes::Multiply<uint64_t>(width, uint64_t{channels} * (bits / 8), &row_bytes) ||
      !sizes::RoundUp<uint64_t>(row_bytes, 4, &stride)) {
    return false;
  }
  // The fields are set only after this last check, so a refused size leaves picture as it was.
  if (!sizes::Multiply(stride, height, &bytes) || bytes > limitBytes) return false;
  picture->width = static_cast<uint32_t>(width);
  picture->height = static_cast<uint32_t>(height);
  picture->channels = channels;
  picture->bits = bits;
  picture->stride = static_cast<uint32_t>(stride);
  return true;
}

namespace {

// PlanPicture into planned, with the reason when it refuses.
bool PlanOrFail(uint64_t width, uint64_t height, uint32_t channels, uint32_t bits, Picture* planned,
                ImageFailure* failure) {
  // Tested ahead of PlanPicture, which refuses it too, so that an empty image is not reported as
  // too large.
  if (width == 0 || height == 0) return Fail(failure, "the image has no pixels");
  if (!PlanPicture(width, height, channels, planned, bits)) {
    return Fail(failure, "image too large (%llu x %llu pixels; the limit is %llu MiB of pixels)",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(limitBytes >> 20));
  }
  return true;
}

}  // namespace

bool CheckPictureSize(uint64_t width, uint64_t height, uint32_t channels, ImageFailure* failure,
                      uint32_t bits) {
  Picture planned;
  return PlanOrFail(width, height, channels, bits, &planned, failure);
}

bool AllocatePicture(uint64_t width, uint64_t height, uint32_t channels, Picture* picture,
                     ImageFailure* failure, uint32_t bits) {
  // Planned apart, so a failure leaves picture untouched. On success its old pixel and opacity
  // pointers are overwritten without being freed, so it must not own buffers on entry.
  Picture planned;
  if (!PlanOrFail(width, height, channels, bits, &planned, failure)) return false;
  planned.pixels =
      static_cast<uint8_t*>(platform::SharedAlloc(size_t{planned.stride} * planned.height));
  if (planned.pixels == nullptr) return Fail(failure, "not enough memory");
  planned.metadata = std::move(picture->metadata);  // what the decoder read before the pixels
  *picture = std::move(planned);
  return true;
}

bool AllocateAlpha(Picture* picture, ImageFailure* failure) {
  Picture plane;
  // The plane takes the default 8 bits, even beside 16-bit pixels.
  if (!AllocatePicture(picture->width, picture->height, 1, &plane, failure)) return false;
  // The old plane goes only once the new one exists, so a failure keeps it.
  platform::SharedFree(picture->alpha);
  picture->alpha = plane.pixels;
  picture->alpha_stride = plane.stride;
  return true;
}

Picture TakeAlpha(Picture* picture) {
  Picture plane;
  if (picture->alpha == nullptr) return plane;
  plane.width = picture->width;
  plane.height = picture->height;
  plane.channels = 1;
  plane.stride = picture->alpha_stride;
  plane.pixels = picture->alpha;
  // The plane now owns the buffer; left here, the pointer would let ReleasePicture free it a
  // second time.
  picture->alpha = nullptr;
  picture->alpha_stride = 0;
  return plane;
}

void ReleasePicture(Picture* picture) {
  platform::SharedFree(picture->pixels);
  platform::SharedFree(picture->alpha);
  *picture = Picture{};
}
