// zup-host's image decoders from outside, as a hostile file reaches them: the bytes go to
// DecodeImage, which picks the decoder by content as LoadBitmap does. Each format is a target
// of its own (ZUP_FUZZ_FORMAT names it), seeded with small valid files of its variants; an
// input that format does not recognise is no use to it and stays out of its corpus.
//
// Oracle: no sanitizer report, no leak; a failure leaves no picture and gives a reason; a
// format's row reader on the same file fails with a reason or gives the same rows; a
// picture is grey or colour, its rows padded to 4 bytes, inside the size limit and
// readable to its last byte; its profile and metadata written in its own format read back
// the same; and a small picture written by every lossless writer and read
// back is the same picture (grey may come back as colour where the format holds no grey).
// Decoded again with 16 bits kept, a 16-bit picture rounds to the 8-bit one, and written by
// every writer of 16 bits and read back keeps every sample.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef ZUP_FUZZ_PNG_CRC
#include <zlib.h>
#endif

#include "FormatCodecs.h"
#include "ImageFormats.h"
#include "Picture.h"
#include "SampleDepth.h"

namespace {

// Pictures up to 16 MiB: every path of the decoders, the size limit's refusal included, at a
// cost that keeps the fuzzer fast.
constexpr uint64_t kFuzzPictureBytes = uint64_t{16} << 20;

[[noreturn]] void Fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "image decoder: %s %s\n", what, detail);
  std::abort();
}

const ImageFormat& TargetFormat() {
  const ImageFormat* format = FormatNamed(ZUP_FUZZ_FORMAT);
  if (format == nullptr || format->recognise == nullptr) Fail("no such format", ZUP_FUZZ_FORMAT);
  return *format;
}

void CheckPicture(const Picture& picture) {
  if (picture.channels != 1 && picture.channels != 3) Fail("channels neither 1 nor 3");
  if (picture.width == 0 || picture.height == 0) Fail("a picture with no pixels");
  if (picture.bits != 8 && picture.bits != 16) Fail("bits neither 8 nor 16");
  const uint64_t row = uint64_t{picture.width} * picture.PixelBytes();
  if (picture.stride != (row + 3) / 4 * 4) Fail("stride not the row padded to 4");
  const uint64_t bytes = uint64_t{picture.stride} * picture.height;
  if (bytes > kFuzzPictureBytes) Fail("a picture over the size limit");
  // A buffer shorter than its rows would show here under AddressSanitizer.
  const volatile uint8_t* pixels = picture.pixels;
  (void)pixels[0];
  (void)pixels[bytes - 1];
  if (picture.alpha != nullptr) {
    if (picture.alpha_stride != (uint64_t{picture.width} + 3) / 4 * 4)
      Fail("alpha stride not the width padded to 4");
    const volatile uint8_t* alpha = picture.alpha;
    (void)alpha[uint64_t{picture.alpha_stride} * picture.height - 1];
  }
}

// The sample of (x, y, channel) as colour, whatever the picture holds, of 8 or 16 bits.
uint32_t ColourSample(const Picture& picture, uint32_t x, uint32_t y, uint32_t channel) {
  const uint32_t c = picture.channels == 1 ? 0 : channel;
  const size_t at = size_t{x} * picture.channels + c;
  if (picture.bits == 8) return picture.Row(y)[at];
  uint16_t sample = 0;
  std::memcpy(&sample, picture.Row(y) + at * 2, 2);
  return sample;
}

// Whether b holds a's samples, at a's depth; grey may come back as colour.
bool SamePixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.bits != b.bits) return false;
  if (a.channels == 3 && b.channels == 1) return false;  // colour never comes back grey
  for (uint32_t y = 0; y < a.height; ++y) {
    for (uint32_t x = 0; x < a.width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        if (ColourSample(a, x, y, c) != ColourSample(b, x, y, c)) return false;
      }
    }
  }
  return true;
}

// Writes the pixels of picture in every format that keeps them and reads them back (the
// metadata is CheckMetadataRoundTrip's).
void CheckRoundTrips(const Picture& picture) {
  SaveOptions pixels_only;
  pixels_only.strip = true;
  for (const ImageFormat* format : AllFormats()) {
    if (format->encode == nullptr || !format->keeps_pixels) continue;
    const char* name = format->name;
    EncodedBytes encoded;
    ImageFailure failure;
    if (!EncodeImage(*format, picture, pixels_only, &encoded, &failure)) {
      Fail("a writer refused a decoded picture:", failure.text);
    }
    Picture back;
    if (!DecodeImage(encoded.bytes.data(), encoded.bytes.size(), &back, &failure)) {
      Fail("a written picture does not read back:", failure.text);
    }
    bool same = SamePixels(picture, back);
    // Opacity, where the format holds it, comes back as it was.
    if (same && picture.alpha != nullptr && back.alpha != nullptr) {
      for (uint32_t y = 0; same && y < picture.height; ++y) {
        same = std::memcmp(picture.AlphaRow(y), back.AlphaRow(y), picture.width) == 0;
      }
    }
    ReleasePicture(&back);
    if (!same) Fail("a written picture reads back different:", name);
  }
}

bool SameMetadata(const ImageMetadata& a, const ImageMetadata& b) {
  return a.icc == b.icc && a.exif == b.exif && a.xmp == b.xmp && a.iptc == b.iptc;
}

// The picture's profile and metadata, written in the format they came in on a picture of
// one pixel and read back, are the same.
void CheckMetadataRoundTrip(const Picture& picture, const ImageFormat& format) {
  const ImageMetadata& metadata = picture.metadata;
  if (format.encode == nullptr || SameMetadata(metadata, ImageMetadata{})) return;
  Picture pixel;
  ImageFailure failure;
  if (!AllocatePicture(1, 1, picture.channels, &pixel, &failure)) Fail("no memory for a pixel");
  pixel.metadata = metadata;
  EncodedBytes encoded;
  if (!EncodeImage(format, pixel, SaveOptions{}, &encoded, &failure)) {
    Fail("a writer refused the metadata it read:", failure.text);
  }
  ReleasePicture(&pixel);
  Picture back;
  if (!DecodeImage(encoded.bytes.data(), encoded.bytes.size(), &back, &failure)) {
    Fail("written metadata does not read back:", failure.text);
  }
  const bool same = SameMetadata(metadata, back.metadata);
  ReleasePicture(&back);
  if (!same) Fail("written metadata reads back different");
}

// The format's row reader on the same file: it fails with a reason or hands out rows, and
// where both it and the whole-image reader take the file, the same rows (16-bit ones rounded
// to 8 bits) and metadata. Rows are read only for images within the fuzzing limit, which the
// row reader does not apply.
void CheckRowReader(const ImageFormat& format, const uint8_t* data, size_t size,
                    const Picture* whole) {
  if (format.open_reader == nullptr) return;
  MemorySource source(data, size);
  std::unique_ptr<RowReader> reader;
  ImageFailure failure;
  if (!format.open_reader(&source, &reader, &failure)) {
    if (failure.text[0] == '\0') Fail("a row reader failed with no reason");
    return;
  }
  const RowShape shape = reader->Shape();
  if (shape.width == 0 || shape.height == 0 || (shape.channels != 1 && shape.channels != 3)) {
    Fail("a row reader opened an image of no pixels or odd channels");
  }
  if (shape.bits != 8 && shape.bits != 16) Fail("a row reader's bits neither 8 nor 16");
  const size_t samples = size_t{shape.width} * shape.channels;
  if (uint64_t{samples} * shape.height * (shape.bits / 8) > kFuzzPictureBytes) return;
  const bool upright = SettleRowMetadata(reader->Metadata());
  std::vector<uint8_t> row(samples * (shape.bits / 8));
  bool same = whole != nullptr && upright && whole->width == shape.width &&
              whole->height == shape.height && whole->channels == shape.channels &&
              SameMetadata(whole->metadata, *reader->Metadata());
  for (uint32_t y = 0; y < shape.height; ++y) {
    if (!reader->ReadRow(row.data(), &failure)) {
      if (failure.text[0] == '\0') Fail("a row reader failed with no reason");
      if (same) Fail("a row reader failed where the whole-image reader did not:", failure.text);
      return;
    }
    ConvertSamples(row.data(), shape.bits, row.data(), 8, samples);
    same = same && std::memcmp(row.data(), whole->Row(y), samples) == 0;
  }
  if (!reader->Finish(&failure)) {
    if (same && !NeedsWholeImage(failure)) {
      Fail("a row reader failed at the end where the whole-image reader did not:", failure.text);
    }
    return;
  }
  if (whole != nullptr && upright && !same) Fail("a row reader gives other rows or metadata");
}

// The picture decoded with its 16 bits kept: rounded, the 8-bit one; small, written by every
// writer of 16 bits and read back, the same samples.
void Check16Bits(const uint8_t* data, size_t size, const Picture& eight) {
  Picture wide;
  ImageFailure failure;
  if (!DecodeImage(data, size, &wide, &failure, true))
    Fail("a 16-bit decode failed:", failure.text);
  CheckPicture(wide);
  if (wide.bits == 16 && uint64_t{wide.width} * wide.height <= 4096) {
    for (const ImageFormat* format : AllFormats()) {
      if (!format->holds_16_bits || !format->keeps_pixels) continue;
      EncodedBytes encoded;
      Picture back;
      SaveOptions options;
      options.strip = true;
      if (!EncodeImage(*format, wide, options, &encoded, &failure) ||
          !DecodeImage(encoded.bytes.data(), encoded.bytes.size(), &back, &failure, true)) {
        Fail("a 16-bit picture does not go through", format->name);
      }
      const bool same = SamePixels(wide, back);
      ReleasePicture(&back);
      if (!same) Fail("a 16-bit picture reads back different:", format->name);
    }
  }
  if (!ChangeSampleBits(&wide, 8, &failure)) Fail("no memory to round a picture");
  const bool same = wide.channels == eight.channels && SamePixels(eight, wide);
  ReleasePicture(&wide);
  if (!same) Fail("a 16-bit picture rounds to another than the 8-bit decode");
}

}  // namespace

#ifdef ZUP_FUZZ_PNG_CRC
// libpng refuses a chunk whose checksum is wrong, so nearly every mutation of a PNG would
// end at its first chunk: after each mutation the checksum of every whole chunk is made
// right again, and the mutations reach what the chunks hold.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int) {
  size = LLVMFuzzerMutate(data, size, max_size);
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t length = Big32(data + at);
    if (length > size - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data + at + 4, length + 4));
    uint8_t* check = data + at + 8 + length;
    check[0] = crc >> 24, check[1] = crc >> 16, check[2] = crc >> 8, check[3] = crc;
    at += 12 + size_t{length};
  }
  return size;
}
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LimitPictureBytes(kFuzzPictureBytes);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ImageFormat& format = TargetFormat();
  if (!format.recognise(data, size)) return -1;
  Picture picture;
  ImageFailure failure;
  if (!DecodeImage(data, size, &picture, &failure)) {
    if (picture.pixels != nullptr) Fail("a failed decode left a picture");
    if (failure.text[0] == '\0') Fail("a failed decode gave no reason");
    if (std::memchr(failure.text, '\0', sizeof failure.text) == nullptr) Fail("reason unended");
    CheckRowReader(format, data, size, nullptr);
    return 0;
  }
  CheckPicture(picture);
  CheckRowReader(format, data, size, &picture);
  CheckMetadataRoundTrip(picture, format);
  // Small pictures only: the writers' cost would swamp the decoder's.
  if (uint64_t{picture.width} * picture.height <= 4096) CheckRoundTrips(picture);
  if (format.holds_16_bits) Check16Bits(data, size, picture);
  ReleasePicture(&picture);
  return 0;
}
