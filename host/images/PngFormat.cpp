// PNG through libpng: every bit depth and colour type, interlaced or not, with the colour
// profile (iCCP), EXIF (eXIf) and XMP (an iTXt chunk) both ways.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "FormatCodecs.h"
#include "SampleDepth.h"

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
// those fail the decode, as an error would. The others are kept as the reason of a profile
// that the encoder refuses.
void OnPngWarning(png_structp png, png_const_charp message) {
  if (std::strstr(message, "IDAT") != nullptr) OnPngError(png, message);
  Fail(static_cast<ImageFailure*>(png_get_error_ptr(png)), "PNG: %s", message);
}

// Profiles up to this size are written uncompressed.
constexpr size_t kStoredProfileBytes = 1024;

// The keyword of the text chunk that holds an XMP packet.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

void ReadPng(png_structp png, png_bytep out, size_t count) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  if (input->size - input->position < count) png_error(png, "the file is truncated");
  std::memcpy(out, input->bytes + input->position, count);
  input->position += count;
}

void FlushPng(png_structp) {}

bool RecognisePng(const uint8_t* bytes, size_t size) {
  return StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8);
}

// Asks libpng for grey or colour of 8 bits, or of 16 in the machine's order for a 16-bit
// image, and, when alpha is given, with alpha where the image has it (an alpha channel, or
// transparency entries), else without; answers the channels of the picture (alpha apart),
// its bits a sample, whether alpha follows each pixel in the rows, and the passes of reading
// the rows (7 for an interlaced image, else 1).
uint32_t RequestGreyOrColour(png_structp png, png_infop info, bool* alpha, int* passes,
                             uint32_t* bits) {
  int colour_type = png_get_color_type(png, info);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (alpha == nullptr) {
    png_set_strip_alpha(png);  // also the alpha that a palette's transparency entries make
  } else if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png);
    *alpha = true;
  } else {
    *alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
  }
  *bits = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  if (*bits == 16 && LittleEndianMachine()) png_set_swap(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return (colour_type & PNG_COLOR_MASK_COLOR) ? 3 : 1;
}

// Rows with alpha after each pixel, split into the picture's pixels and its opacity (8 bits,
// rounded, from a 16-bit image).
void SplitAlpha(const uint8_t* row, uint32_t y, Picture* picture) {
  const uint32_t pixel = picture->PixelBytes();
  uint8_t* out = picture->Row(y);
  uint8_t* opacity = picture->AlphaRow(y);
  for (uint32_t x = 0; x < picture->width; ++x, row += pixel + picture->bits / 8) {
    std::memcpy(out + size_t{x} * pixel, row, pixel);
    ConvertSamples(row + pixel, picture->bits, opacity + x, 8, 1);
  }
}

// libpng reads on to the first pixel data before it tells the size; the header chunk says
// it first, so a file that claims too much is refused as such even when that is all it has.
bool CheckHeaderSize(const uint8_t* bytes, size_t size, ImageFailure* failure) {
  if (size < 26 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return true;
  uint32_t channels = (bytes[25] & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  return CheckPictureSize(Big32(bytes + 16), Big32(bytes + 20), channels, failure,
                          bytes[24] == 16 ? 16 : 8);
}

// libpng allocates what a chunk's length claims before it reads the chunk, so a chunk that
// claims more than the file holds is refused first.
bool CheckChunkLengths(const uint8_t* bytes, size_t size, ImageFailure* failure) {
  for (size_t at = 8; size - at >= 8;) {
    uint32_t length = Big32(bytes + at);
    if (length > size - at - 8 || size - at - 8 - length < 4) {
      return Fail(failure, "PNG: the file is truncated");
    }
    if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) break;
    at += 12 + size_t{length};
  }
  return true;
}

// The profile, EXIF and XMP that libpng read, wherever they stood in the file.
bool ReadPngMetadata(png_structp png, png_infop info, ImageMetadata* metadata) {
  png_charp name = nullptr;
  png_bytep block = nullptr;
  png_uint_32 length = 0;
  int compression = 0;
  if (png_get_iCCP(png, info, &name, &compression, &block, &length) != 0 &&
      !SetBlock(&metadata->icc, block, length)) {
    return false;
  }
  if (png_get_eXIf_1(png, info, &length, &block) != 0 &&
      !SetBlock(&metadata->exif, block, length)) {
    return false;
  }
  png_textp texts = nullptr;
  int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(texts[i].key, kXmpKeyword) != 0 || texts[i].text == nullptr) continue;
    // To its first zero, where a packet (XML) ends and where libpng ends the text it writes.
    size_t text_length = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length
                                                                             : texts[i].text_length;
    const void* end = std::memchr(texts[i].text, '\0', text_length);
    if (end != nullptr) text_length = static_cast<const char*>(end) - texts[i].text;
    return SetBlock(&metadata->xmp, texts[i].text, text_length);
  }
  return true;
}

// Only the pixels' own chunks (IHDR, PLTE, tRNS, IDAT, IEND) and those of the metadata that
// a picture carries (its profile, EXIF and text, for the XMP) are read; a palette
// suggestion's or a time's are of no use here.
void KeepMetadataChunks(png_structp png) {
  static const png_byte kMetadataChunks[] = "iCCP\0eXIf\0iTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kMetadataChunks, 3);
}

bool DecodePng(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  if (!CheckHeaderSize(bytes, size, failure) || !CheckChunkLengths(bytes, size, failure)) {
    return false;
  }
  PngInput input{bytes, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (png == nullptr) return Fail(failure, "not enough memory");
  png_infop info = png_create_info_struct(png);
  // Memory of the decode that a libpng error, jumping back here, must free.
  uint8_t* volatile scratch_rows = nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (info == nullptr) Fail(failure, "not enough memory");
    std::free(scratch_rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, ReadPng);
  KeepMetadataChunks(png);
  png_read_info(png, info);
  int passes = 1;
  bool alpha = false;
  uint32_t bits = 8;
  uint32_t channels = RequestGreyOrColour(png, info, &alpha, &passes, &bits);
  if (!AllocatePicture(png_get_image_width(png, info), png_get_image_height(png, info), channels,
                       picture, failure, bits) ||
      (alpha && !AllocateAlpha(picture, failure))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  size_t row_bytes = size_t{picture->width} * (channels + (alpha ? 1 : 0)) * (bits / 8);
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row size");
  // Rows with alpha go through scratch rows before they are split: one row, or all of them
  // when the passes of an interlaced image fill in the same rows.
  if (alpha) {
    size_t rows = passes > 1 ? picture->height : 1;
    scratch_rows = static_cast<uint8_t*>(std::malloc(row_bytes * rows));
    if (scratch_rows == nullptr) png_error(png, "not enough memory");
  }
  auto row_of = [&](uint32_t y) {
    if (!alpha) return picture->Row(y);
    return scratch_rows + (passes > 1 ? row_bytes * y : 0);
  };
  // Each pass of an interlaced image fills in more pixels of the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < picture->height; ++y) {
      png_read_row(png, row_of(y), nullptr);
      if (alpha && pass == passes - 1) SplitAlpha(row_of(y), y, picture);
    }
  }
  std::free(scratch_rows);
  scratch_rows = nullptr;
  png_read_end(png, info);  // the checksums and chunks after the pixels, to the end
  bool read = ReadPngMetadata(png, info, &picture->metadata);
  png_destroy_read_struct(&png, &info, nullptr);
  return read ? true : Fail(failure, "not enough memory");
}

// Hands the picture's profile, EXIF and XMP to libpng, which writes them before the pixels.
// libpng refuses a profile that is not one, or not one for grey or colour as the picture is.
bool SetPngMetadata(png_structp png, png_infop info, const ImageMetadata& metadata,
                    ImageFailure* failure) {
  if (!metadata.icc.empty()) {
    // What libpng only warns about when it reads a profile (a white point other than D50)
    // it also only warns about here, so a profile that was read is written back.
    png_set_benign_errors(png, 1);
    // libpng's reader refuses a profile chunk of less than 92 bytes, which a small profile
    // compresses to: small ones are stored as they are.
    if (metadata.icc.size() < kStoredProfileBytes) png_set_text_compression_level(png, 0);
    failure->text[0] = '\0';
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 reinterpret_cast<png_const_bytep>(metadata.icc.data()),
                 static_cast<png_uint_32>(metadata.icc.size()));
    if (png_get_valid(png, info, PNG_INFO_iCCP) == 0) {
      return failure->text[0] != '\0' ? false : Fail(failure, "PNG: the ICC profile is not valid");
    }
  }
  if (!metadata.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(metadata.exif.data())));
  }
  if (!metadata.xmp.empty()) {
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(kXmpKeyword);
    text.text = const_cast<char*>(metadata.xmp.c_str());
    text.lang = const_cast<char*>("");
    text.lang_key = const_cast<char*>("");
    png_set_text(png, info, &text, 1);
  }
  return true;
}

// Rows into a PNG as they come, its profile, EXIF and XMP before them. libpng's errors jump
// back to the call that met them, which answers false with the reason.
class PngRowWriter : public RowWriter {
 public:
  explicit PngRowWriter(ByteSink* sink) : sink_(sink) {}
  ~PngRowWriter() override { png_destroy_write_struct(&png_, &info_); }

  bool Start(const RowShape& shape, const ImageMetadata& metadata, ImageFailure* failure) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return Fail(failure, "not enough memory");
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    png_set_write_fn(png_, this, WriteToSink, FlushPng);
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    // zlib's default level with the run-length strategy that zlib designs for filtered image
    // data: on photos and their filtered results it writes smaller files than the default
    // matching, three to five times as fast. Every row takes the Paeth filter, which libpng's
    // adaptive choice picks for nearly every row of a photo anyway: trying all five filters
    // on every row took a fifth of a 4000 x 3000 photo's whole job, for files 0 to 5 % smaller.
    png_set_compression_level(png_, 6);
    png_set_compression_strategy(png_, Z_RLE);
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    const int colour_type = shape.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png_, info_, shape.width, shape.height, static_cast<int>(shape.bits),
                 colour_type | (shape.alpha ? PNG_COLOR_MASK_ALPHA : 0),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!SetPngMetadata(png_, info_, metadata, &error_)) return Failed(failure);
    png_write_info(png_, info_);
    if (shape.bits == 16 && LittleEndianMachine()) png_set_swap(png_);
    return true;
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    png_write_row(png_, const_cast<uint8_t*>(row));
    return true;
  }

  bool Finish(ImageFailure* failure) override {
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    // Every chunk of info went before the pixels; libpng would write its EXIF a second time.
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  static void WriteToSink(png_structp png, png_bytep data, size_t count) {
    auto* writer = static_cast<PngRowWriter*>(png_get_io_ptr(png));
    if (!writer->sink_->Write(data, count, &writer->error_)) png_longjmp(png, 1);
  }

  bool Failed(ImageFailure* failure) {
    *failure = error_;
    return false;
  }

  ByteSink* sink_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  ImageFailure error_;
};

bool OpenPngWriter(const RowShape& shape, const ImageMetadata& metadata, const SaveOptions&,
                   ByteSink* sink, std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  auto* png = new (std::nothrow) PngRowWriter(sink);
  writer->reset(png);
  return (png != nullptr || Fail(failure, "not enough memory")) &&
         png->Start(shape, metadata, failure);
}

bool EncodePng(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  return EncodeByRows(OpenPngWriter, picture, options, out, failure, true);
}

// The chunks of a PNG stream as libpng reads it. libpng allocates what a metadata chunk's
// length claims before it reads the chunk, and a stream cannot be measured first as a
// whole file is: so each chunk's header is looked at as it passes, and a metadata chunk
// longer than any real profile, EXIF or XMP is refused before libpng sees its length.
class ChunkWatch {
 public:
  // Takes the next count bytes of the stream; false, with the reason, for a chunk refused.
  bool Follow(const uint8_t* bytes, size_t count, ImageFailure* failure) {
    for (size_t i = 0; i < count;) {
      const uint64_t at = seen_ + i;
      if (at < next_) {
        i += static_cast<size_t>(std::min<uint64_t>(count - i, next_ - at));
        continue;
      }
      header_[at - next_] = bytes[i++];
      if (at - next_ == sizeof header_ - 1 && !TakeHeader(failure)) return false;
    }
    seen_ += count;
    return true;
  }

 private:
  static constexpr uint32_t kMetadataLimit = uint32_t{64} << 20;

  bool TakeHeader(ImageFailure* failure) {
    const uint32_t length = Big32(header_);
    const bool metadata = std::memcmp(header_ + 4, "iCCP", 4) == 0 ||
                          std::memcmp(header_ + 4, "eXIf", 4) == 0 ||
                          std::memcmp(header_ + 4, "iTXt", 4) == 0;
    if (metadata && length > kMetadataLimit) {
      return Fail(failure, "PNG: a metadata chunk (%.4s) of %u bytes, over %u MiB",
                  reinterpret_cast<const char*>(header_ + 4), static_cast<unsigned>(length),
                  static_cast<unsigned>(kMetadataLimit >> 20));
    }
    next_ += 12 + uint64_t{length};
    return true;
  }

  uint64_t seen_ = 0;  // bytes of the stream taken so far
  uint64_t next_ = 8;  // where the next chunk's header starts, past the signature
  uint8_t header_[8] = {};
};

// A PNG's rows as they are decoded, with the whole-image reader's transformations and
// metadata. An interlaced image, one with alpha and one with metadata after its pixels need
// the whole image.
class PngRowReader : public RowReader {
 public:
  explicit PngRowReader(ByteSource* source) : source_(source) {}
  ~PngRowReader() override { png_destroy_read_struct(&png_, &info_, &end_); }

  bool Open(ImageFailure* failure) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return Fail(failure, "not enough memory");
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    png_set_read_fn(png_, this, ReadFromSource);
    // Rows and columns up to what the format holds, past libpng's default of a million.
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    KeepMetadataChunks(png_);
    png_read_info(png_, info_);
    // Rows handed on carry no opacity: an image with alpha is taken whole, which keeps it.
    const bool alpha = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    if (png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE || alpha) {
      return Fail(failure, "%s", kNeedsWholeImage);
    }
    // libpng makes its two row buffers once the transforms are settled, for rows as wide as
    // the file's header claims: rows past what a decoder's own buffer may take are refused
    // first. Palette rows become colour, and alpha never reaches here.
    const uint64_t pixel_bytes =
        ((png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) ? 3 : 1) *
        (png_get_bit_depth(png_, info_) == 16 ? 2 : 1);
    if (!CheckRowBytes(png_get_image_width(png_, info_), pixel_bytes, failure)) return false;
    int passes = 1;
    uint32_t bits = 8;
    const uint32_t channels = RequestGreyOrColour(png_, info_, nullptr, &passes, &bits);
    shape_ = RowShape{png_get_image_width(png_, info_), png_get_image_height(png_, info_), channels};
    shape_.bits = bits;
    if (!CheckRowShape(shape_.width, shape_.height, channels * (bits / 8), failure)) return false;
    if (png_get_rowbytes(png_, info_) != size_t{shape_.width} * channels * (bits / 8)) {
      return Fail(failure, "PNG: unexpected row size");
    }
    return ReadPngMetadata(png_, info_, &metadata_) || Fail(failure, "not enough memory");
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    png_read_row(png_, row, nullptr);
    return true;
  }

  bool Finish(ImageFailure* failure) override {
    if (setjmp(png_jmpbuf(png_))) return Failed(failure);
    // Its own record, which the destructor frees also after a jump out of png_read_end.
    end_ = png_create_info_struct(png_);
    if (end_ == nullptr) return Fail(failure, "not enough memory");
    png_read_end(png_, end_);
    const bool more = png_get_valid(png_, end_, PNG_INFO_iCCP | PNG_INFO_eXIf) != 0 ||
                      png_get_text(png_, end_, nullptr, nullptr) > 0;
    return !more || Fail(failure, "%s", kNeedsWholeImage);
  }

 private:
  static void ReadFromSource(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<PngRowReader*>(png_get_io_ptr(png));
    if (!ReadExactly(reader->source_, out, count, "PNG: ", &reader->error_) ||
        !reader->chunks_.Follow(out, count, &reader->error_)) {
      png_longjmp(png, 1);
    }
  }

  bool Failed(ImageFailure* failure) {
    *failure = error_;
    return false;
  }

  ByteSource* source_;
  ChunkWatch chunks_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_infop end_ = nullptr;  // what follows the pixels
  ImageFailure error_;
};

bool OpenPngReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto* png = new (std::nothrow) PngRowReader(source);
  reader->reset(png);
  return (png != nullptr || Fail(failure, "not enough memory")) && png->Open(failure);
}

}  // namespace

const ImageFormat kPngFormat = {"PNG",     "png", RecognisePng,  DecodePng,    EncodePng,
                                true,      OpenPngReader, OpenPngWriter, true};
