// ExifBlock.h - the EXIF block of a picture: a TIFF structure of directories of tags.
//
//   size_t skip = ExifHeaderSize(data, size);   // "Exif\0\0", as JPEG and some WebP hold it
//   int orientation = ExifOrientation(data + skip, size - skip);
//   ... turn the pixels ...
//   SettleExif(&metadata.exif);                 // orientation 1, no thumbnail
//
// Only the directories' tables are read and only the orientation's value and the link to the
// thumbnail are written, in place: every other byte stays where it was, so a maker note's
// offsets into the block still hold. Hostile blocks are safe: every read is checked against
// the block's size and no link is followed more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 6 when data starts with the "Exif\0\0" of a JPEG segment, else 0.
size_t ExifHeaderSize(const uint8_t* data, size_t size);
// True when data starts as a TIFF structure does ("II*\0" or "MM\0*" and room for a link).
bool IsExifBlock(const uint8_t* data, size_t size);
// The orientation the block's first directory gives, 1 to 8; 1 when it gives none or no
// valid one.
int ExifOrientation(const uint8_t* data, size_t size);
// Makes the block say what an upright, filtered picture is: its orientation 1 and no
// thumbnail (the second directory is unlinked, and cut off with the image it points to when
// they end the block). A block that is no TIFF structure is left as it is.
void SettleExif(std::string* exif);
