// ImageMetadata.h - what a picture carries beside its pixels: its colour profile and its
// metadata blocks, as the image files hold them.
//
//   ImageMetadata metadata;
//   if (!SetBlock(&metadata.xmp, packet, packet_size)) ... no memory ...
//   if (metadata.exif.empty()) ... the picture has no EXIF ...
//
// Every block is kept byte for byte as the file held it, but for two changes that the
// pixels make right: a picture is turned upright when it is read, so its EXIF orientation
// becomes 1, and the EXIF thumbnail, which no longer shows the picture once it is
// filtered, is dropped (ExifBlock.h). An empty block is one the picture does not have.
#pragma once

#include <cstddef>
#include <string>

struct ImageMetadata {
  std::string icc;   // an ICC colour profile
  std::string exif;  // EXIF: a TIFF structure ("II*\0" or "MM\0*"), without "Exif\0\0"
  std::string xmp;   // an XMP packet: XML in UTF-8
  std::string iptc;  // IPTC records (IIM datasets), as TIFF and Photoshop files hold them
};

// Copies size bytes into block; false, with block empty, when there is no memory. Never throws,
// so that decoders may call it between a library's jumps.
bool SetBlock(std::string* block, const void* data, size_t size);
