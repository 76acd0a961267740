#include "JpegMetadata.h"

#include <cstdlib>
#include <cstring>

#include "FormatCodecs.h"

namespace {

constexpr int kApp1 = JPEG_APP0 + 1, kApp2 = JPEG_APP0 + 2, kApp13 = JPEG_APP0 + 13;
constexpr size_t kSegmentBytes = 65533;   // what a segment's 16-bit length leaves for data
constexpr size_t kIccChunkBytes = 65519;  // a segment less its "ICC_PROFILE\0", number, count
constexpr size_t kIccChunks = 255;

constexpr char kExifHeader[] = "Exif\0";  // with its closing zero: "Exif\0\0"
constexpr size_t kExifHeaderBytes = 6;
constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its closing zero
constexpr size_t kXmpHeaderBytes = sizeof kXmpHeader;
constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // with its closing zero
constexpr size_t kPhotoshopHeaderBytes = sizeof kPhotoshopHeader;
constexpr uint32_t kIptcResource = 0x0404;
// A Photoshop resource: "8BIM", its number, an empty name (a zero length and a pad byte),
// its size, then the data padded to an even length.
constexpr size_t kResourceHeaderBytes = 12;

bool Starts(const jpeg_saved_marker_ptr marker, const char* header, size_t header_bytes) {
  return marker->data_length >= header_bytes &&
         std::memcmp(marker->data, header, header_bytes) == 0;
}

// The IPTC records among a Photoshop segment's resources; false when it has none.
bool FindIptc(const uint8_t* data, size_t size, const uint8_t** records, size_t* records_size) {
  size_t at = kPhotoshopHeaderBytes;
  while (size - at >= 7 && std::memcmp(data + at, "8BIM", 4) == 0) {
    uint32_t id = Big16(data + at + 4);
    size_t name = size_t{data[at + 6]} + 1;
    name += name & 1;  // the name, with its length, padded to even
    if (size - at - 6 < name + 4) return false;
    size_t length = Big32(data + at + 6 + name), begin = at + 6 + name + 4;
    if (length > size - begin) return false;
    if (id == kIptcResource) {
      *records = data + begin;
      *records_size = length;
      return true;
    }
    at = begin + length + (length & 1);
    if (at > size) return false;
  }
  return false;
}

// The metadata in one saved APP1 or APP13 segment, unless an earlier one gave it.
bool ReadSegment(const jpeg_saved_marker_ptr marker, ImageMetadata* metadata) {
  const uint8_t* data = marker->data;
  size_t size = marker->data_length;
  if (marker->marker == kApp1 && metadata->exif.empty() &&
      Starts(marker, kExifHeader, kExifHeaderBytes)) {
    return SetBlock(&metadata->exif, data + kExifHeaderBytes, size - kExifHeaderBytes);
  }
  if (marker->marker == kApp1 && metadata->xmp.empty() &&
      Starts(marker, kXmpHeader, kXmpHeaderBytes)) {
    return SetBlock(&metadata->xmp, data + kXmpHeaderBytes, size - kXmpHeaderBytes);
  }
  const uint8_t* records = nullptr;
  size_t records_size = 0;
  if (marker->marker == kApp13 && metadata->iptc.empty() &&
      Starts(marker, kPhotoshopHeader, kPhotoshopHeaderBytes) &&
      FindIptc(data, size, &records, &records_size)) {
    return SetBlock(&metadata->iptc, records, records_size);
  }
  return true;
}

void WriteBytes(j_compress_ptr cinfo, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) jpeg_write_m_byte(cinfo, bytes[i]);
}

// Writes a segment of header and block, as one marker of the library.
void WriteSegment(j_compress_ptr cinfo, int marker, const char* header, size_t header_bytes,
                  const std::string& block) {
  jpeg_write_m_header(cinfo, marker, static_cast<unsigned>(header_bytes + block.size()));
  WriteBytes(cinfo, header, header_bytes);
  WriteBytes(cinfo, block.data(), block.size());
}

void WriteIptc(j_compress_ptr cinfo, const std::string& iptc) {
  // Resources are padded to an even size, where the segment has room for it.
  size_t pad = (iptc.size() & 1) &&
               kPhotoshopHeaderBytes + kResourceHeaderBytes + iptc.size() < kSegmentBytes;
  uint32_t size = static_cast<uint32_t>(iptc.size());
  const uint8_t resource[kResourceHeaderBytes] = {'8',
                                                  'B',
                                                  'I',
                                                  'M',
                                                  kIptcResource >> 8,
                                                  kIptcResource & 0xff,
                                                  0,
                                                  0,
                                                  static_cast<uint8_t>(size >> 24),
                                                  static_cast<uint8_t>(size >> 16),
                                                  static_cast<uint8_t>(size >> 8),
                                                  static_cast<uint8_t>(size)};
  jpeg_write_m_header(
      cinfo, kApp13,
      static_cast<unsigned>(kPhotoshopHeaderBytes + sizeof resource + iptc.size() + pad));
  WriteBytes(cinfo, kPhotoshopHeader, kPhotoshopHeaderBytes);
  WriteBytes(cinfo, resource, sizeof resource);
  WriteBytes(cinfo, iptc.data(), iptc.size());
  if (pad) jpeg_write_m_byte(cinfo, 0);
}

}  // namespace

void SaveJpegMarkers(j_decompress_ptr cinfo) {
  for (int marker : {kApp1, kApp2, kApp13}) jpeg_save_markers(cinfo, marker, 0xffff);
}

bool ReadJpegMetadata(j_decompress_ptr cinfo, ImageMetadata* metadata) {
  for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker != nullptr;
       marker = marker->next) {
    if (!ReadSegment(marker, metadata)) return false;
  }
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  // The library joins the profile's chunks, and answers false when they do not fit together.
  if (!jpeg_read_icc_profile(cinfo, &profile, &profile_size)) return true;
  bool kept = SetBlock(&metadata->icc, profile, profile_size);
  std::free(profile);
  return kept;
}

bool CheckJpegMetadata(const ImageMetadata& metadata, ImageFailure* failure) {
  struct Limit {
    const std::string& block;
    size_t room;
    const char* what;
  };
  const Limit limits[] = {
      {metadata.exif, kSegmentBytes - kExifHeaderBytes, "EXIF"},
      {metadata.xmp, kSegmentBytes - kXmpHeaderBytes, "XMP"},
      {metadata.iptc, kSegmentBytes - kPhotoshopHeaderBytes - kResourceHeaderBytes, "IPTC"},
      {metadata.icc, kIccChunkBytes * kIccChunks, "ICC profile"}};
  for (const Limit& limit : limits) {
    if (limit.block.size() > limit.room) {
      return Fail(failure, "JPEG: the %s of %zu bytes is larger than a JPEG file holds (%zu)",
                  limit.what, limit.block.size(), limit.room);
    }
  }
  return true;
}

void WriteJpegMetadata(j_compress_ptr cinfo, const ImageMetadata& metadata) {
  if (!metadata.exif.empty())
    WriteSegment(cinfo, kApp1, kExifHeader, kExifHeaderBytes, metadata.exif);
  if (!metadata.xmp.empty()) WriteSegment(cinfo, kApp1, kXmpHeader, kXmpHeaderBytes, metadata.xmp);
  if (!metadata.icc.empty()) {
    jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET*>(metadata.icc.data()),
                           static_cast<unsigned>(metadata.icc.size()));
  }
  if (!metadata.iptc.empty()) WriteIptc(cinfo, metadata.iptc);
}
