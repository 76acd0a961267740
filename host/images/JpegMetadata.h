// JpegMetadata.h - a picture's profile and metadata in a JPEG file's marker segments: EXIF
// and XMP in APP1, the ICC profile in APP2 (in chunks), IPTC in APP13 (a Photoshop resource).
//
//   SaveJpegMarkers(&decompress);                 // before jpeg_read_header
//   ReadJpegMetadata(&decompress, &picture.metadata);
//   if (!CheckJpegMetadata(metadata, failure)) return false;   // before compressing
//   WriteJpegMetadata(&compress, metadata);       // after jpeg_start_compress
//
// XMP packets larger than one segment (an extended XMP) are not read or written.
#pragma once

// jpeglib.h wants FILE and size_t declared first.
// clang-format off
#include <cstdio>

#include <jpeglib.h>
// clang-format on

#include "Picture.h"

// Asks the library to keep the segments the metadata comes in.
void SaveJpegMarkers(j_decompress_ptr cinfo);
// The metadata of the saved segments; false when there is no memory. The first segment of
// each kind counts.
bool ReadJpegMetadata(j_decompress_ptr cinfo, ImageMetadata* metadata);
// True when every block fits the segments that hold it; else false with the reason.
bool CheckJpegMetadata(const ImageMetadata& metadata, ImageFailure* failure);
// Writes the blocks' segments after the file's header; raises the library's error on failure.
void WriteJpegMetadata(j_compress_ptr cinfo, const ImageMetadata& metadata);
