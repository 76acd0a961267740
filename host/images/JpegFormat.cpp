// JPEG through libjpeg-turbo at its default, accurate settings: baseline, progressive,
// grey, colour and CMYK, with the metadata of JpegMetadata.h both ways.
#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h wants FILE and size_t declared first
#include <memory>
#include <new>
#include <utility>

// jerror.h builds on jpeglib.h, which comes first.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "FormatCodecs.h"
#include "JpegMetadata.h"

namespace {

constexpr int kDefaultQuality = 90;
constexpr int kFullColourQuality = 90;  // from here up the colour is kept at full resolution
constexpr size_t kOutputChunk = 64 * 1024;

// The library's error manager, with where to jump and where to say why.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  ImageFailure* failure;
};

void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Fail(errors->failure, "JPEG: %s", text);
  std::longjmp(errors->jump, 1);
}

// A warning means corrupt or missing data ("Premature end of JPEG file"), which the library
// would make up: a failure here. Other levels are trace messages.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnJpegError(cinfo);
}

void UseErrors(JpegErrors* errors, ImageFailure* failure, jpeg_common_struct* cinfo) {
  cinfo->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = OnJpegError;
  errors->manager.emit_message = OnJpegMessage;
  errors->failure = failure;
}

bool RecogniseJpeg(const uint8_t* bytes, size_t size) {
  return StartsWith(bytes, size, "\xff\xd8\xff", 3);
}

// One CMYK row to RGB. Files with an Adobe marker (nearly all) store the inks inverted.
void CmykToRgb(const uint8_t* cmyk, uint32_t width, bool inverted, uint8_t* rgb) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    uint32_t k = inverted ? cmyk[3] : 255 - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      uint32_t ink = inverted ? cmyk[c] : 255 - cmyk[c];
      rgb[c] = static_cast<uint8_t>((ink * k + 127) / 255);
    }
  }
}

// A JPEG's rows as they are decoded, read from a byte source through the library's source
// manager; the whole-image decoder reads through it too.
class JpegRowReader : public RowReader {
 public:
  explicit JpegRowReader(ByteSource* source) : source_(source) {}
  ~JpegRowReader() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  bool Open(ImageFailure* failure) {
    return ReadHeader(failure) &&
           CheckRowShape(shape_.width, shape_.height, shape_.channels, failure) && Start(failure);
  }

  // The header and the metadata before the pixels, which settle the shape.
  bool ReadHeader(ImageFailure* failure) {
    UseErrors(&errors_, &error_, reinterpret_cast<jpeg_common_struct*>(&cinfo_));
    if (setjmp(errors_.jump)) return Failed(failure);
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.mem->max_memory_to_use = 3L << 29;
    input_.manager.init_source = [](j_decompress_ptr) {};
    input_.manager.fill_input_buffer = FillInput;
    input_.manager.skip_input_data = SkipInput;
    input_.manager.resync_to_restart = jpeg_resync_to_restart;
    input_.manager.term_source = [](j_decompress_ptr) {};
    input_.manager.bytes_in_buffer = 0;
    input_.manager.next_input_byte = nullptr;
    input_.reader = this;
    cinfo_.src = &input_.manager;
    SaveJpegMarkers(&cinfo_);
    jpeg_read_header(&cinfo_, TRUE);
    if (!ReadJpegMetadata(&cinfo_, &metadata_)) return Fail(failure, "not enough memory");
    const J_COLOR_SPACE space = cinfo_.jpeg_color_space;
    cmyk_ = space == JCS_CMYK || space == JCS_YCCK;
    const bool grey = space == JCS_GRAYSCALE;
    cinfo_.out_color_space = cmyk_ ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    shape_ = RowShape{cinfo_.image_width, cinfo_.image_height, grey ? 1u : 3u};
    return true;
  }

  // The decoder started, for the rows.
  bool Start(ImageFailure* failure) {
    if (setjmp(errors_.jump)) return Failed(failure);
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_width != shape_.width || cinfo_.output_height != shape_.height) {
      return Fail(failure, "JPEG: unexpected output size");
    }
    if (cmyk_) cmyk_row_.reset(new (std::nothrow) uint8_t[size_t{shape_.width} * 4]);
    return !cmyk_ || cmyk_row_ != nullptr || Fail(failure, "not enough memory");
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    if (setjmp(errors_.jump)) return Failed(failure);
    Scan(row);
    return true;
  }

  bool Finish(ImageFailure* failure) override {
    if (setjmp(errors_.jump)) return Failed(failure);
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

 private:
  struct Input {
    jpeg_source_mgr manager;
    JpegRowReader* reader;
    JOCTET buffer[kOutputChunk];
  };

  // The next bytes; at the end of the file the library's own answer, an end marker and the
  // warning that makes the decoder fail, as it does for a file in memory.
  static boolean FillInput(j_decompress_ptr cinfo) {
    auto* input = reinterpret_cast<Input*>(cinfo->src);
    JpegRowReader* reader = input->reader;
    const long got = reader->source_->Read(input->buffer, sizeof input->buffer, &reader->error_);
    if (got < 0) std::longjmp(reader->errors_.jump, 1);
    if (got == 0) {
      static const JOCTET kEnd[] = {0xff, JPEG_EOI};
      WARNMS(cinfo, JWRN_JPEG_EOF);
      input->manager.next_input_byte = kEnd;
      input->manager.bytes_in_buffer = 2;
      return TRUE;
    }
    input->manager.next_input_byte = input->buffer;
    input->manager.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
  }

  static void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* source = cinfo->src;
    while (count > 0) {
      if (source->bytes_in_buffer == 0) FillInput(cinfo);
      const size_t taken = std::min(static_cast<size_t>(count), source->bytes_in_buffer);
      source->next_input_byte += taken;
      source->bytes_in_buffer -= taken;
      count -= static_cast<long>(taken);
    }
  }

  // Out of line, so that nothing of it lives in ReadRow's frame across the library's jump.
  __attribute__((noinline)) void Scan(uint8_t* row) {
    JSAMPROW target = cmyk_ ? cmyk_row_.get() : row;
    jpeg_read_scanlines(&cinfo_, &target, 1);
    if (cmyk_) CmykToRgb(cmyk_row_.get(), shape_.width, cinfo_.saw_Adobe_marker, row);
  }

  bool Failed(ImageFailure* failure) {
    *failure = error_;
    return false;
  }

  ByteSource* source_;
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  ImageFailure error_;
  Input input_{};
  bool created_ = false;
  bool cmyk_ = false;
  std::unique_ptr<uint8_t[]> cmyk_row_;
};

// The whole image: the row reader over the file in memory, into a picture allocated before
// the decoder starts, so that one too large is refused before the library takes its memory.
bool DecodeJpeg(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  MemorySource source(bytes, size);
  std::unique_ptr<JpegRowReader> reader(new (std::nothrow) JpegRowReader(&source));
  if (reader == nullptr) return Fail(failure, "not enough memory");
  const RowShape& shape = reader->Shape();
  if (!reader->ReadHeader(failure) ||
      !AllocatePicture(shape.width, shape.height, shape.channels, picture, failure) ||
      !reader->Start(failure)) {
    return false;
  }
  for (uint32_t y = 0; y < shape.height; ++y) {
    if (!reader->ReadRow(picture->Row(y), failure)) return false;
  }
  if (!reader->Finish(failure)) return false;
  picture->metadata = std::move(*reader->Metadata());
  return true;
}

bool OpenJpegReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto* jpeg = new (std::nothrow) JpegRowReader(source);
  reader->reset(jpeg);
  return (jpeg != nullptr || Fail(failure, "not enough memory")) && jpeg->Open(failure);
}

// A destination that writes the compressed file to a byte sink, a chunk at a time.
struct JpegOutput {
  jpeg_destination_mgr manager;
  ByteSink* sink;
  JOCTET chunk[kOutputChunk];
};

void StartOutput(j_compress_ptr cinfo) {
  auto* output = reinterpret_cast<JpegOutput*>(cinfo->dest);
  output->manager.next_output_byte = output->chunk;
  output->manager.free_in_buffer = kOutputChunk;
}

void PutOutput(j_compress_ptr cinfo, size_t size) {
  auto* output = reinterpret_cast<JpegOutput*>(cinfo->dest);
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (!output->sink->Write(output->chunk, size, errors->failure)) std::longjmp(errors->jump, 1);
}

boolean WriteChunk(j_compress_ptr cinfo) {
  PutOutput(cinfo, kOutputChunk);
  StartOutput(cinfo);
  return TRUE;
}

void EndOutput(j_compress_ptr cinfo) {
  PutOutput(cinfo,
            kOutputChunk - reinterpret_cast<JpegOutput*>(cinfo->dest)->manager.free_in_buffer);
}

// The luma's sampling factors against the two chroma components' 1 x 1: 2 x 2 halves the
// colour both ways (420), 2 x 1 across only (422), 1 x 1 keeps it whole (444).
void SetSubsampling(jpeg_compress_struct* cinfo, int subsampling, int quality) {
  if (subsampling == 0) subsampling = quality >= kFullColourQuality ? 444 : 420;
  cinfo->comp_info[0].h_samp_factor = subsampling == 444 ? 1 : 2;
  cinfo->comp_info[0].v_samp_factor = subsampling == 420 ? 2 : 1;
}

// Rows into a JPEG as they come, its metadata's segments before them.
class JpegRowWriter : public RowWriter {
 public:
  explicit JpegRowWriter(ByteSink* sink) { output_.sink = sink; }
  ~JpegRowWriter() override {
    if (created_) jpeg_destroy_compress(&cinfo_);
  }

  bool Start(const RowShape& shape, const ImageMetadata& metadata, const SaveOptions& options,
             ImageFailure* failure) {
    if (!CheckJpegMetadata(metadata, failure)) return false;
    UseErrors(&errors_, &error_, reinterpret_cast<jpeg_common_struct*>(&cinfo_));
    if (setjmp(errors_.jump)) return Failed(failure);
    jpeg_create_compress(&cinfo_);
    created_ = true;
    output_.manager.init_destination = StartOutput;
    output_.manager.empty_output_buffer = WriteChunk;
    output_.manager.term_destination = EndOutput;
    cinfo_.dest = &output_.manager;
    cinfo_.image_width = shape.width;
    cinfo_.image_height = shape.height;
    cinfo_.input_components = static_cast<int>(shape.channels);
    cinfo_.in_color_space = shape.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    const int quality = options.quality > 0 ? options.quality : kDefaultQuality;
    jpeg_set_quality(&cinfo_, quality, TRUE);
    if (shape.channels == 3) SetSubsampling(&cinfo_, options.subsampling, quality);
    jpeg_start_compress(&cinfo_, TRUE);
    WriteJpegMetadata(&cinfo_, metadata);
    return true;
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    if (setjmp(errors_.jump)) return Failed(failure);
    JSAMPROW rows = const_cast<uint8_t*>(row);
    jpeg_write_scanlines(&cinfo_, &rows, 1);
    return true;
  }

  bool Finish(ImageFailure* failure) override {
    if (setjmp(errors_.jump)) return Failed(failure);
    jpeg_finish_compress(&cinfo_);
    return true;
  }

 private:
  bool Failed(ImageFailure* failure) {
    *failure = error_;
    return false;
  }

  jpeg_compress_struct cinfo_{};
  JpegErrors errors_{};
  ImageFailure error_;
  JpegOutput output_{};
  bool created_ = false;
};

bool OpenJpegWriter(const RowShape& shape, const ImageMetadata& metadata,
                    const SaveOptions& options, ByteSink* sink, std::unique_ptr<RowWriter>* writer,
                    ImageFailure* failure) {
  auto* jpeg = new (std::nothrow) JpegRowWriter(sink);
  writer->reset(jpeg);
  return (jpeg != nullptr || Fail(failure, "not enough memory")) &&
         jpeg->Start(shape, metadata, options, failure);
}

bool EncodeJpeg(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                ImageFailure* failure) {
  return EncodeByRows(OpenJpegWriter, picture, options, out, failure);
}

}  // namespace

const ImageFormat kJpegFormat = {"JPEG",     "jpg jpeg jpe", RecogniseJpeg,  DecodeJpeg,
                                 EncodeJpeg, false,          OpenJpegReader, OpenJpegWriter};
