// GIF through giflib: the first frame on the logical screen, read only, with the colour
// profile and XMP of its application extensions.
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "FormatCodecs.h"

namespace {

// giflib's input: the file in memory, which never fails a read.
int ReadGif(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  return static_cast<int>(source->Read(out, static_cast<size_t>(std::max(count, 0)), nullptr));
}

bool RecogniseGif(const uint8_t* bytes, size_t size) {
  return StartsWith(bytes, size, "GIF87a", 6) || StartsWith(bytes, size, "GIF89a", 6);
}

bool GifFailure(const GifFileType* gif, ImageFailure* failure) {
  // giflib has no text for a code it does not know, and a null must not reach "%s".
  const char* reason = GifErrorString(gif->Error);
  return Fail(failure, "GIF: %s", reason ? reason : "cannot decode");
}

// A frame without a colour table, its own or the screen's, shows its indices as grey levels
// (0 black to 255 white), as other readers show such files.
void PutColour(const ColorMapObject* map, int index, uint8_t* out) {
  if (map == nullptr) {
    std::memset(out, index, 3);
    return;
  }
  if (index < 0 || index >= map->ColorCount) {
    std::memset(out, 0, 3);  // an index past the colour table reads as black
    return;
  }
  out[0] = map->Colors[index].Red;
  out[1] = map->Colors[index].Green;
  out[2] = map->Colors[index].Blue;
}

// Reads the frame whose descriptor was just read onto the screen: transparency is
// dropped with alpha, so every pixel takes its table colour.
bool ReadFrame(GifFileType* gif, Picture* picture, ImageFailure* failure) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (frame.Width <= 0 || frame.Height <= 0) return Fail(failure, "GIF: empty frame");
  auto* line = static_cast<GifPixelType*>(std::malloc(static_cast<size_t>(frame.Width)));
  if (line == nullptr) return Fail(failure, "not enough memory");
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  int passes = frame.Interlace ? 4 : 1;
  // The frame's columns that lie on the screen.
  const long long left = frame.Left;
  const long long first = std::max(0LL, -left);
  const long long end = std::min<long long>(frame.Width, picture->width - left);
  bool read = true;
  for (int pass = 0; read && pass < passes; ++pass) {
    int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; read && row < frame.Height; row += step) {
      read = DGifGetLine(gif, line, frame.Width) == GIF_OK;
      long long y = static_cast<long long>(frame.Top) + row;
      if (!read || y < 0 || y >= picture->height) continue;
      uint8_t* out = picture->Row(static_cast<uint32_t>(y));
      for (long long x = first; x < end; ++x) PutColour(map, line[x], out + (left + x) * 3);
    }
  }
  std::free(line);
  return read ? true : GifFailure(gif, failure);
}

// The screen before the frame: the background colour of the global table, or black.
void FillBackground(const GifFileType* gif, Picture* picture) {
  uint8_t colour[3] = {0, 0, 0};
  if (gif->SColorMap != nullptr) PutColour(gif->SColorMap, gif->SBackGroundColor, colour);
  for (uint32_t y = 0; y < picture->height; ++y) {
    for (uint32_t x = 0; x < picture->width; ++x) std::memcpy(picture->Row(y) + x * 3, colour, 3);
  }
}

// The block an application extension before the first frame holds, by its name: a colour
// profile in sub-blocks ("ICCRGBG1012"), or an XMP packet written as it is, so that its own
// bytes are read as the lengths of sub-blocks ("XMP DataXMP"), and ended by a trailer whose
// lengths count down to the end. XMP has no byte 1, where that trailer starts.
std::string* BlockOfApplication(const GifByteType* first, ImageMetadata* metadata, bool* raw) {
  if (first == nullptr || first[0] != 11) return nullptr;
  *raw = std::memcmp(first + 1, "XMP DataXMP", 11) == 0;
  if (*raw) return &metadata->xmp;
  return std::memcmp(first + 1, "ICCRGBG1012", 11) == 0 ? &metadata->icc : nullptr;
}

// Reads an extension's sub-blocks to its end, into the block it holds (null: none).
bool ReadExtension(GifFileType* gif, GifByteType* extension, std::string* block, bool raw,
                   ImageFailure* failure) {
  try {
    std::string data;
    while (extension != nullptr) {
      if (DGifGetExtensionNext(gif, &extension) != GIF_OK) return GifFailure(gif, failure);
      if (block == nullptr || extension == nullptr) continue;
      if (raw) data += static_cast<char>(extension[0]);
      data.append(reinterpret_cast<const char*>(extension + 1), extension[0]);
    }
    if (block != nullptr && block->empty())
      block->assign(data, 0, raw ? data.find('\x01') : data.npos);
    return true;
  } catch (const std::bad_alloc&) {
    return Fail(failure, "not enough memory");
  }
}

bool ReadFirstFrame(GifFileType* gif, Picture* picture, ImageFailure* failure) {
  if (!AllocatePicture(static_cast<uint32_t>(std::max(gif->SWidth, 0)),
                       static_cast<uint32_t>(std::max(gif->SHeight, 0)), 3, picture, failure)) {
    return false;
  }
  FillBackground(gif, picture);
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return GifFailure(gif, failure);
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) return GifFailure(gif, failure);
      return ReadFrame(gif, picture, failure);
    }
    if (type == TERMINATE_RECORD_TYPE) return Fail(failure, "GIF: the file has no image");
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* extension = nullptr;
    if (DGifGetExtension(gif, &code, &extension) != GIF_OK) return GifFailure(gif, failure);
    bool raw = false;
    std::string* block = code == APPLICATION_EXT_FUNC_CODE
                             ? BlockOfApplication(extension, &picture->metadata, &raw)
                             : nullptr;
    if (!ReadExtension(gif, extension, block, raw, failure)) return false;
  }
}

bool DecodeGif(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  MemorySource source(bytes, size);
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGif, &error);
  if (gif == nullptr) {
    const char* reason = GifErrorString(error);
    return Fail(failure, "GIF: %s", reason ? reason : "cannot open");
  }
  bool decoded = ReadFirstFrame(gif, picture, failure);
  DGifCloseFile(gif, &error);
  return decoded;
}

}  // namespace

const ImageFormat kGifFormat = {"GIF", "gif", RecogniseGif, DecodeGif, nullptr};
