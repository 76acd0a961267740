#include "ExifBlock.h"

#include <algorithm>

#include "FormatCodecs.h"

namespace {

constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kExifDirectoryTag = 0x8769;
constexpr uint32_t kGpsDirectoryTag = 0x8825;
constexpr uint32_t kInteroperabilityTag = 0xa005;
constexpr uint32_t kThumbnailOffsetTag = 0x0201;
constexpr uint32_t kStripOffsetsTag = 0x0111;
constexpr uint32_t kShortType = 3;
constexpr size_t kEntryBytes = 12;

// The bytes of one value of a TIFF field type; 0 for a type the structure does not define.
uint64_t TypeBytes(uint32_t type) {
  static const uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kBytes ? kBytes[type] : 0;
}

// A TIFF structure in memory, read in its own byte order. Every directory it hands out fits
// in the block with its entries and its link to the next.
class TiffStructure {
 public:
  TiffStructure(uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {
    big_ = size >= 4 && bytes[0] == 'M';
  }

  uint32_t Read16(size_t at) const { return big_ ? Big16(bytes_ + at) : Little16(bytes_ + at); }
  uint32_t Read32(size_t at) const { return big_ ? Big32(bytes_ + at) : Little32(bytes_ + at); }
  void Write16(size_t at, uint32_t value) {
    bytes_[at + (big_ ? 1 : 0)] = static_cast<uint8_t>(value);
    bytes_[at + (big_ ? 0 : 1)] = static_cast<uint8_t>(value >> 8);
  }
  void Write32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + (big_ ? 3 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }

  // The number of entries of the directory at offset; false when it does not fit.
  bool Directory(uint64_t offset, uint32_t* entries) const {
    if (offset < 8 || offset > size_ || size_ - offset < 2) return false;
    *entries = Read16(offset);
    return Link(offset, *entries) + 4 <= size_;
  }
  static size_t Entry(uint64_t directory, uint32_t i) {
    return directory + 2 + size_t{i} * kEntryBytes;
  }
  static size_t Link(uint64_t directory, uint32_t entries) { return Entry(directory, entries); }

  // Where the entry with tag starts in the directory, or 0 when it has none.
  size_t Find(uint64_t directory, uint32_t entries, uint32_t tag) const {
    for (uint32_t i = 0; i < entries; ++i) {
      if (Read16(Entry(directory, i)) == tag) return Entry(directory, i);
    }
    return 0;
  }

  // The end of the entry's value when it lies outside the entry, else 0.
  uint64_t ValueEnd(size_t entry) const {
    uint64_t bytes = TypeBytes(Read16(entry + 2)) * Read32(entry + 4);
    return bytes > 4 ? Read32(entry + 8) + bytes : 0;
  }

  // The end of the directory's table, its link and its values outside the table.
  uint64_t DirectoryEnd(uint64_t directory, uint32_t entries) const {
    uint64_t end = Link(directory, entries) + 4;
    for (uint32_t i = 0; i < entries; ++i) end = std::max(end, ValueEnd(Entry(directory, i)));
    return end;
  }

  // The directory that the entry with tag points to, and its entries; false when none fits.
  bool SubDirectory(uint64_t directory, uint32_t entries, uint32_t tag, uint64_t* sub,
                    uint32_t* sub_entries) const {
    size_t entry = Find(directory, entries, tag);
    if (entry == 0) return false;
    *sub = Read32(entry + 8);
    return *sub != directory && Directory(*sub, sub_entries);
  }

  size_t size() const { return size_; }

 private:
  uint8_t* bytes_;
  size_t size_;
  bool big_ = false;
};

// The end of everything the first directory and the directories below it (EXIF, GPS,
// interoperability) hold: what the block keeps once the thumbnail goes.
uint64_t KeptEnd(const TiffStructure& tiff, uint64_t first, uint32_t entries) {
  uint64_t end = tiff.DirectoryEnd(first, entries), sub = 0, inner = 0;
  uint32_t sub_entries = 0, inner_entries = 0;
  if (tiff.SubDirectory(first, entries, kGpsDirectoryTag, &sub, &sub_entries)) {
    end = std::max(end, tiff.DirectoryEnd(sub, sub_entries));
  }
  if (tiff.SubDirectory(first, entries, kExifDirectoryTag, &sub, &sub_entries)) {
    end = std::max(end, tiff.DirectoryEnd(sub, sub_entries));
    if (tiff.SubDirectory(sub, sub_entries, kInteroperabilityTag, &inner, &inner_entries)) {
      end = std::max(end, tiff.DirectoryEnd(inner, inner_entries));
    }
  }
  return end;
}

// Where the thumbnail's directory and the image it points to begin.
uint64_t ThumbnailStart(const TiffStructure& tiff, uint64_t thumbnail, uint32_t entries) {
  uint64_t start = thumbnail;
  for (uint32_t tag : {kThumbnailOffsetTag, kStripOffsetsTag}) {
    size_t entry = tiff.Find(thumbnail, entries, tag);
    if (entry != 0) start = std::min<uint64_t>(start, tiff.Read32(entry + 8));
  }
  return start;
}

}  // namespace

size_t ExifHeaderSize(const uint8_t* data, size_t size) {
  return StartsWith(data, size, "Exif\0\0", 6) ? 6 : 0;
}

bool IsExifBlock(const uint8_t* data, size_t size) {
  return size >= 8 && (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4));
}

int ExifOrientation(const uint8_t* data, size_t size) {
  if (!IsExifBlock(data, size)) return 1;
  TiffStructure tiff(const_cast<uint8_t*>(data), size);  // only read
  uint64_t first = tiff.Read32(4);
  uint32_t entries = 0;
  if (!tiff.Directory(first, &entries)) return 1;
  size_t entry = tiff.Find(first, entries, kOrientationTag);
  if (entry == 0 || tiff.Read16(entry + 2) != kShortType || tiff.Read32(entry + 4) != 1) return 1;
  uint32_t orientation = tiff.Read16(entry + 8);
  return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

void SettleExif(std::string* exif) {
  auto* data = reinterpret_cast<uint8_t*>(&(*exif)[0]);
  if (!IsExifBlock(data, exif->size())) return;
  TiffStructure tiff(data, exif->size());
  uint64_t first = tiff.Read32(4);
  uint32_t entries = 0;
  if (!tiff.Directory(first, &entries)) return;
  size_t orientation = tiff.Find(first, entries, kOrientationTag);
  if (orientation != 0 && tiff.Read16(orientation + 2) == kShortType &&
      tiff.Read32(orientation + 4) == 1) {
    tiff.Write16(orientation + 8, 1);
  }
  size_t link = TiffStructure::Link(first, entries);
  uint64_t thumbnail = tiff.Read32(link);
  if (thumbnail == 0) return;
  tiff.Write32(link, 0);
  uint32_t thumbnail_entries = 0;
  if (!tiff.Directory(thumbnail, &thumbnail_entries)) return;
  uint64_t start = ThumbnailStart(tiff, thumbnail, thumbnail_entries);
  if (start >= KeptEnd(tiff, first, entries) && start < exif->size()) exif->resize(start);
}
