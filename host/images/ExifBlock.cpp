#include "ExifBlock.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "FormatCodecs.h"

namespace {

constexpr uint32_t kOrientationTag = 0x0112;
constexpr uint32_t kExifDirectoryTag = 0x8769;
constexpr uint32_t kGpsDirectoryTag = 0x8825;
constexpr uint32_t kInteroperabilityTag = 0xa005;
constexpr uint32_t kThumbnailOffsetTag = 0x0201;
constexpr uint32_t kStripOffsetsTag = 0x0111;
constexpr uint32_t kAsciiType = 2;
constexpr uint32_t kShortType = 3;
constexpr uint32_t kLongType = 4;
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
  TiffStructure(uint8_t* bytes, size_t size, bool big) : bytes_(bytes), size_(size), big_(big) {}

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
  bool big() const { return big_; }
  const uint8_t* bytes() const { return bytes_; }

 private:
  uint8_t* bytes_;
  size_t size_;
  bool big_ = false;
};

// The structure's first directory, at first with its entries; false when the bytes are no
// TIFF structure or the directory does not fit.
bool FirstDirectory(const TiffStructure& tiff, uint64_t* first, uint32_t* entries) {
  if (!IsExifBlock(tiff.bytes(), tiff.size())) return false;
  *first = tiff.Read32(4);
  return tiff.Directory(*first, entries);
}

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

// The tags of a TIFF file's first directory that an EXIF block's first directory holds too:
// the picture's description, maker, model, software, date, artist and copyright.
constexpr uint32_t kDescriptiveTags[] = {0x010e, 0x010f, 0x0110, 0x0131, 0x0132, 0x013b, 0x8298};

bool IsDirectoryTag(uint32_t tag) {
  return tag == kExifDirectoryTag || tag == kGpsDirectoryTag || tag == kInteroperabilityTag;
}

// A TIFF structure being written at the end of bytes, in one byte order, never larger than
// its limit (so that a hostile structure whose entries share their values cannot make a
// copy far larger than itself). The bytes are the structure's from base on: its offsets,
// which every position here is, count from the structure's start.
class TiffOutput {
 public:
  TiffOutput(std::vector<uint8_t>* bytes, bool big, size_t limit, size_t base = 0)
      : bytes_(bytes), big_(big), limit_(limit), base_(base) {}

  bool Append(const void* data, size_t size) {
    if (size > limit_ || bytes_->size() > limit_ - size) return false;
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes_->insert(bytes_->end(), begin, begin + size);
    return true;
  }
  void Truncate(size_t size) { bytes_->resize(size - base_); }
  // TIFF's values and directories begin on a word boundary.
  bool Align() { return size() % 2 == 0 || Append("", 1); }
  void Put16(size_t at, uint32_t value) { Structure().Write16(at - base_, value); }
  void Put32(size_t at, uint32_t value) { Structure().Write32(at - base_, value); }
  size_t size() const { return base_ + bytes_->size(); }

 private:
  TiffStructure Structure() { return TiffStructure(bytes_->data(), bytes_->size(), big_); }
  std::vector<uint8_t>* bytes_;
  bool big_;
  size_t limit_;
  size_t base_;
};

// Copies the directory at offset of from to the end of to, with its values and the
// directories below it (depth levels), their offsets made the copy's; entries whose value
// lies outside from, or of a type it does not define, are left out. The copy's offset, or 0
// when nothing was copied (nothing fits, or the directory has no entry to keep).
uint32_t CopyDirectory(const TiffStructure& from, uint64_t offset, int depth, TiffOutput* to);

uint32_t AppendDirectory(const TiffStructure& from, uint64_t offset, int depth, TiffOutput* to) {
  uint32_t entries = 0;
  if (!from.Directory(offset, &entries)) return 0;
  std::vector<size_t> kept;
  for (uint32_t i = 0; i < entries; ++i) {
    size_t entry = TiffStructure::Entry(offset, i);
    uint32_t tag = from.Read16(entry);
    uint64_t end = from.ValueEnd(entry);
    if (end > from.size() || TypeBytes(from.Read16(entry + 2)) == 0) continue;
    if (IsDirectoryTag(tag) && (depth == 0 || from.Read32(entry + 4) != 1)) continue;
    kept.push_back(entry);
  }
  if (kept.empty() || !to->Align()) return 0;
  const size_t table = to->size();
  const uint8_t none[4] = {0, 0, 0, 0};
  bool fits = to->Append(none, 2);
  for (size_t entry : kept) fits = fits && to->Append(from.bytes() + entry, kEntryBytes);
  fits = fits && to->Append(none, 4);  // no next directory
  if (!fits) return 0;
  to->Put16(table, static_cast<uint32_t>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i) {
    const size_t entry = kept[i], copy = TiffStructure::Entry(table, static_cast<uint32_t>(i));
    const uint32_t tag = from.Read16(entry);
    if (IsDirectoryTag(tag)) {
      to->Put32(copy + 8, CopyDirectory(from, from.Read32(entry + 8), depth - 1, to));
      continue;
    }
    uint64_t end = from.ValueEnd(entry);
    if (end == 0) continue;  // the value is in the entry
    uint32_t value = from.Read32(entry + 8);
    if (!to->Align()) return 0;
    const size_t at = to->size();
    if (!to->Append(from.bytes() + value, static_cast<size_t>(end - value))) return 0;
    to->Put32(copy + 8, static_cast<uint32_t>(at));
  }
  return static_cast<uint32_t>(table);
}

// A copy that does not fit leaves nothing behind, so that the same directories always give
// the same copy.
uint32_t CopyDirectory(const TiffStructure& from, uint64_t offset, int depth, TiffOutput* to) {
  const size_t start = to->size();
  const uint32_t copy = AppendDirectory(from, offset, depth, to);
  if (copy == 0) to->Truncate(start);
  return copy;
}

}  // namespace

size_t ExifHeaderSize(const uint8_t* data, size_t size) {
  return StartsWith(data, size, "Exif\0\0", 6) ? 6 : 0;
}

bool IsExifBlock(const uint8_t* data, size_t size) {
  return size >= 8 && (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4));
}

int ExifOrientation(const uint8_t* data, size_t size) {
  const TiffStructure tiff(const_cast<uint8_t*>(data), size);  // only read
  uint64_t first = 0;
  uint32_t entries = 0;
  if (!FirstDirectory(tiff, &first, &entries)) return 1;
  size_t entry = tiff.Find(first, entries, kOrientationTag);
  if (entry == 0 || tiff.Read16(entry + 2) != kShortType || tiff.Read32(entry + 4) != 1) return 1;
  uint32_t orientation = tiff.Read16(entry + 8);
  return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
}

void SettleExif(std::string* exif) {
  TiffStructure tiff(reinterpret_cast<uint8_t*>(&(*exif)[0]), exif->size());
  uint64_t first = 0;
  uint32_t entries = 0;
  if (!FirstDirectory(tiff, &first, &entries)) return;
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

namespace {

// A block's bytes for a structure that only reads them.
uint8_t* ExifBytes(const std::string& exif) {
  return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(exif.data()));
}

// The descriptive texts of the directory, to their first zero: the first of each tag, in
// the order of the tags.
std::vector<ExifText> DescriptiveTexts(const TiffStructure& tiff, uint64_t directory,
                                       uint32_t entries) {
  std::vector<ExifText> texts;
  for (uint32_t tag : kDescriptiveTags) {
    size_t entry = tiff.Find(directory, entries, tag);
    if (entry == 0 || tiff.Read16(entry + 2) != kAsciiType || tiff.ValueEnd(entry) > tiff.size()) {
      continue;
    }
    const uint32_t count = tiff.Read32(entry + 4);
    const uint8_t* value = tiff.ValueEnd(entry) == 0 ? tiff.bytes() + entry + 8
                                                     : tiff.bytes() + tiff.Read32(entry + 8);
    const auto* text = reinterpret_cast<const char*>(value);
    const void* zero = std::memchr(text, '\0', count);
    texts.push_back({tag, std::string(text, zero ? static_cast<const char*>(zero) - text : count)});
  }
  return texts;
}

}  // namespace

bool GatherTiffExif(const uint8_t* file, size_t size, std::string* exif) {
  exif->clear();
  const TiffStructure tiff(const_cast<uint8_t*>(file), size);  // only read
  uint64_t first = 0;
  uint32_t entries = 0;
  if (!FirstDirectory(tiff, &first, &entries)) return true;
  try {
    // The first directory: the texts, one of each tag in the order of the tags, then the
    // links; the texts' values after it, then the directories.
    const std::vector<ExifText> texts = DescriptiveTexts(tiff, first, entries);
    std::vector<uint32_t> links;
    for (uint32_t tag : {kExifDirectoryTag, kGpsDirectoryTag}) {
      size_t entry = tiff.Find(first, entries, tag);
      if (entry != 0 && tiff.Read32(entry + 4) == 1) links.push_back(tag);
    }
    if (texts.empty() && links.empty()) return true;
    const char* header = tiff.big() ? "MM\0*\0\0\0\x08" : "II*\0\x08\0\0\0";
    std::vector<uint8_t> block(header, header + 8);
    const size_t count = texts.size() + links.size();
    block.resize(8 + 2 + count * kEntryBytes + 4);
    TiffOutput out(&block, tiff.big(), size + 4096);
    out.Put16(8, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = TiffStructure::Entry(8, static_cast<uint32_t>(i));
      const bool text = i < texts.size();
      out.Put16(entry, text ? texts[i].tag : links[i - texts.size()]);
      out.Put16(entry + 2, text ? kAsciiType : kLongType);
      out.Put32(entry + 4, text ? static_cast<uint32_t>(texts[i].text.size() + 1) : 1);
      if (text && texts[i].text.size() < 4) {
        std::copy(texts[i].text.begin(), texts[i].text.end(), block.begin() + entry + 8);
      } else if (text) {
        if (!out.Align()) return true;
        out.Put32(entry + 8, static_cast<uint32_t>(out.size()));
        if (!out.Append(texts[i].text.c_str(), texts[i].text.size() + 1)) return true;
      } else {
        size_t link = tiff.Find(first, entries, links[i - texts.size()]);
        out.Put32(entry + 8, CopyDirectory(tiff, tiff.Read32(link + 8), 1, &out));
      }
    }
    exif->assign(block.begin(), block.end());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TiffTagBytes(const uint8_t* file, size_t size, uint32_t tag, std::string* bytes) {
  bytes->clear();
  const TiffStructure tiff(const_cast<uint8_t*>(file), size);
  uint64_t first = 0;
  uint32_t entries = 0;
  if (!FirstDirectory(tiff, &first, &entries)) return true;
  size_t entry = tiff.Find(first, entries, tag);
  if (entry == 0) return true;
  uint64_t end = tiff.ValueEnd(entry),
           count = TypeBytes(tiff.Read16(entry + 2)) * tiff.Read32(entry + 4);
  if (end > size) return true;
  const uint8_t* value = end == 0 ? file + entry + 8 : file + tiff.Read32(entry + 8);
  return SetBlock(bytes, value, static_cast<size_t>(count));
}

std::vector<ExifText> ExifDescriptiveTexts(const std::string& exif) {
  const TiffStructure tiff(ExifBytes(exif), exif.size());
  uint64_t first = 0;
  uint32_t entries = 0;
  if (!FirstDirectory(tiff, &first, &entries)) return {};
  return DescriptiveTexts(tiff, first, entries);
}

bool ExifLinks(const std::string& exif, uint32_t tag) {
  const TiffStructure tiff(ExifBytes(exif), exif.size());
  uint64_t first = 0;
  uint32_t entries = 0;
  return FirstDirectory(tiff, &first, &entries) && tiff.Find(first, entries, tag) != 0;
}

bool AppendExifDirectories(const std::string& exif, uint64_t first_directory, size_t base,
                           std::vector<uint8_t>* tail) {
  const TiffStructure tiff(ExifBytes(exif), exif.size());
  uint64_t first = 0;
  uint32_t entries = 0, file_entries = 0;
  if (!FirstDirectory(tiff, &first, &entries) || first_directory < base) return true;
  const uint64_t file_first = first_directory - base;
  try {
    TiffOutput out(tail, tiff.big(), tail->size() + exif.size() + 4096, base);
    for (uint32_t tag : {kExifDirectoryTag, kGpsDirectoryTag}) {
      size_t entry = tiff.Find(first, entries, tag);
      if (entry == 0) continue;
      uint32_t copy = CopyDirectory(tiff, tiff.Read32(entry + 8), 1, &out);
      // The directory's table may begin at the tail's start, before the 8 bytes that a
      // structure's own directories come after.
      TiffStructure written(tail->data(), tail->size(), tiff.big());
      if (file_first + 2 > tail->size()) return true;
      file_entries = written.Read16(file_first);
      if (TiffStructure::Link(file_first, file_entries) + 4 > tail->size()) return true;
      size_t link = written.Find(file_first, file_entries, tag);
      if (link != 0) written.Write32(link + 8, copy);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool IsTiffExifTag(uint32_t tag) {
  return tag == kExifDirectoryTag || tag == kGpsDirectoryTag ||
         std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) !=
             std::end(kDescriptiveTags);
}
