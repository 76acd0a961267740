// TiffMetadata.h - a picture's profile and metadata in a TIFF file's tags: the ICC profile,
// the XMP packet and the IPTC records each in a tag of its own, and the EXIF as the file's
// own descriptive tags (maker, artist, ...) with links to EXIF and GPS directories.
//
//   ReadTiffMetadata(tif, bytes, size, &picture->metadata);    // the open file's first page
//   TIFF* tif = Open(TiffWriteMode(metadata));                  // the EXIF's byte order
//   SetTiffMetadata(tif, metadata);                             // before the pixels
//   ... TIFFClose(tif) ...
//   AppendTiffExif(metadata, out);                              // the EXIF's directories
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "ImageFormats.h"

// False when there is no memory.
bool ReadTiffMetadata(TIFF* tif, const uint8_t* bytes, size_t size, ImageMetadata* metadata);
// libtiff's mode for writing a file in the byte order of the metadata's EXIF, whose
// directories then go into it as they are.
const char* TiffWriteMode(const ImageMetadata& metadata);
// Sets the metadata's tags, links to the EXIF's directories waiting to be set.
void SetTiffMetadata(TIFF* tif, const ImageMetadata& metadata);
// After the file is closed: its EXIF and GPS directories from the metadata's EXIF. False when
// there is no memory.
bool AppendTiffExif(const ImageMetadata& metadata, EncodedBytes* out);
