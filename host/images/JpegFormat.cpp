// JPEG through libjpeg-turbo at its default, accurate settings: baseline, progressive,
// grey, colour and CMYK, with the metadata of JpegMetadata.h both ways.
#include <csetjmp>
#include <cstdio>  // jpeglib.h wants FILE and size_t declared first
#include <cstdlib>

#include <jpeglib.h>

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

bool RecogniseJpeg(const uint8_t* bytes, size_t size) { return StartsWith(bytes, size, "\xff\xd8\xff", 3); }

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

// What the decoder owns, off the stack so that it keeps its values across a jump.
struct JpegDecoding {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  uint8_t* cmyk_row;  // null unless the file is CMYK
};

bool ReadJpeg(JpegDecoding* d, const uint8_t* bytes, size_t size, Picture* picture,
              ImageFailure* failure) {
  UseErrors(&d->errors, failure, reinterpret_cast<jpeg_common_struct*>(&d->cinfo));
  if (setjmp(d->errors.jump)) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_create_decompress(&d->cinfo);
  // The library's own buffers (whole-image coefficients of a progressive file) stay
  // within a bound of the same order as the pixels.
  d->cinfo.mem->max_memory_to_use = 3L << 29;
  jpeg_mem_src(&d->cinfo, bytes, static_cast<unsigned long>(size));
  SaveJpegMarkers(&d->cinfo);
  jpeg_read_header(&d->cinfo, TRUE);
  if (!ReadJpegMetadata(&d->cinfo, &picture->metadata)) {  // the saved markers go with the decoding
    Fail(failure, "not enough memory");
    std::longjmp(d->errors.jump, 1);
  }
  J_COLOR_SPACE space = d->cinfo.jpeg_color_space;
  bool cmyk = space == JCS_CMYK || space == JCS_YCCK, grey = space == JCS_GRAYSCALE;
  d->cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  if (!AllocatePicture(d->cinfo.image_width, d->cinfo.image_height, grey ? 1 : 3, picture, failure)) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_start_decompress(&d->cinfo);
  if (d->cinfo.output_width != picture->width || d->cinfo.output_height != picture->height) {
    Fail(failure, "JPEG: unexpected output size");
    std::longjmp(d->errors.jump, 1);
  }
  if (cmyk && (d->cmyk_row = static_cast<uint8_t*>(std::malloc(size_t{picture->width} * 4))) == nullptr) {
    Fail(failure, "not enough memory");
    std::longjmp(d->errors.jump, 1);
  }
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    uint8_t* row = picture->Row(d->cinfo.output_scanline);
    JSAMPROW target = cmyk ? d->cmyk_row : row;
    jpeg_read_scanlines(&d->cinfo, &target, 1);
    if (cmyk) CmykToRgb(d->cmyk_row, picture->width, d->cinfo.saw_Adobe_marker, row);
  }
  jpeg_finish_decompress(&d->cinfo);
  jpeg_destroy_decompress(&d->cinfo);
  return true;
}

bool DecodeJpeg(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  auto* d = static_cast<JpegDecoding*>(std::calloc(1, sizeof(JpegDecoding)));
  if (d == nullptr) return Fail(failure, "not enough memory");
  bool decoded = ReadJpeg(d, bytes, size, picture, failure);
  std::free(d->cmyk_row);
  std::free(d);
  return decoded;
}

// A destination that writes the compressed file into an EncodedBytes, a chunk at a time.
struct JpegOutput {
  jpeg_destination_mgr manager;
  EncodedBytes* out;
  JOCTET chunk[kOutputChunk];
};

void StartOutput(j_compress_ptr cinfo) {
  auto* output = reinterpret_cast<JpegOutput*>(cinfo->dest);
  output->manager.next_output_byte = output->chunk;
  output->manager.free_in_buffer = kOutputChunk;
}

void FailOutput(j_compress_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  Fail(errors->failure, "not enough memory");
  std::longjmp(errors->jump, 1);
}

boolean WriteChunk(j_compress_ptr cinfo) {
  auto* output = reinterpret_cast<JpegOutput*>(cinfo->dest);
  if (!output->out->Write(output->chunk, kOutputChunk)) FailOutput(cinfo);
  StartOutput(cinfo);
  return TRUE;
}

void EndOutput(j_compress_ptr cinfo) {
  auto* output = reinterpret_cast<JpegOutput*>(cinfo->dest);
  if (!output->out->Write(output->chunk, kOutputChunk - output->manager.free_in_buffer)) {
    FailOutput(cinfo);
  }
}

// The luma's sampling factors against the two chroma components' 1 x 1: 2 x 2 halves the
// colour both ways (420), 2 x 1 across only (422), 1 x 1 keeps it whole (444).
void SetSubsampling(jpeg_compress_struct* cinfo, int subsampling, int quality) {
  if (subsampling == 0) subsampling = quality >= kFullColourQuality ? 444 : 420;
  cinfo->comp_info[0].h_samp_factor = subsampling == 444 ? 1 : 2;
  cinfo->comp_info[0].v_samp_factor = subsampling == 420 ? 2 : 1;
}

struct JpegEncoding {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  JpegOutput output;
};

bool EncodeJpeg(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                ImageFailure* failure) {
  if (!CheckJpegMetadata(picture.metadata, failure)) return false;
  auto* e = static_cast<JpegEncoding*>(std::malloc(sizeof(JpegEncoding)));
  if (e == nullptr) return Fail(failure, "not enough memory");
  UseErrors(&e->errors, failure, reinterpret_cast<jpeg_common_struct*>(&e->cinfo));
  if (setjmp(e->errors.jump)) {
    jpeg_destroy_compress(&e->cinfo);
    std::free(e);
    return false;
  }
  jpeg_create_compress(&e->cinfo);
  e->output.manager.init_destination = StartOutput;
  e->output.manager.empty_output_buffer = WriteChunk;
  e->output.manager.term_destination = EndOutput;
  e->output.out = out;
  e->cinfo.dest = &e->output.manager;
  e->cinfo.image_width = picture.width;
  e->cinfo.image_height = picture.height;
  e->cinfo.input_components = static_cast<int>(picture.channels);
  e->cinfo.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&e->cinfo);
  const int quality = options.quality > 0 ? options.quality : kDefaultQuality;
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  if (picture.channels == 3) SetSubsampling(&e->cinfo, options.subsampling, quality);
  jpeg_start_compress(&e->cinfo, TRUE);
  WriteJpegMetadata(&e->cinfo, picture.metadata);
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW row = picture.Row(e->cinfo.next_scanline);
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  std::free(e);
  return true;
}

}  // namespace

const ImageFormat kJpegFormat = {"JPEG", "jpg jpeg jpe", RecogniseJpeg, DecodeJpeg, EncodeJpeg, false};
