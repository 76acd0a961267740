#include "ImageFiles.h"

#include <cstring>

#include "ImageFileIo.h"
#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/bitmap/BitmapData.h"

namespace {

// nil, "path: reason": the io.open convention.
int PushFailure(lua_State* L, const char* path, const ImageFailure& failure) {
  lua_pushnil(L);
  lua_pushfstring(L, "%s: %s", path, failure.text);
  return 2;
}

// A record on the shared heap that takes over the picture's pixels.
BitmapData* MakeRecord(Picture* picture) {
  auto* record = static_cast<BitmapData*>(platform::SharedAlloc(sizeof(BitmapData)));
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
    return Fail(failure, "only RGB and Gray bitmaps can be saved (colour type %d)", record->ColorType);
  }
  uint32_t channels = record->ColorType == ColorTypeGray ? 1 : 3;
  Picture padded;
  size_t bytes = 0;
  if (record->Pixels == nullptr || !PlanPicture(record->Width, record->Height, channels, &padded) ||
      record->Stride < sizes::PixelRowBytes(record->Width, record->GetBpp()) ||
      !record->GetPixelBytes(&bytes) || bytes > kMaxPixelBytes) {
    return Fail(failure, "the bitmap has no valid pixel buffer");
  }
  *picture = Picture{record->Width, record->Height, channels, record->Stride, record->Pixels};
  return true;
}

int LoadBitmap(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  // The value is made first, empty, so that nothing can raise once the record exists.
  auto** slot = static_cast<BitmapData**>(lua_newuserdata(L, sizeof(BitmapData*)));
  *slot = nullptr;
  luaL_getmetatable(L, "LBitmapData");
  lua_setmetatable(L, -2);
  Picture picture;
  ImageFailure failure;
  if (!LoadImageFile(path, &picture, &failure)) return PushFailure(L, path, failure);
  *slot = MakeRecord(&picture);
  if (*slot == nullptr) {
    ReleasePicture(&picture);
    Fail(&failure, "not enough memory");
    return PushFailure(L, path, failure);
  }
  return 1;
}

int SaveBitmap(lua_State* L) {
  auto** slot = static_cast<BitmapData**>(luaL_checkudata(L, 1, "LBitmapData"));
  const char* path = luaL_checkstring(L, 2);
  SaveOptions options;
  const char* format_name = nullptr;
  const ImageFormat* format = nullptr;
  Picture picture;
  ImageFailure failure;
  if (!ReadSaveOptions(L, 3, &options, &format_name, &failure) ||
      !CheckSavePlace(path, format_name, &format, &failure) || !ViewRecord(*slot, &picture, &failure) ||
      !SaveImageFile(picture, path, *format, options, &failure)) {
    return PushFailure(L, path, failure);
  }
  lua_pushboolean(L, 1);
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

}  // namespace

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
    if (lua_type(L, -1) != LUA_TSTRING) return Fail(failure, "format must be a name such as png or jpg");
    *format = lua_tostring(L, -1);  // stays on the stack until SaveBitmap returns
  }
  return true;
}

void OpenImageFiles(lua_State* L) {
  lua_register(L, "LoadBitmap", LoadBitmap);
  lua_register(L, "SaveBitmap", SaveBitmap);
  lua_register(L, "CheckSavePath", CheckSavePath);
}
