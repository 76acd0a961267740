// FormatTable.h - the one list of the image formats. The table of ImageFormats.cpp, the
// entries' declarations, the names in messages and the fuzz targets (tests/fuzz reads the
// line of the read formats) all come from it. Each Name has its entry kNameFormat in its
// format's file.
#pragma once

// Tried in this order by content: TGA has no signature, so it comes last.
#define ZUP_READ_FORMATS(X) X(Png) X(Jpeg) X(Tiff) X(Webp) X(Gif) X(Bmp) X(Pnm) X(Tga)
// Written only: PNM's reader reads them.
#define ZUP_WRITTEN_ONLY_FORMATS(X) X(Pgm) X(Ppm)

#define ZUP_IMAGE_FORMATS(X) ZUP_READ_FORMATS(X) ZUP_WRITTEN_ONLY_FORMATS(X)
