// WebP through libwebp: still images, lossy or lossless; written lossless unless a quality
// is given. The profile, EXIF and XMP chunks both ways (WebpMetadata.h).
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>

#include "FormatCodecs.h"
#include "WebpMetadata.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr uint32_t kMaxSide = 16383;  // what the format can hold

const char* StatusText(VP8StatusCode status) {
  // The texts complete a message: a truncated file gives "WebP: the file is truncated". The
  // default keeps the result from being null for a status not named here.
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "not enough memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file is truncated";
    default:
      return "cannot decode";
  }
}

bool RecogniseWebp(const uint8_t* bytes, size_t size) {
  // Bytes 4 to 7 hold the RIFF size and are not compared. The size test comes first so that the
  // comparison of bytes 8 to 11 stays inside the data.
  return size >= 12 && StartsWith(bytes, size, "RIFF", 4) && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

// An image with alpha: decoded as red, green, blue and alpha (not multiplied in), then split
// into the picture and its opacity.
bool DecodeWithAlpha(const uint8_t* bytes, size_t size, WebPDecoderConfig* config, Picture* picture,
                     ImageFailure* failure) {
  // No external memory is set here, so libwebp allocates the output itself, and both ways out must
  // free it.
  config->output.colorspace = MODE_RGBA;
  VP8StatusCode status = WebPDecode(bytes, size, config);
  if (status != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config->output);
    return Fail(failure, "WebP: %s", StatusText(status));
  }
  const WebPRGBABuffer& rgba = config->output.u.RGBA;
  for (uint32_t y = 0; y < picture->height; ++y) {
    const uint8_t* in = rgba.rgba + size_t{y} * static_cast<size_t>(rgba.stride);
    uint8_t* out = picture->Row(y);
    uint8_t* opacity = picture->AlphaRow(y);
    for (uint32_t x = 0; x < picture->width; ++x, in += 4) {
      // Four bytes in become three and one: for x = 2, input bytes 8 to 10 go to bytes 6 to 8 of
      // the row, and byte 11 becomes opacity[2].
      std::memcpy(out + size_t{x} * 3, in, 3);
      opacity[x] = in[3];
    }
  }
  WebPFreeDecBuffer(&config->output);
  return true;
}

// An image without alpha: decoded as red, green and blue into the picture's own rows.
bool DecodeOpaque(const uint8_t* bytes, size_t size, WebPDecoderConfig* config, Picture* picture,
                  ImageFailure* failure) {
  config->output.colorspace = MODE_RGB;
  // With external memory libwebp writes straight into the picture's rows, and WebPFreeDecBuffer
  // below leaves them to the picture, which still owns them.
  config->output.is_external_memory = 1;
  config->output.u.RGBA.rgba = picture->pixels;
  config->output.u.RGBA.stride = static_cast<int>(picture->stride);
  // The size bounds what libwebp may write. The widening to size_t comes before the product, so
  // that it is not worked out in 32 bits.
  config->output.u.RGBA.size = size_t{picture->stride} * picture->height;
  VP8StatusCode status = WebPDecode(bytes, size, config);
  WebPFreeDecBuffer(&config->output);
  return status == VP8_STATUS_OK || Fail(failure, "WebP: %s", StatusText(status));
}

bool DecodeWebp(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Fail(failure, "WebP: library version mismatch");
  // The header alone gives the size, alpha and animation, which are needed before anything is
  // allocated or decoded.
  VP8StatusCode status = WebPGetFeatures(bytes, size, &config.input);
  if (status != VP8_STATUS_OK) return Fail(failure, "WebP: %s", StatusText(status));
  if (config.input.has_animation) return Fail(failure, "WebP: animated images are not supported");
  bool alpha = config.input.has_alpha != 0;
  // The pixels always get three channels, as both decoders write red, green and blue. The opacity
  // is allocated second and only for an image with alpha. The allocators are handed the failure,
  // so nothing is reported here.
  if (!AllocatePicture(static_cast<uint32_t>(config.input.width),
                       static_cast<uint32_t>(config.input.height), 3, picture, failure) ||
      (alpha && !AllocateAlpha(picture, failure))) {
    return false;
  }
  // The blocks are read for either kind of image.
  const bool decoded = alpha ? DecodeWithAlpha(bytes, size, &config, picture, failure)
                             : DecodeOpaque(bytes, size, &config, picture, failure);
  // The metadata is read only once the pixels are decoded, and failing to read it fails the whole
  // picture.
  return decoded &&
         (ReadWebpMetadata(bytes, size, &picture->metadata) || Fail(failure, "not enough memory"));
}

// A picture with opacity as red, green, blue and alpha rows (grey widened); null when there
// is no memory. The caller frees it.
uint8_t* RgbaOf(const Picture& picture) {
  size_t bytes = 0;
  uint8_t* rgba = nullptr;
  // The product is checked before the allocation: 100 x 50 pixels need 100 * 4 * 50 = 20000 bytes,
  // and a size that cannot be worked out ends like a failed malloc, in null.
  if (!sizes::Multiply<size_t>(size_t{picture.width} * 4, picture.height, &bytes) ||
      (rgba = static_cast<uint8_t*>(std::malloc(bytes))) == nullptr) {
    return nullptr;
  }
  ColourRows rows(picture);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = rows.Row(y);
    // A row can fail too. The buffer is freed here because the caller, given null, has nothing to
    // free.
    if (row == nullptr) {
      std::free(rgba);
      return nullptr;
    }
    uint8_t* out = rgba + size_t{y} * picture.width * 4;
    for (uint32_t x = 0; x < picture.width; ++x, out += 4) {
      std::memcpy(out, row + size_t{x} * 3, 3);
      out[3] = picture.AlphaRow(y)[x];
    }
  }
  return rgba;
}

// The colour under fully transparent pixels is kept as it is (libwebp's exact mode), where
// libwebp would otherwise change it to compress better: a script may still want it.
bool EncodeWebpWithAlpha(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                         ImageFailure* failure) {
  WebPConfig config;
  WebPPicture image;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&image)) {
    return Fail(failure, "WebP: library version mismatch");
  }
  // A quality of zero or less means lossless. There libwebp takes the quality value as the effort
  // spent on compressing, not as a loss, so 75 costs no detail.
  config.lossless = options.quality > 0 ? 0 : 1;
  config.quality = options.quality > 0 ? static_cast<float>(options.quality) : 75.0f;
  config.exact = 1;
  uint8_t* rgba = RgbaOf(picture);
  if (rgba == nullptr) return Fail(failure, "not enough memory");
  // Set before the import, so that the pixels are kept as ARGB and not converted to YUV, which
  // would lose colour even in lossless mode.
  image.use_argb = 1;
  image.width = static_cast<int>(picture.width);
  image.height = static_cast<int>(picture.height);
  WebPMemoryWriter encoded;
  WebPMemoryWriterInit(&encoded);
  // WebPMemoryWrite finds its buffer through custom_ptr, so the two must be set together, before
  // encoding.
  image.writer = WebPMemoryWrite;
  image.custom_ptr = &encoded;
  // The import copies the pixels into the image, which is why rgba can be freed straight after,
  // whether or not the encoding worked. A failed import skips the encoding.
  bool ok = WebPPictureImportRGBA(&image, rgba, image.width * 4) && WebPEncode(&config, &image);
  std::free(rgba);
  WebPPictureFree(&image);
  // The encoded bytes belong to the memory writer, so it is cleared only after WriteWebpFile has
  // used them.
  bool written = ok ? WriteWebpFile(encoded.mem, encoded.size, picture.metadata, out, failure)
                    : Fail(failure, "WebP: cannot encode");
  WebPMemoryWriterClear(&encoded);
  return written;
}

bool EncodeWebp(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                ImageFailure* failure) {
  // Tested before either way of encoding. It also keeps the casts to int and the row sizes below
  // in range: 16383 * 4 is 65532.
  if (picture.width > kMaxSide || picture.height > kMaxSide) {
    return Fail(failure, "WebP holds at most %u x %u pixels", kMaxSide, kMaxSide);
  }
  // The simple encoding calls below take no opacity, so a picture that has it goes through
  // libwebp's full interface.
  if (picture.alpha != nullptr) return EncodeWebpWithAlpha(picture, options, out, failure);
  // The format has no grey: grey pictures are widened to colour first.
  const uint8_t* rgb = picture.pixels;
  // Stays null for a colour picture, whose own rows are encoded directly; freeing null later does
  // nothing.
  uint8_t* widened = nullptr;
  int stride = static_cast<int>(picture.stride);
  if (picture.channels == 1) {
    size_t bytes = 0;
    if (!sizes::Multiply<size_t>(size_t{picture.width} * 3, picture.height, &bytes) ||
        (widened = static_cast<uint8_t*>(std::malloc(bytes))) == nullptr) {
      return Fail(failure, "not enough memory");
    }
    ColourRows rows(picture);
    for (uint32_t y = 0; y < picture.height; ++y) {
      const uint8_t* row = rows.Row(y);
      if (row == nullptr) {
        std::free(widened);
        return Fail(failure, "not enough memory");
      }
      std::memcpy(widened + size_t{y} * picture.width * 3, row, size_t{picture.width} * 3);
    }
    rgb = widened;
    // The widened rows are packed without padding, so the picture's own stride no longer applies:
    // 100 pixels take 300 bytes.
    stride = static_cast<int>(picture.width * 3);
  }
  uint8_t* encoded = nullptr;
  int width = static_cast<int>(picture.width), height = static_cast<int>(picture.height);
  // Both calls return the number of bytes, zero on failure, and allocate the result themselves; it
  // must go back through WebPFree, not free.
  size_t size = options.quality > 0
                    ? WebPEncodeRGB(rgb, width, height, stride, options.quality, &encoded)
                    : WebPEncodeLosslessRGB(rgb, width, height, stride, &encoded);
  std::free(widened);
  bool written = size > 0 ? WriteWebpFile(encoded, size, picture.metadata, out, failure)
                          : Fail(failure, "WebP: cannot encode");
  WebPFree(encoded);
  return written;
}

}  // namespace

const ImageFormat kWebpFormat = {"WebP", "webp", RecogniseWebp, DecodeWebp, EncodeWebp};
