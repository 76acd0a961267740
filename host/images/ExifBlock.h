// ExifBlock.h - the EXIF block of a picture: a TIFF structure of directories of tags.
//
//   size_t skip = ExifHeaderSize(data, size);   // "Exif\0\0", as JPEG and some WebP hold it
//   int orientation = ExifOrientation(data + skip, size - skip);
//   ... turn the pixels ...
//   SettleExif(&metadata.exif);                 // orientation 1, no thumbnail
//
// Settling reads only the directories' tables and writes only the orientation's value and
// the link to the thumbnail, in place: every other byte stays where it was, so a maker
// note's offsets into the block still hold. A TIFF file holds its EXIF as directories of its
// own: they are gathered into a block when it is read and copied back when it is written,
// each copy no larger than its source allows. Hostile blocks are safe: every read is checked
// against the block's size and links are followed to a fixed depth only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// --- EXIF in a TIFF file, whose own first directory holds the EXIF's first directory's tags
// and links to its EXIF and GPS directories.

// The file's EXIF as a block in the file's byte order: the descriptive tags of its first
// directory (description, maker, model, software, date, artist, copyright) and copies of its
// EXIF and GPS directories; empty when it has none. False when there is no memory.
bool GatherTiffExif(const uint8_t* file, size_t size, std::string* exif);
// The bytes of the value of a tag of the file's first directory, whatever its type; empty
// when it has none. False when there is no memory.
bool TiffTagBytes(const uint8_t* file, size_t size, uint32_t tag, std::string* bytes);
// The descriptive texts of the block's first directory, which a TIFF file holds as its own.
struct ExifText {
  uint32_t tag;
  std::string text;
};
std::vector<ExifText> ExifDescriptiveTexts(const std::string& exif);
// True when the block's first directory links to a directory by the tag (EXIF, GPS).
bool ExifLinks(const std::string& exif, uint32_t tag);
// Copies the block's EXIF and GPS directories to the end of a TIFF file of the same byte
// order and sets the links to them that the file's first directory holds (written as 0
// before). The file's end from its offset base on is in tail, its first directory with it,
// at first_directory. False when there is no memory.
bool AppendExifDirectories(const std::string& exif, uint64_t first_directory, size_t base,
                           std::vector<uint8_t>* tail);
// True for the tags of a TIFF file's first directory that GatherTiffExif takes.
bool IsTiffExifTag(uint32_t tag);
