// WebpMetadata.h - a picture's profile and metadata in a WebP file's chunks (ICCP, EXIF,
// XMP), through libwebp's mux API. WebP holds no IPTC.
//
//   if (!ReadWebpMetadata(bytes, size, &picture->metadata)) ... no memory ...
//   if (!WriteWebpFile(encoded, encoded_size, picture.metadata, out, failure)) ...
#pragma once

#include <cstddef>
#include <cstdint>

#include "ImageFormats.h"

// The chunks of the file; a file the mux cannot take apart has none. False when there is no
// memory.
bool ReadWebpMetadata(const uint8_t* bytes, size_t size, ImageMetadata* metadata);
// Writes the encoded image to out with the metadata's chunks added; false with the reason.
bool WriteWebpFile(const uint8_t* encoded, size_t size, const ImageMetadata& metadata,
                   EncodedBytes* out, ImageFailure* failure);
