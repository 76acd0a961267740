#include "ImageFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/bitmap/BitmapData.h"

namespace {

// The largest pixel buffer the host makes: well inside the 32-bit fields of the record,
// and inside the signed 32-bit product of Height and Stride that duplication takes.
constexpr uint32_t kMaxPixelBytes = uint32_t{1} << 30;
constexpr int kJpegQuality = 90;

// Row length and buffer size of an image, checked before anything is allocated.
struct ImageLayout {
  uint32_t row_bytes;  // bytes of pixels per row
  uint32_t stride;     // row_bytes rounded up to a multiple of 4
  uint32_t bytes;      // Height x stride
};

bool PlanLayout(uint32_t width, uint32_t height, uint32_t channels, ImageLayout* layout) {
  ImageLayout planned{};
  if (width == 0 || height == 0 || !sizes::Multiply(width, channels, &planned.row_bytes) ||
      !sizes::RoundUp(planned.row_bytes, 4u, &planned.stride) ||
      !sizes::Multiply(planned.stride, height, &planned.bytes) || planned.bytes > kMaxPixelBytes) {
    return false;
  }
  *layout = planned;
  return true;
}

// Why the last step failed, in words for a script.
struct Failure {
  char text[256];
};

bool Fail(Failure* failure, const char* text) {
  std::snprintf(failure->text, sizeof failure->text, "%s", text);
  return false;
}

// The decoder's own reasons are single words ("outofdata", "unknown image type").
void FailDecoding(Failure* failure) {
  std::snprintf(failure->text, sizeof failure->text, "cannot read the image (%s)",
                stbi_failure_reason());
}

// --- Reading ------------------------------------------------------------------------------

// A record on the shared heap holding a copy of the decoded rows, padded to its stride.
BitmapData* MakeRecord(const stbi_uc* decoded, uint32_t width, uint32_t height,
                       uint32_t channels, const ImageLayout& layout) {
  auto* record = static_cast<BitmapData*>(platform::SharedAlloc(sizeof(BitmapData)));
  auto* pixels = static_cast<uint8_t*>(platform::SharedAlloc(layout.bytes));
  if (record == nullptr || pixels == nullptr) {
    platform::SharedFree(record);
    platform::SharedFree(pixels);
    return nullptr;
  }
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(pixels + size_t{y} * layout.stride, decoded + size_t{y} * layout.row_bytes,
                layout.row_bytes);
  }
  record->Width = width;
  record->Height = height;
  record->Stride = layout.stride;
  record->ColorType = channels == 1 ? ColorTypeGray : ColorTypeRGB;
  record->Pixels = pixels;
  return record;
}

// Decodes the open image file into a new record, or null with the reason.
BitmapData* DecodeImage(FILE* file, Failure* failure) {
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_file(file, &width, &height, &components)) {
    if (std::ferror(file)) {  // a folder, for one
      Fail(failure, std::strerror(errno));
      return nullptr;
    }
    // The header check names only the last format it tried ("unknown image type"). The
    // decoder stops at the same header with the reason of the file's own format ("too
    // large"), before it allocates any pixels.
    stbi_image_free(stbi_load_from_file(file, &width, &height, &components, 0));
    FailDecoding(failure);
    return nullptr;
  }
  uint32_t channels = components <= 2 ? 1 : 3;
  ImageLayout layout;
  if (!PlanLayout(static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels, &layout)) {
    std::snprintf(failure->text, sizeof failure->text, "image too large (%d x %d pixels)", width,
                  height);
    return nullptr;
  }
  int decoded_width = 0, decoded_height = 0;
  stbi_uc* decoded =
      stbi_load_from_file(file, &decoded_width, &decoded_height, &components, channels);
  if (decoded == nullptr) {
    FailDecoding(failure);
    return nullptr;
  }
  BitmapData* record = nullptr;
  if (decoded_width == width && decoded_height == height) {
    record = MakeRecord(decoded, width, height, channels, layout);
    if (record == nullptr) Fail(failure, "not enough memory");
  } else {
    Fail(failure, "the image changed its size while it was decoded");
  }
  stbi_image_free(decoded);
  return record;
}

BitmapData* ReadImageFile(const char* path, Failure* failure) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    Fail(failure, std::strerror(errno));
    return nullptr;
  }
  BitmapData* record = DecodeImage(file, failure);
  std::fclose(file);
  return record;
}

// --- Writing ------------------------------------------------------------------------------

enum class FileFormat { Unknown, Png, Bmp, Tga, Jpeg };

// Equal texts when letters are compared without regard to case (extensions are ASCII).
bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return *a == *b;
}

FileFormat FormatOf(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || std::strchr(dot, '/') != nullptr) return FileFormat::Unknown;
  if (SameIgnoringCase(dot, ".png")) return FileFormat::Png;
  if (SameIgnoringCase(dot, ".bmp")) return FileFormat::Bmp;
  if (SameIgnoringCase(dot, ".tga")) return FileFormat::Tga;
  if (SameIgnoringCase(dot, ".jpg") || SameIgnoringCase(dot, ".jpeg")) return FileFormat::Jpeg;
  return FileFormat::Unknown;
}

// The writers other than PNG's want rows without padding.
uint8_t* PackRows(const BitmapData& record, const ImageLayout& layout) {
  auto* packed = static_cast<uint8_t*>(std::malloc(size_t{layout.row_bytes} * record.Height));
  if (packed == nullptr) return nullptr;
  for (uint32_t y = 0; y < record.Height; ++y) {
    std::memcpy(packed + size_t{y} * layout.row_bytes, record.Pixels + size_t{y} * record.Stride,
                layout.row_bytes);
  }
  return packed;
}

// stb's own file writers answer success after a short write (a full disk) and never check
// the close; writing through a stream of our own sees both.
void WriteToStream(void* stream, void* data, int size) {
  std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(stream));
}

// Encodes the image into file: 1 when encoded, 0 when the encoder failed, -1 with no memory.
int Encode(FileFormat format, FILE* file, const BitmapData& record, int channels,
           const ImageLayout& layout) {
  int width = static_cast<int>(record.Width), height = static_cast<int>(record.Height);
  if (format == FileFormat::Png) {
    return stbi_write_png_to_func(WriteToStream, file, width, height, channels, record.Pixels,
                                  static_cast<int>(record.Stride));
  }
  uint8_t* packed = PackRows(record, layout);
  if (packed == nullptr) return -1;
  int encoded = 0;
  if (format == FileFormat::Bmp) {
    encoded = stbi_write_bmp_to_func(WriteToStream, file, width, height, channels, packed);
  }
  if (format == FileFormat::Tga) {
    encoded = stbi_write_tga_to_func(WriteToStream, file, width, height, channels, packed);
  }
  if (format == FileFormat::Jpeg) {
    encoded = stbi_write_jpg_to_func(WriteToStream, file, width, height, channels, packed,
                                     kJpegQuality);
  }
  std::free(packed);
  return encoded;
}

bool WriteImageFile(const BitmapData* record, const char* path, Failure* failure) {
  if (record == nullptr) return Fail(failure, "the bitmap has been deleted");
  if (record->ColorType != ColorTypeRGB && record->ColorType != ColorTypeGray) {
    std::snprintf(failure->text, sizeof failure->text,
                  "only RGB and Gray bitmaps can be saved (colour type %d)", record->ColorType);
    return false;
  }
  FileFormat format = FormatOf(path);
  if (format == FileFormat::Unknown) {
    return Fail(failure, "unknown file type (use .png, .bmp, .tga or .jpg)");
  }
  uint32_t channels = record->ColorType == ColorTypeGray ? 1 : 3;
  ImageLayout layout;
  uint32_t bytes = 0;
  if (record->Pixels == nullptr || !PlanLayout(record->Width, record->Height, channels, &layout) ||
      record->Stride < layout.row_bytes ||
      !sizes::Multiply(record->Stride, record->Height, &bytes) || bytes > kMaxPixelBytes) {
    return Fail(failure, "the bitmap has no valid pixel buffer");
  }
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return Fail(failure, std::strerror(errno));
  errno = 0;
  int encoded = Encode(format, file, *record, static_cast<int>(channels), layout);
  bool failed = std::ferror(file) != 0;
  failed = std::fclose(file) != 0 || failed;
  if (encoded < 0) return Fail(failure, "not enough memory");
  if (encoded == 0) return Fail(failure, "cannot encode the image");
  if (failed) return Fail(failure, errno != 0 ? std::strerror(errno) : "cannot write the file");
  return true;
}

// --- Script functions ---------------------------------------------------------------------

// nil, "path: reason": the io.open convention.
int PushFailure(lua_State* L, const char* path, const Failure& failure) {
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", path, failure.text);
  return 2;
}

int LoadBitmap(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // The value is made first, empty, so that nothing can raise once the record exists.
  auto** slot = static_cast<BitmapData**>(lua_newuserdata(L, sizeof(BitmapData*)));
  *slot = nullptr;
  luaL_getmetatable(L, "LBitmapData");
  lua_setmetatable(L, -2);
  Failure failure;
  BitmapData* record = ReadImageFile(path, &failure);
  if (record == nullptr) return PushFailure(L, path, failure);
  *slot = record;
  return 1;
}

int SaveBitmap(lua_State* L) {
  auto** slot = static_cast<BitmapData**>(luaL_checkudata(L, 1, "LBitmapData"));
  const char* path = luaL_checkstring(L, 2);
  Failure failure;
  if (!WriteImageFile(*slot, path, &failure)) return PushFailure(L, path, failure);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void OpenImageFiles(lua_State* L) {
  lua_register(L, "LoadBitmap", LoadBitmap);
  lua_register(L, "SaveBitmap", SaveBitmap);
}
