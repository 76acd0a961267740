// RowStreams.h - codecs that take and hand out rows as they go, for images of any height in
// a few rows of memory: a reader decodes from a ByteSource, a writer encodes to a ByteSink.
//
//   std::unique_ptr<RowReader> reader;
//   if (!format.open_reader(&source, &reader, &failure)) ...       // the header is read
//   while (rows left) reader->ReadRow(row, &failure);                // width x channels bytes
//   std::unique_ptr<RowWriter> writer;
//   if (!format.open_writer(shape, metadata, options, &sink, &writer, &failure)) ...
//   while (rows left) writer->WriteRow(row, &failure);
//   writer->Finish(&failure);
//
// A format's whole-image writer is its row writer over the picture's rows, so both give the
// same bytes; a row reader gives the rows that the whole-image reader gives. A reader may
// refuse an image its format streams in other cases (interlaced, metadata after the pixels):
// NeedsWholeImage() then tells, and the whole-image reader takes it. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ImageMetadata.h"
#include "Picture.h"

struct SaveOptions;

// Where a streamed decoder's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to room bytes into buffer: the count, 0 at the end, -1 on failure with the reason in
  // failure.
  virtual long Read(void* buffer, size_t room, ImageFailure* failure) = 0;
  // For formats whose readers go back and forth in the file (TIFF, BMP stored bottom row
  // first): its size, and a move to an offset from its start. A source that cannot do so
  // (a pipe) answers false, and such a file takes the whole-image path.
  virtual bool Size(uint64_t*) { return false; }
  virtual bool Seek(uint64_t, ImageFailure*) { return false; }
};

// Where an encoder's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False on failure, with the reason in failure.
  virtual bool Write(const void* data, size_t size, ImageFailure* failure) = 0;
  // For writers that go back in the file they write (TIFF's directory, BMP's rows bottom
  // first): whether they can, and a move to an offset from the file's start, where the next
  // write goes. Writing past the end grows the file.
  virtual bool CanSeek() const { return false; }
  virtual bool Seek(uint64_t, ImageFailure*) { return false; }
};

// The size and kind of an image's rows.
struct RowShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 grey, 3 colour
  bool alpha = false;     // each pixel's opacity follows its colour in the rows
  uint32_t bits = 8;      // per sample, opacity included: 8, or 16 in the machine's order
};

class RowReader {
 public:
  virtual ~RowReader() = default;
  const RowShape& Shape() const { return shape_; }
  // The colour profile and metadata read before the pixels, as the file holds them.
  ImageMetadata* Metadata() { return &metadata_; }
  // The next row, top to bottom: width x channels samples into row.
  virtual bool ReadRow(uint8_t* row, ImageFailure* failure) = 0;
  // After the last row: what follows the pixels is read and checked as the whole-image
  // reader checks it. Metadata found only after the pixels, which a writer that has begun
  // can no longer take, fails it with kNeedsWholeImage.
  virtual bool Finish(ImageFailure*) { return true; }

 protected:
  RowShape shape_;
  ImageMetadata metadata_;
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // The next row, top to bottom: width x channels samples (opacity after each with alpha).
  virtual bool WriteRow(const uint8_t* row, ImageFailure* failure) = 0;
  // After the last row.
  virtual bool Finish(ImageFailure* failure) = 0;
};

// What open_reader answers when the image is one its format does not stream.
constexpr char kNeedsWholeImage[] = "needs the whole image";
inline bool NeedsWholeImage(const ImageFailure& failure) {
  return std::strcmp(failure.text, kNeedsWholeImage) == 0;
}

using OpenRowReader = bool (*)(ByteSource* source, std::unique_ptr<RowReader>* reader,
                               ImageFailure* failure);
// The writer writes metadata where its format holds it; a writer is opened only for 16-bit
// rows where its format holds them (ImageFormat::holds_16_bits).
using OpenRowWriter = bool (*)(const RowShape& shape, const ImageMetadata& metadata,
                               const SaveOptions& options, ByteSink* sink,
                               std::unique_ptr<RowWriter>* writer, ImageFailure* failure);
