/*
 * Carries a picture's profile, XMP, IPTC and EXIF between ImageMetadata and a TIFF file. On
 * reading, libtiff supplies the profile and the XMP, while the IPTC and EXIF come from the file's
 * own bytes. On writing, the tags are set on the open file, and the EXIF's directories follow once
 * it is closed.
 */
#include "TiffMetadata.h"

#include "ExifBlock.h"

namespace {

constexpr uint32_t kIptcTag = TIFFTAG_RICHTIFFIPTC;

// A tag of libtiff's that holds a block: a count of bytes and the bytes.
bool GetBlock(TIFF* tif, uint32_t tag, std::string* block) {
  uint32_t count = 0;
  void* data = nullptr;
  // A missing tag leaves the block as it was and counts as success, so false can come only from
  // SetBlock.
  if (TIFFGetField(tif, tag, &count, &data) == 0 || data == nullptr) return true;
  return SetBlock(block, data, count);
}

void SetBlockTag(TIFF* tif, uint32_t tag, const std::string& block) {
  if (!block.empty()) TIFFSetField(tif, tag, static_cast<uint32_t>(block.size()), block.data());
}

}  // namespace

bool ReadTiffTagBlocks(TIFF* tif, ImageMetadata* metadata) {
  return GetBlock(tif, TIFFTAG_ICCPROFILE, &metadata->icc) &&
         GetBlock(tif, TIFFTAG_XMLPACKET, &metadata->xmp);
}

bool IsTiffFileMetadataTag(uint32_t tag) { return tag == kIptcTag || IsTiffExifTag(tag); }

bool ReadTiffMetadata(TIFF* tif, const uint8_t* bytes, size_t size, ImageMetadata* metadata) {
  // The IPTC is read as the bytes it is: Photoshop types the tag LONG, which libtiff would
  // read as numbers.
  return ReadTiffTagBlocks(tif, metadata) &&
         TiffTagBytes(bytes, size, kIptcTag, &metadata->iptc) &&
         GatherTiffExif(bytes, size, &metadata->exif);
}

const char* TiffWriteMode(const ImageMetadata& metadata) {
  // EXIF data opens with its byte order, "MM" for big-endian or "II" for little-endian. Without
  // EXIF the file is little-endian.
  return !metadata.exif.empty() && metadata.exif[0] == 'M' ? "wb" : "wl";
}

void SetTiffMetadata(TIFF* tif, const ImageMetadata& metadata) {
  SetBlockTag(tif, TIFFTAG_ICCPROFILE, metadata.icc);
  SetBlockTag(tif, TIFFTAG_XMLPACKET, metadata.xmp);
  SetBlockTag(tif, kIptcTag, metadata.iptc);
  if (metadata.exif.empty()) return;
  for (const ExifText& text : ExifDescriptiveTexts(metadata.exif)) {
    TIFFSetField(tif, text.tag, text.text.c_str());
  }
  for (uint32_t tag : {TIFFTAG_EXIFIFD, TIFFTAG_GPSIFD}) {
    // Zero holds the link's place in the first directory, since the directory's offset is not
    // known before the file is closed.
    if (ExifLinks(metadata.exif, tag)) TIFFSetField(tif, tag, uint64_t{0});
  }
}

bool AppendTiffExif(const ImageMetadata& metadata, uint64_t first_directory, size_t base,
                    std::vector<uint8_t>* tail) {
  return metadata.exif.empty() || AppendExifDirectories(metadata.exif, first_directory, base, tail);
}
