// ImageFiles.h - the script functions LoadBitmap and SaveBitmap.
//
//   LoadBitmap(path)          -> LBitmapData | nil, message
//       PNG, JPEG, BMP, TGA, GIF (first frame), PGM/PPM. Grey and grey with alpha become
//       Gray (8 bits), everything else RGB (24 bits); alpha is dropped. Rows are padded
//       to a multiple of 4 bytes, row 0 is the top of the picture.
//   SaveBitmap(bitmap, path)  -> true | nil, message
//       PNG, BMP, TGA or JPEG by the extension of path; Gray and RGB bitmaps only.
//
// Images are refused before decoding when their pixel buffer would exceed 1 GiB.
#pragma once

#include <lua.hpp>

// Defines the globals LoadBitmap and SaveBitmap. The "LBitmapData" metatable must be in
// the registry already.
void OpenImageFiles(lua_State* L);
