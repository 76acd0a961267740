// MetadataSamples.h - the profile and metadata of a photo, made by the tests, and what the
// codec libraries themselves read back from a file (never the host's own readers).
//
//   ImageMetadata photo = PhotoMetadata(/*orientation=*/6);
//   ... write a file with it ...
//   ImageMetadata back = ReadBackWithLibrary("jpg", bytes);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ImageMetadata.h"

namespace zup_test {

// A small, valid ICC profile ("RGB " or "GRAY") with a copyright tag, its text followed by
// padding zeros.
std::string MakeIccProfile(const char* colour_space = "RGB ", size_t padding = 0);

// EXIF as a camera writes it: the first directory with the orientation, an artist and links
// to an EXIF directory (the capture date) and a GPS directory (a latitude), then, with a
// thumbnail, a second directory pointing to a small JPEG at the end. With the same
// big_endian, the block without a thumbnail is the one with it, cut before its second
// directory and with no link to it.
std::string MakeExif(bool big_endian, int orientation, bool thumbnail);

constexpr char kArtist[] = "A. Photographer";
// An XMP packet and IPTC records (the by-line and a copyright notice).
std::string MakeXmp();
std::string MakeIptc();

// Every block, as a camera's photo carries them.
ImageMetadata PhotoMetadata(int orientation);

// What the format's own library reads from the file ("png", "jpg", "tif",
// "webp"): the profile, the
// EXIF (a TIFF structure), the XMP and the IPTC.
ImageMetadata ReadBackWithLibrary(const std::string& format, const std::vector<uint8_t>& bytes);

// What libtiff reads of a TIFF file's EXIF: its artist tag and fields of its EXIF and GPS
// directories (those MakeExif sets).
struct TiffExifFields {
  std::string artist, captured, latitude_ref;
  std::vector<double> latitude;
};
TiffExifFields ReadTiffExifFields(const std::vector<uint8_t>& bytes);

}  // namespace zup_test
