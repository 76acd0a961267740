// PNG through libpng: every bit depth and colour type, interlaced or not.
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "FormatCodecs.h"

namespace {

struct PngInput {
  const uint8_t* bytes;
  size_t size;
  size_t position;
};

// libpng's errors end in a jump back to the setjmp of the decoder or the encoder.
void OnPngError(png_structp png, png_const_charp message) {
  Fail(static_cast<ImageFailure*>(png_get_error_ptr(png)), "PNG: %s", message);
  png_longjmp(png, 1);
}

// libpng warns about ancillary chunks it skips (a bad checksum, an odd colour profile),
// which leave the pixels as they are, and about a damaged image data stream once every row
// is read ("IDAT: incorrect data check", "Extra compressed data", "Too many IDATs found"):
// those fail the decode, as an error would.
void OnPngWarning(png_structp png, png_const_charp message) {
  if (std::strstr(message, "IDAT") != nullptr) OnPngError(png, message);
}

void ReadPng(png_structp png, png_bytep out, size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (input->size - input->position < count) png_error(png, "the file is truncated");
  std::memcpy(out, input->bytes + input->position, count);
  input->position += count;
}

void WritePng(png_structp png, png_bytep data, size_t count) {
  if (!static_cast<EncodedBytes*>(png_get_io_ptr(png))->Write(data, count)) {
    png_error(png, "not enough memory");
  }
}

void FlushPng(png_structp) {}

bool RecognisePng(const uint8_t* bytes, size_t size) {
  return StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8);
}

// Asks libpng for 8-bit grey or colour without alpha; answers the channels it will give and
// the passes of reading the rows (7 for an interlaced image, else 1).
uint32_t RequestGreyOrColour(png_structp png, png_infop info, int* passes) {
  int colour_type = png_get_color_type(png, info);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  png_set_strip_alpha(png);  // also the alpha that a palette's transparency entries make
  png_set_scale_16(png);  // rounds to nearest, where stripping would keep the high byte
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return (colour_type & PNG_COLOR_MASK_COLOR) ? 3 : 1;
}

// libpng reads on to the first pixel data before it tells the size; the header chunk says
// it first, so a file that claims too much is refused as such even when that is all it has.
bool CheckHeaderSize(const uint8_t* bytes, size_t size, ImageFailure* failure) {
  if (size < 26 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return true;
  uint32_t channels = (bytes[25] & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  return CheckPictureSize(Big32(bytes + 16), Big32(bytes + 20), channels, failure);
}

bool DecodePng(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  if (!CheckHeaderSize(bytes, size, failure)) return false;
  PngInput input{bytes, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) return Fail(failure, "not enough memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) Fail(failure, "not enough memory");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, ReadPng);
  // Only the pixels' own chunks (IHDR, PLTE, tRNS, IDAT, IEND) are read: libpng would
  // allocate whatever length a text, profile or palette-suggestion chunk claims (two
  // gigabytes for a 100-byte file) before finding the file too short, and nothing here
  // uses those chunks.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  int passes = 1;
  uint32_t channels = RequestGreyOrColour(png, info, &passes);
  if (!AllocatePicture(png_get_image_width(png, info), png_get_image_height(png, info), channels,
                       picture, failure)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (png_get_rowbytes(png, info) != size_t{picture->width} * channels) {
    png_error(png, "unexpected row size");
  }
  // Each pass of an interlaced image fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < picture->height; ++y) png_read_row(png, picture->Row(y), nullptr);
  }
  png_read_end(png, nullptr);  // the checksums and chunks after the pixels, to the end
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool EncodePng(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) return Fail(failure, "not enough memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) Fail(failure, "not enough memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WritePng, FlushPng);
  // zlib's default level and libpng's adaptive row filters, with the run-length strategy that
  // zlib designs for filtered image data: on photos and their filtered results it writes
  // smaller files than the default matching, three to five times as fast.
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_RLE);
  png_set_IHDR(png, info, picture.width, picture.height, 8,
               picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < picture.height; ++y) png_write_row(png, picture.Row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

const ImageFormat kPngFormat = {"PNG", "png", RecognisePng, DecodePng, EncodePng};
