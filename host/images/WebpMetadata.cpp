/*
 * Moves three metadata blocks between an ImageMetadata and the chunks of a WebP file. One table
 * pairs each chunk name with its string member, and reading, writing and the check for emptiness
 * all loop over it. Both directions borrow the caller's bytes, which must stay alive until the mux
 * is deleted.
 */
#include "WebpMetadata.h"

#include <webp/mux.h>

#include <string>

namespace {

struct Chunk {
  const char* fourcc;
  std::string ImageMetadata::*block;
};
// Names are four characters, so "XMP " needs its trailing space.
const Chunk kChunks[] = {
    {"ICCP", &ImageMetadata::icc}, {"EXIF", &ImageMetadata::exif}, {"XMP ", &ImageMetadata::xmp}};

const char* MuxText(WebPMuxError error) {
  switch (error) {
    case WEBP_MUX_MEMORY_ERROR:
      return "not enough memory";
    case WEBP_MUX_BAD_DATA:
      return "WebP: the encoded image cannot take the metadata";
    default:
      return "WebP: cannot add the metadata";
  }
}

bool HasChunks(const ImageMetadata& metadata) {
  for (const Chunk& chunk : kChunks) {
    if (!(metadata.*chunk.block).empty()) return true;
  }
  return false;
}

}  // namespace

bool ReadWebpMetadata(const uint8_t* bytes, size_t size, ImageMetadata* metadata) {
  const WebPData data{bytes, size};
  WebPMux* mux = WebPMuxCreate(&data, 0);  // reads the chunks in place
  if (mux == nullptr) return true;
  bool kept = true;
  for (const Chunk& chunk : kChunks) {
    WebPData found;
    // After a failed SetBlock the loop only runs out, so the mux is still deleted.
    if (kept && WebPMuxGetChunk(mux, chunk.fourcc, &found) == WEBP_MUX_OK) {
      kept = SetBlock(&(metadata->*chunk.block), found.bytes, found.size);
    }
  }
  WebPMuxDelete(mux);
  return kept;
}

bool WriteWebpFile(const uint8_t* encoded, size_t size, const ImageMetadata& metadata,
                   EncodedBytes* out, ImageFailure* failure) {
  // With all three blocks empty, the encoded bytes go out unchanged.
  if (!HasChunks(metadata)) return out->Write(encoded, size) || Fail(failure, "not enough memory");
  const WebPData image{encoded, size};
  WebPMux* mux = WebPMuxCreate(&image, 0);
  if (mux == nullptr) return Fail(failure, "not enough memory");
  WebPMuxError error = WEBP_MUX_OK;
  for (const Chunk& chunk : kChunks) {
    const std::string& block = metadata.*chunk.block;
    // The first error sticks: if ICCP fails, EXIF and XMP are skipped, and so is the assembly.
    if (block.empty() || error != WEBP_MUX_OK) continue;
    const WebPData data{reinterpret_cast<const uint8_t*>(block.data()), block.size()};
    error = WebPMuxSetChunk(mux, chunk.fourcc, &data, 0);  // the blocks outlive the mux
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (error == WEBP_MUX_OK) error = WebPMuxAssemble(mux, &assembled);
  // The assembled file has its own buffer, so it outlives the mux.
  WebPMuxDelete(mux);
  bool written = error == WEBP_MUX_OK && out->Write(assembled.bytes, assembled.size);
  WebPDataClear(&assembled);
  if (error != WEBP_MUX_OK) return Fail(failure, "%s", MuxText(error));
  return written || Fail(failure, "not enough memory");
}
