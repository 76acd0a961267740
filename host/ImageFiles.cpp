#include "ImageFiles.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "ExifBlock.h"
#include "ImageFileIo.h"
#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/bitmap/BitmapData.h"

namespace {

// The metatable of the value that holds a loaded picture's metadata while LoadBitmap hands
// it to the script: a raise on the way leaves the blocks to the collector, not lost.
constexpr char kHeldMetadata[] = "zup_Filter.ImageMetadata";

// The metadata blocks of the info table and of SaveBitmap's options, by their names there.
struct BlockField {
  const char* name;
  std::string ImageMetadata::*member;
};
const BlockField kBlockFields[] = {{"icc", &ImageMetadata::icc},
                                   {"exif", &ImageMetadata::exif},
                                   {"xmp", &ImageMetadata::xmp},
                                   {"iptc", &ImageMetadata::iptc}};
constexpr int kBlockCount = sizeof kBlockFields / sizeof kBlockFields[0];

// A block of SaveBitmap's options: a Lua string, which stays on the stack for the save.
struct BlockView {
  const char* bytes = nullptr;  // null when the option is not given
  size_t size = 0;
};
using Blocks = BlockView[kBlockCount];

// nil, "path: reason": the io.open convention; nil, "reason" without a path.
int PushFailure(lua_State* L, const char* path, const ImageFailure& failure) {
  lua_pushnil(L);
  if (path == nullptr) {
    lua_pushstring(L, failure.text);
  } else {
    lua_pushfstring(L, "%s: %s", path, failure.text);
  }
  return 2;
}

// A record on the shared heap that takes over the picture's pixels.
BitmapData* MakeRecord(Picture* picture) {
  auto* record = static_cast<BitmapData*>(platform::SharedAlloc(sizeof(BitmapData)));
  // The picture still owns its pixels here, so the caller must release it. On success it is
  // emptied below, which leaves the record as the one owner.
  if (record == nullptr) return nullptr;
  record->Width = picture->width;
  record->Height = picture->height;
  record->Stride = picture->stride;
  record->ColorType = picture->channels == 1 ? ColorTypeGray : ColorTypeRGB;
  record->Pixels = picture->pixels;
  *picture = Picture{};
  return record;
}

// The record's pixels as a picture to encode; false when they cannot be saved.
bool ViewRecord(const BitmapData* record, Picture* picture, ImageFailure* failure) {
  if (record == nullptr) return Fail(failure, "the bitmap has been deleted");
  if (record->ColorType != ColorTypeRGB && record->ColorType != ColorTypeGray) {
    return Fail(failure, "only RGB and Gray bitmaps can be saved (colour type %d)",
                record->ColorType);
  }
  uint32_t channels = record->ColorType == ColorTypeGray ? 1 : 3;
  Picture padded;
  size_t bytes = 0;
  if (record->Pixels == nullptr || !PlanPicture(record->Width, record->Height, channels, &padded) ||
      record->Stride < sizes::PixelRowBytes(record->Width, record->GetBpp()) ||
      !record->GetPixelBytes(&bytes) || bytes > kMaxPixelBytes) {
    return Fail(failure, "the bitmap has no valid pixel buffer");
  }
  picture->width = record->Width;
  picture->height = record->Height;
  picture->channels = channels;
  picture->stride = record->Stride;
  picture->pixels = record->Pixels;
  return true;
}

// The metadata blocks of SaveBitmap's options table at index (none or nil: no blocks), left
// on the stack; false with the reason for one that is no string.
bool ReadBlocks(lua_State* L, int index, Blocks blocks, ImageFailure* failure) {
  if (lua_isnoneornil(L, index)) return true;
  for (int i = 0; i < kBlockCount; ++i) {
    const char* name = kBlockFields[i].name;
    lua_getfield(L, index, name);  // ... options.<name>
    if (lua_isnil(L, -1)) continue;
    if (lua_type(L, -1) != LUA_TSTRING) return Fail(failure, "%s must be a string", name);
    blocks[i].bytes = lua_tolstring(L, -1, &blocks[i].size);
  }
  return true;
}

// The picture's metadata from the options' blocks; false for EXIF that is no TIFF structure.
bool CopyBlocks(const Blocks blocks, ImageMetadata* metadata, ImageFailure* failure) {
  for (int i = 0; i < kBlockCount; ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(blocks[i].bytes);
    size_t size = blocks[i].size;
    std::string* block = &(metadata->*kBlockFields[i].member);
    if (bytes != nullptr && block == &metadata->exif) {
      size_t header = ExifHeaderSize(bytes, size);  // as a JPEG segment holds it
      bytes += header, size -= header;
      if (!IsExifBlock(bytes, size)) {
        return Fail(failure, "exif must be a TIFF structure, starting II*\\0 or MM\\0*");
      }
    }
    if (!SetBlock(block, bytes, size)) return Fail(failure, "not enough memory");
  }
  return true;
}

// The record of SaveBitmap's options.alpha at index (none or nil: null), or false with the
// reason for a value that is no bitmap.
bool ReadAlphaOption(lua_State* L, int index, BitmapData** alpha, ImageFailure* failure) {
  *alpha = nullptr;
  if (lua_isnoneornil(L, index)) return true;
  lua_getfield(L, index, "alpha");  // ... options.alpha
  if (lua_isnil(L, -1)) return true;
  bool bitmap = lua_type(L, -1) == LUA_TUSERDATA && lua_getmetatable(L, -1);  // ... alpha mt?
  if (bitmap) {
    luaL_getmetatable(L, "LBitmapData");  // ... alpha mt LBitmapData
    bitmap = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
  }
  if (!bitmap) return Fail(failure, "alpha must be a Gray bitmap");
  *alpha = *static_cast<BitmapData**>(lua_touserdata(L, -1));
  return true;
}

// The alpha record's pixels as the opacity of picture, which it must fit.
bool ViewAlpha(const BitmapData* record, Picture* picture, ImageFailure* failure) {
  Picture alpha;
  if (!ViewRecord(record, &alpha, failure)) return false;
  if (alpha.channels != 1 || alpha.width != picture->width || alpha.height != picture->height) {
    return Fail(failure, "alpha must be a Gray bitmap of the picture's size (%u x %u)",
                picture->width, picture->height);
  }
  picture->alpha = alpha.pixels;
  picture->alpha_stride = alpha.stride;
  return true;
}

// What a save writes: the record's pixels, with the blocks, and with its opacity from alpha
// when that is given.
bool ViewSaved(const BitmapData* record, const BitmapData* alpha, const Blocks blocks,
               Picture* picture, ImageFailure* failure) {
  return ViewRecord(record, picture, failure) &&
         (alpha == nullptr || ViewAlpha(alpha, picture, failure)) &&
         CopyBlocks(blocks, &picture->metadata, failure);
}

// What the options table of SaveBitmap and encode asks of a save: the options, the format
// it names, the metadata blocks (left on the stack) and the opacity.
struct SaveRequest {
  SaveOptions options;
  const char* format_name = nullptr;
  Blocks blocks;
  BitmapData* alpha = nullptr;
};

// The options table at index (none or nil: the defaults); false with the reason for a value
// that is not what its option takes.
bool ReadSaveRequest(lua_State* L, int index, SaveRequest* request, ImageFailure* failure) {
  return ReadSaveOptions(L, index, &request->options, &request->format_name, failure) &&
         ReadBlocks(L, index, request->blocks, failure) &&
         ReadAlphaOption(L, index, &request->alpha, failure);
}

// Saves the record as ViewSaved sees it. Its picture and metadata live only here, where
// nothing raises.
bool SaveRecord(const BitmapData* record, const SaveRequest& request, const char* path,
                const ImageFormat& format, ImageFailure* failure) {
  Picture picture;
  return ViewSaved(record, request.alpha, request.blocks, &picture, failure) &&
         SaveImageFile(picture, path, format, request.options, failure);
}

// The same into encoded, for a Lua string.
bool EncodeRecord(const BitmapData* record, const SaveRequest& request, const ImageFormat& format,
                  EncodedBytes* encoded, ImageFailure* failure) {
  Picture picture;
  return ViewSaved(record, request.alpha, request.blocks, &picture, failure) &&
         EncodeImage(format, picture, request.options, encoded, failure);
}

// Pushes the encoded file (a std::vector<uint8_t> as light userdata 1) as a string. Run
// protected, so that a failing push leaves the caller to free the bytes.
int PushBytes(lua_State* L) {
  const auto* bytes = static_cast<const std::vector<uint8_t>*>(lua_touserdata(L, 1));
  lua_pushlstring(L, reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return 1;
}

int CollectMetadata(lua_State* L) {
  static_cast<ImageMetadata*>(luaL_checkudata(L, 1, kHeldMetadata))->~ImageMetadata();
  return 0;
}

// Where a load reads its image: the file at path, or the whole file in memory at bytes.
struct LoadSource {
  const char* path;             // null for a file in memory
  const char* bytes = nullptr;  // null for a file at path
  size_t size = 0;
};

bool ReadPicture(const LoadSource& source, Picture* picture, ImageFailure* failure) {
  if (source.bytes == nullptr) return LoadImageFile(source.path, picture, failure);
  return DecodeImage(reinterpret_cast<const uint8_t*>(source.bytes), source.size, picture, failure);
}

// Loads the image into new records, the picture's in *slot and its opacity's in *alpha_slot
// (left null when it has none), and its metadata into *held. Its picture lives only here,
// where nothing raises.
bool LoadRecord(const LoadSource& source, BitmapData** slot, BitmapData** alpha_slot,
                ImageMetadata* held, ImageFailure* failure) {
  Picture picture;
  if (!ReadPicture(source, &picture, failure)) return false;
  std::swap(*held, picture.metadata);
  Picture alpha = TakeAlpha(&picture);
  if (alpha.pixels != nullptr && (*alpha_slot = MakeRecord(&alpha)) == nullptr) {
    ReleasePicture(&alpha);
    ReleasePicture(&picture);
    return Fail(failure, "not enough memory");
  }
  *slot = MakeRecord(&picture);
  if (*slot != nullptr) return true;
  ReleasePicture(&picture);
  return Fail(failure, "not enough memory");
}

// The info table of a loaded picture: each block it has, as a string.
void PushInfo(lua_State* L, const ImageMetadata& metadata) {
  lua_newtable(L);  // info
  for (const BlockField& field : kBlockFields) {
    const std::string& block = metadata.*field.member;
    if (block.empty()) continue;
    lua_pushlstring(L, block.data(), block.size());  // info block
    lua_setfield(L, -2, field.name);                 // info
  }
}

// A new LBitmapData value, empty, on the stack: its record slot.
BitmapData** PushEmptyBitmap(lua_State* L) {
  auto** slot = static_cast<BitmapData**>(lua_newuserdata(L, sizeof(BitmapData*)));
  *slot = nullptr;
  luaL_getmetatable(L, "LBitmapData");
  lua_setmetatable(L, -2);
  return slot;
}

// The bitmap and its info table, or nil and the reason (after the path, when there is one).
int PushLoaded(lua_State* L, const LoadSource& source) {
  // The values are made first, empty, so that nothing can raise once the records exist.
  BitmapData** slot = PushEmptyBitmap(L);        // path bitmap
  BitmapData** alpha_slot = PushEmptyBitmap(L);  // path bitmap alpha
  auto* held = static_cast<ImageMetadata*>(lua_newuserdata(L, sizeof(ImageMetadata)));
  new (held) ImageMetadata;
  luaL_getmetatable(L, kHeldMetadata);
  lua_setmetatable(L, -2);  // path bitmap alpha held
  ImageFailure failure;
  if (!LoadRecord(source, slot, alpha_slot, held, &failure)) {
    return PushFailure(L, source.path, failure);
  }
  PushInfo(L, *held);  // path bitmap alpha held info
  if (*alpha_slot != nullptr) {
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "alpha");
  }
  lua_replace(L, -3);  // path bitmap info held
  lua_pop(L, 1);       // path bitmap info
  return 2;
}

}  // namespace

int LoadBitmap(lua_State* L) { return PushLoaded(L, LoadSource{luaL_checkstring(L, 1)}); }

int DecodeBitmap(lua_State* L) {
  LoadSource source{nullptr};
  source.bytes = luaL_checklstring(L, 1, &source.size);
  return PushLoaded(L, source);
}

int SaveBitmap(lua_State* L) {
  auto** slot = static_cast<BitmapData**>(luaL_checkudata(L, 1, "LBitmapData"));
  const char* path = luaL_checkstring(L, 2);
  SaveRequest request;
  const ImageFormat* format = nullptr;
  ImageFailure failure;
  if (!ReadSaveRequest(L, 3, &request, &failure) ||
      !CheckSavePlace(path, request.format_name, &format, &failure) ||
      !SaveRecord(*slot, request, path, *format, &failure)) {
    return PushFailure(L, path, failure);
  }
  lua_pushboolean(L, 1);
  return 1;
}

// The format argument names the format; an options.format beside it is not asked for.
int EncodeBitmap(lua_State* L) {
  auto** slot = static_cast<BitmapData**>(luaL_checkudata(L, 1, "LBitmapData"));
  const char* format_name = luaL_checkstring(L, 2);
  SaveRequest request;
  const ImageFormat* format = nullptr;
  ImageFailure failure;
  // Standard output takes any format, so its check is the save's check of the format alone.
  if (!ReadSaveRequest(L, 3, &request, &failure) ||
      !CheckSavePlace("-", format_name, &format, &failure)) {
    return PushFailure(L, nullptr, failure);
  }
  // Everything that can raise comes before the bytes exist, and the push is protected.
  luaL_checkstack(L, 3, "no room for the encoded file");
  lua_pushcfunction(L, PushBytes);
  int status = 0;
  {
    EncodedBytes encoded;
    if (!EncodeRecord(*slot, request, *format, &encoded, &failure)) {
      status = -1;
    } else {
      lua_pushlightuserdata(L, &encoded.bytes);
      status = lua_pcall(L, 1, 1, 0);
    }
  }
  if (status < 0) return PushFailure(L, nullptr, failure);
  if (status != 0) lua_error(L);  // no memory for the string: raised as Lua raises it
  return 1;
}

int CheckSavePath(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* format_name = luaL_optstring(L, 2, nullptr);
  const ImageFormat* format = nullptr;
  ImageFailure failure;
  if (!CheckSavePlace(path, format_name, &format, &failure)) return PushFailure(L, path, failure);
  lua_pushboolean(L, 1);
  return 1;
}

bool ReadSaveOptions(lua_State* L, int index, SaveOptions* options, const char** format,
                     ImageFailure* failure) {
  *format = nullptr;
  if (lua_isnoneornil(L, index)) return true;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_getfield(L, index, "quality");  // options.quality
  if (!lua_isnil(L, -1)) {
    lua_Number quality = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
    if (!(quality >= 1 && quality <= 100) || quality != static_cast<int>(quality)) {
      return Fail(failure, "quality must be a whole number from 1 to 100");
    }
    options->quality = static_cast<int>(quality);
  }
  lua_getfield(L, index, "subsampling");  // options.quality options.subsampling
  if (!lua_isnil(L, -1)) {
    const char* text =
        lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER ? lua_tostring(L, -1) : "";
    options->subsampling = std::strcmp(text, "444") == 0   ? 444
                           : std::strcmp(text, "422") == 0 ? 422
                           : std::strcmp(text, "420") == 0 ? 420
                                                           : 0;
    if (options->subsampling == 0) return Fail(failure, "subsampling must be 444, 422 or 420");
  }
  lua_getfield(L, index, "format");  // ... options.format
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TSTRING)
      return Fail(failure, "format must be a name such as png or jpg");
    *format = lua_tostring(L, -1);  // stays on the stack until SaveBitmap returns
  }
  lua_getfield(L, index, "strip");  // ... options.strip
  if (!lua_isnil(L, -1) && !lua_isboolean(L, -1)) {
    return Fail(failure, "strip must be true or false");
  }
  options->strip = lua_toboolean(L, -1) != 0;
  lua_getfield(L, index, "bits");  // ... options.strip options.bits
  if (!lua_isnil(L, -1)) {
    const lua_Number bits = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
    if (bits != 8 && bits != 16) return Fail(failure, "bits must be 8 or 16");
    options->bits = static_cast<int>(bits);
  }
  return true;
}

void PrepareImageFiles(lua_State* L) {
  luaL_newmetatable(L, kHeldMetadata);
  lua_pushcfunction(L, CollectMetadata);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
}

void OpenImageFiles(lua_State* L) {
  PrepareImageFiles(L);
  lua_register(L, "LoadBitmap", LoadBitmap);
  lua_register(L, "SaveBitmap", SaveBitmap);
  lua_register(L, "CheckSavePath", CheckSavePath);
}
