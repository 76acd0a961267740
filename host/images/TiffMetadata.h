// TiffMetadata.h - a picture's profile and metadata in a TIFF file's tags: the ICC profile,
// the XMP packet and the IPTC records each in a tag of its own, and the EXIF as the file's
// own descriptive tags (maker, artist, ...) with links to EXIF and GPS directories.
//
//   ReadTiffMetadata(tif, bytes, size, &picture->metadata);    // the open file's first page
//   TIFF* tif = Open(TiffWriteMode(metadata));                  // the EXIF's byte order
//   SetTiffMetadata(tif, metadata);                             // before the pixels
//   ... TIFFClose(tif) ...
//   AppendTiffExif(metadata, first, base, &tail);               // the EXIF's directories
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageFormats.h"

// False when there is no memory.
bool ReadTiffMetadata(TIFF* tif, const uint8_t* bytes, size_t size, ImageMetadata* metadata);
// Only the blocks that libtiff reads from the open file: the profile and the XMP.
bool ReadTiffTagBlocks(TIFF* tif, ImageMetadata* metadata);
// True for a tag of the first directory whose metadata ReadTiffMetadata takes from the file's
// bytes (the EXIF's tags and links, the IPTC).
bool IsTiffFileMetadataTag(uint32_t tag);
// libtiff's mode for writing a file in the byte order of the metadata's EXIF, whose
// directories then go into it as they are.
const char* TiffWriteMode(const ImageMetadata& metadata);
// Sets the metadata's tags, links to the EXIF's directories waiting to be set.
void SetTiffMetadata(TIFF* tif, const ImageMetadata& metadata);
// After the file is closed: its EXIF and GPS directories from the metadata's EXIF, appended to
// tail, the file's bytes from offset base on, which hold its first directory (at
// first_directory). False when there is no memory.
bool AppendTiffExif(const ImageMetadata& metadata, uint64_t first_directory, size_t base,
                    std::vector<uint8_t>* tail);
