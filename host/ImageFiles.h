// ImageFiles.h - the script functions LoadBitmap, SaveBitmap and CheckSavePath, and the same
// on Lua strings: zup-host's globals, and the Lua module's load, save, decode and encode.
//
//   LoadBitmap(path)                    -> LBitmapData, info | nil, "path: reason"
//       path "-" reads standard input. PNG, JPEG, TIFF (first page), WebP, GIF (first
//       frame), BMP, TGA, PGM/PPM/PBM, recognised by content. Grey stays Gray (8 bits),
//       everything else becomes RGB (24 bits); 16-bit samples are rounded to 8, a JPEG's or
//       TIFF's orientation is applied. Rows are padded to a multiple of 4 bytes, row 0 is the
//       top of the picture. info holds what the file carries beside the pixels: alpha (a Gray
//       bitmap of the same size, 0 transparent to 255 opaque) where the file has alpha (PNG,
//       also by transparency entries; TIFF; WebP; TGA; BMP with an alpha mask), and each a
//       string where the file has it: icc (the colour profile), exif (a TIFF structure,
//       orientation 1 and no thumbnail once the pixels are upright), xmp, iptc.
//   SaveBitmap(bitmap, path [, options]) -> true | nil, "path: reason"
//       Gray and RGB bitmaps, as PNG, JPEG, TIFF, WebP, BMP, TGA, PGM, PPM or PNM by
//       options.format or else by path's extension (any case); path "-" (with a format)
//       writes standard output. options.quality (1 to 100) is JPEG's (default 90) and makes
//       WebP lossy (default lossless); options.subsampling ("444", "422", "420") is a colour
//       JPEG's chroma sampling. options.icc, exif, xmp and iptc (strings, as info
//       has them) are written where the format holds them, options.alpha (a Gray bitmap of
//       the same size, as info.alpha) where the format holds alpha: PNG, TIFF, WebP, TGA, BMP.
//       options.bits 16 writes 16-bit samples (each byte repeated: x 257) in the formats that
//       hold them, PNG, TIFF and PNM, and is refused by the others. A file is replaced only by
//       a complete one.
//   CheckSavePath(path [, format])       -> true | nil, "path: reason"
//       Whether SaveBitmap could write there: a known format, an existing writable folder.
//   DecodeBitmap(bytes)                  -> LBitmapData, info | nil, "reason"
//       LoadBitmap of a whole image file held in a Lua string.
//   EncodeBitmap(bitmap, format [, options]) -> bytes | nil, "reason"
//       SaveBitmap into a Lua string, in the named format ("png", "jpg", ...); the options
//       as SaveBitmap's, but for format.
//
// Images are refused before their pixels are allocated when the buffer would pass 1 GiB.
#pragma once

#include <lua.hpp>

#include "ImageFormats.h"

// The functions want the "LBitmapData" metatable in the registry, and what PrepareImageFiles
// registers beside it, before any of them runs.
int LoadBitmap(lua_State* L);
int SaveBitmap(lua_State* L);
int CheckSavePath(lua_State* L);
int DecodeBitmap(lua_State* L);
int EncodeBitmap(lua_State* L);

// Registers what the functions need in the state (again: no harm).
void PrepareImageFiles(lua_State* L);

// PrepareImageFiles, then defines the globals LoadBitmap, SaveBitmap and CheckSavePath. The
// "LBitmapData" metatable must be in the registry already.
void OpenImageFiles(lua_State* L);

// Reads SaveBitmap's options table at index (none or nil: the defaults) into options, all
// but the metadata blocks and alpha: quality, subsampling, strip and bits, and into *format
// its format name (valid while the table is on the stack, or null); false with the reason
// for a bad value. Raises for a value that is no table.
bool ReadSaveOptions(lua_State* L, int index, SaveOptions* options, const char** format,
                     ImageFailure* failure);
