// ImageFormats.h - the image file formats the host reads and writes, in one table.
//
//   Picture picture;
//   ImageFailure failure;
//   if (!DecodeImage(bytes, size, &picture, &failure)) report(failure.text);
//   const ImageFormat* format = FormatOfPath("out.png");         // null: unknown extension
//   EncodedBytes encoded;
//   if (!EncodeImage(*format, picture, SaveOptions{}, &encoded, &failure)) report(...);
//
// Reading goes by the file's content, never by its name: PNG, JPEG, TIFF (first page), WebP,
// GIF (first frame), BMP, TGA and PNM (P1 to P6). Grey stays grey, everything else becomes
// colour, samples of other depths become 8 bits rounded to nearest (16-bit ones of PNG, TIFF
// and PNM stay 16 bits where the caller keeps them: SampleDepth.h), alpha becomes the
// picture's opacity plane, and the orientation of the picture's EXIF or a TIFF's tag is
// applied. The colour profile and metadata that the format holds come with the picture
// (ImageMetadata.h) and are written where the format holds them. Writing goes by the chosen
// format (PNG, JPEG, TIFF, WebP, BMP, TGA, PGM, PPM, PNM), grey written as grey wherever the
// format holds it, and the opacity where the format holds alpha (PNG, TIFF, WebP, TGA, BMP).
// Failure is false with the reason in an ImageFailure (the library's own words where it has
// them); a failed decode leaves the picture empty, a failed encode leaves no bytes. Nothing
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Picture.h"
#include "RowStreams.h"

// How a picture is written.
struct SaveOptions {
  int quality = 0;  // 1 to 100 for JPEG and lossy WebP; 0: JPEG at 90 and WebP lossless
  // A JPEG's colour sampling: 444 (full), 422 (halved across) or 420 (halved both ways);
  // 0: 444 from quality 90 up (where halved colour would be the loss that shows), else 420.
  int subsampling = 0;
  bool strip = false;  // true: the picture's colour profile and metadata are not written
  // Bits a sample written: 8 or 16 (where the format holds 16); 0: the picture's own where
  // the format holds them, else 8.
  int bits = 0;
};

// A growing file in memory: what an encoder writes before it goes to a file. TIFF's writer
// moves about in it and reads back what it wrote.
struct EncodedBytes {
  std::vector<uint8_t> bytes;
  size_t position = 0;  // where the next write goes

  // Writes at position, growing the file as needed; false when there is no memory.
  bool Write(const void* data, size_t size);
};

struct ImageFormat {
  const char* name;   // the format's name in messages ("PNG")
  const char* words;  // its names for a format option and its extensions, space-separated
  // Null for a variant that another entry reads (PGM and PPM are read as PNM).
  bool (*recognise)(const uint8_t* bytes, size_t size);
  bool (*decode)(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure);
  // Null for a format that is only read.
  bool (*encode)(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                 ImageFailure* failure);
  // Its writer takes every grey and colour picture and, with the default options, gives back
  // the same pixels (grey may come back as colour): false for a lossy or grey-only writer.
  bool keeps_pixels = true;
  // Null where the format is not read, or not written, row by row (RowStreams.h). A format
  // with a row writer encodes whole pictures through it.
  OpenRowReader open_reader = nullptr;
  OpenRowWriter open_writer = nullptr;
  // Its files hold 16-bit samples, which its reader keeps and its writer takes.
  bool holds_16_bits = false;
};

// The formats of the table, in the order content is tried.
struct FormatList {
  const ImageFormat* const* first;
  const ImageFormat* const* last;  // one past the end
  const ImageFormat* const* begin() const { return first; }
  const ImageFormat* const* end() const { return last; }
};
FormatList AllFormats();

// Decodes a whole image file held in memory into a new picture on the shared heap. The one
// entry for every decoder: any bytes at all give a picture or a failure. 16-bit samples are
// kept with keep_16_bits, else rounded to 8.
bool DecodeImage(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure,
                 bool keep_16_bits = false);

// The bits a sample that format writes for a picture of picture_bits with options.bits;
// 0, with the reason, when options ask 16 of a format that holds 8.
uint32_t WrittenBits(const ImageFormat& format, uint32_t picture_bits, const SaveOptions& options,
                     ImageFailure* failure);

// Encodes picture (grey or colour, 8 or 16 bits, any stride) in format into out, at the
// depth WrittenBits answers.
bool EncodeImage(const ImageFormat& format, const Picture& picture, const SaveOptions& options,
                 EncodedBytes* out, ImageFailure* failure);

// The metadata of a row reader settled as a decoded picture's is: its EXIF without a JPEG
// segment's header, saying orientation 1, without a thumbnail. False when the orientation
// turns the picture, which takes the whole image.
bool SettleRowMetadata(ImageMetadata* metadata);

// The format whose reader takes a file that starts with the bytes of prefix (the file's
// first 64 KiB, or all of it), as DecodeImage chooses; null when none does.
const ImageFormat* FormatOfContent(const uint8_t* prefix, size_t size);

// The format a format option names ("png", "JPG", ".tif"), or null.
const ImageFormat* FormatNamed(const char* name);
// The format of path's extension (case-insensitive), or null when it has none or an unknown one.
const ImageFormat* FormatOfPath(const char* path);
