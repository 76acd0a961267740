/*
 * Builds small, fixed metadata blocks byte by byte, and reads such blocks out of encoded images
 * with libpng, libjpeg, libwebp and libtiff, so that tests can compare the two with plain
 * equality. The profile and EXIF makers append to a buffer with a chosen byte order; EXIF links
 * are written as zeros first and patched once their target's offset is known. The readers drop the
 * headers a container puts before a block, so one sample fits several formats. They return copies,
 * because the libraries' memory goes away with their decoder objects. A block that is not found
 * stays an empty string.
 */
#include "MetadataSamples.h"

#include <png.h>
#include <tiffio.h>
#include <webp/mux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>  // after cstdio, which it needs
// clang-format on

namespace zup_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Numbers in a TIFF structure's byte order, appended or written in place.
struct Ordered {
  // True puts the most significant byte first (TIFF's "MM"), false the least significant ("II").
  bool big;
  std::string bytes;

  // Appends the low size bytes of value. With size 2, 0x0112 becomes 01 12 when big and 12 01
  // otherwise. Size may be at most 4, since a 32-bit value cannot be shifted further.
  void Put(uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      int shift = 8 * (big ? size - 1 - i : i);
      bytes.push_back(static_cast<char>(value >> shift));
    }
  }
  // Overwrites four bytes that must already exist; the buffer does not grow, so offsets noted
  // earlier stay valid.
  void PutAt(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (big ? 3 - i : i)));
  }
};

struct Field {
  uint16_t tag, type;
  // Counts elements of the type, not bytes: a text counts its characters and the closing zero, a
  // rational counts once for its eight bytes. Nothing checks it against value, so the two have to
  // be kept in step by hand.
  uint32_t count;
  std::string value;  // in the block's order; a sub-directory's link is patched in later
};

// Appends a directory of fields with its values after it; answers where each field's value
// field lies (for links) and where the directory's own link lies.
size_t PutDirectory(Ordered* out, const std::vector<Field>& fields, std::vector<size_t>* value_at) {
  size_t start = out->bytes.size();
  // Two bytes for the number of fields, twelve for each field and four for the link come before
  // the values. Four fields starting at 8 put the first value at 8 + 2 + 48 + 4 = 62.
  size_t values = start + 2 + 12 * fields.size() + 4;
  out->Put(static_cast<uint32_t>(fields.size()), 2);
  std::string tail;
  // Fields are written in the order given; TIFF wants them sorted by tag, so callers list them in
  // ascending order.
  for (const Field& field : fields) {
    out->Put(field.tag, 2), out->Put(field.type, 2), out->Put(field.count, 4);
    // Noted after tag, type and count, so it points at the last four bytes of the entry, the ones
    // PutAt later fills with a link.
    value_at->push_back(out->bytes.size());
    // TIFF keeps a value of up to four bytes in the entry itself, at the left whatever the byte
    // order, so the padding follows it.
    if (field.value.size() <= 4) {
      out->bytes += field.value + std::string(4 - field.value.size(), '\0');
    } else {
      // The offset counts from the start of the buffer, so the TIFF header has to be the buffer's
      // first bytes.
      out->Put(static_cast<uint32_t>(values + tail.size()), 4);
      tail += field.value;
    }
  }
  size_t link = out->bytes.size();
  // Zero means that no directory follows; the caller patches it through the returned position to
  // chain another one.
  out->Put(0, 4);
  out->bytes += tail;
  return link;
}

std::string Numbers(bool big, std::initializer_list<uint32_t> values, int size) {
  Ordered o{big, {}};
  for (uint32_t v : values) o.Put(v, size);
  return o.bytes;
}

// Keeps the closing zero, which TIFF counts as part of a text.
std::string Text(const char* text) { return std::string(text, std::strlen(text) + 1); }

// --- reading back -----------------------------------------------------------------------------

struct PngSource {
  const Bytes* bytes;
  size_t at;
};

// Called by libpng for each piece of input. The position moves only after the check, so it never
// passes the end and the subtraction cannot wrap. png_error does not return: it jumps to the
// setjmp in ReadPng.
void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes->size() - source->at < count) png_error(png, "truncated");
  std::memcpy(out, source->bytes->data() + source->at, count);
  source->at += count;
}

ImageMetadata ReadPng(const Bytes& bytes) {
  ImageMetadata metadata;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{&bytes, 0};
  // libpng reports errors by jumping back here, so a broken file gives empty metadata instead of
  // ending the test program.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ImageMetadata{};
  }
  png_set_read_fn(png, &source, ReadPngBytes);
  // Reads through to the end of the file, so blocks stored after the pixels are found too.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_charp name;
  int compression;
  png_bytep block;
  png_uint_32 length;
  // The pointers returned here and below belong to the PNG structures, so the bytes are copied
  // before those are destroyed.
  if (png_get_iCCP(png, info, &name, &compression, &block, &length))
    metadata.icc.assign(reinterpret_cast<char*>(block), length);
  if (png_get_eXIf_1(png, info, &length, &block))
    metadata.exif.assign(reinterpret_cast<char*>(block), length);
  png_textp texts;
  int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    // XMP is kept in an international text chunk, whose length libpng gives in itxt_length, not in
    // text_length.
    if (std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0)
      metadata.xmp.assign(texts[i].text, texts[i].itxt_length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return metadata;
}

// The length is checked first, so a short marker is never read past its end. The size is passed in
// because the headers contain zero bytes.
bool Begins(jpeg_saved_marker_ptr marker, const char* header, size_t size) {
  return marker->data_length >= size && std::memcmp(marker->data, header, size) == 0;
}

ImageMetadata ReadJpeg(const Bytes& bytes) {
  ImageMetadata metadata;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  // The standard error manager ends the process on a fatal error, so unlike the other readers this
  // one does not return for a file that libjpeg rejects.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Has to come before jpeg_read_header, which otherwise skips these markers. The limit 0xffff is
  // enough to keep any marker whole.
  for (int m : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13}) jpeg_save_markers(&cinfo, m, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    const char* data = reinterpret_cast<const char*>(m->data);
    // EXIF and XMP share the APP1 marker and are told apart only by the header they begin with.
    if (m->marker == JPEG_APP0 + 1 && Begins(m, "Exif\0\0", 6))
      metadata.exif.assign(data + 6, m->data_length - 6);
    const char xmp[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof counts the closing zero, which is part of the header in the file: 28 characters and
    // the zero make 29 bytes to skip.
    if (m->marker == JPEG_APP0 + 1 && Begins(m, xmp, sizeof xmp)) {
      metadata.xmp.assign(data + sizeof xmp, m->data_length - sizeof xmp);
    }
    // "Photoshop 3.0\0", then one resource as the tests write it: "8BIM", 0x0404, an empty
    // name, the size, the records.
    if (m->marker == JPEG_APP0 + 13 && Begins(m,
                                              "Photoshop 3.0\0"
                                              "8BIM\x04\x04\0\0",
                                              22)) {
      // The header takes 14 + 8 = 22 bytes, so the big-endian size stands in bytes 22 to 25 and
      // the records begin at 26.
      uint32_t size = m->data[22] << 24 | m->data[23] << 16 | m->data[24] << 8 | m->data[25];
      metadata.iptc.assign(data + 26, size);
    }
  }
  JOCTET* icc = nullptr;
  unsigned int icc_size = 0;
  // Joins the profile from the saved APP2 markers into memory from malloc, which the caller has to
  // free. Without a profile the pointer stays null, and free accepts that.
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_size))
    metadata.icc.assign(reinterpret_cast<char*>(icc), icc_size);
  std::free(icc);
  jpeg_destroy_decompress(&cinfo);
  return metadata;
}

// A TIFF file's profile, XMP and IPTC are tags of its own.
ImageMetadata ReadWebp(const Bytes& bytes) {
  ImageMetadata metadata;
  WebPData data{bytes.data(), bytes.size()};
  // The 0 asks for no copy of the data, so bytes must outlive the mux.
  WebPMux* mux = WebPMuxCreate(&data, 0);
  if (mux == nullptr) return metadata;
  const struct {
    const char* fourcc;
    // Points into metadata, so the loop below fills the result directly.
    std::string* block;
  } chunks[] = {{"ICCP", &metadata.icc}, {"EXIF", &metadata.exif}, {"XMP ", &metadata.xmp}};
  for (const auto& chunk : chunks) {
    WebPData found;
    // The chunk found still lies in the mux's memory, so it is copied before WebPMuxDelete.
    if (WebPMuxGetChunk(mux, chunk.fourcc, &found) == WEBP_MUX_OK) {
      chunk.block->assign(reinterpret_cast<const char*>(found.bytes), found.size);
    }
  }
  WebPMuxDelete(mux);
  return metadata;
}

struct TiffSource {
  const Bytes* bytes;
  // May lie past the end after a seek; ReadTiffBytes then finds nothing left.
  toff_t at;
};

tmsize_t ReadTiffBytes(thandle_t handle, void* out, tmsize_t count) {
  auto* source = static_cast<TiffSource*>(handle);
  size_t left = source->at < source->bytes->size() ? source->bytes->size() - source->at : 0;
  // Near the end fewer bytes than asked for are handed over, and the returned count tells libtiff
  // so.
  size_t n = std::min(left, static_cast<size_t>(count));
  std::memcpy(out, source->bytes->data() + source->at, n);
  source->at += n;
  return static_cast<tmsize_t>(n);
}
// libtiff wants a write function even for a file opened only to be read.
tmsize_t WriteNoTiffBytes(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  // The offset is unsigned, so a step backwards arrives as a huge number and the addition wraps
  // round to the right place.
  source->at = whence == SEEK_SET   ? offset
               : whence == SEEK_CUR ? source->at + offset
                                    : source->bytes->size() + offset;
  return source->at;
}
// There is nothing to release, as the caller owns both the source and its bytes.
int CloseTiff(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes->size(); }

TIFF* OpenTiffBytes(TiffSource* source) {
  // Without functions for mapping the file, libtiff fetches everything through ReadTiffBytes. It
  // keeps the pointer to source, which must therefore live until TIFFClose.
  return TIFFClientOpen("memory", "r", source, ReadTiffBytes, WriteNoTiffBytes, SeekTiff, CloseTiff,
                        TiffSize, nullptr, nullptr);
}

ImageMetadata ReadTiff(const Bytes& bytes) {
  ImageMetadata metadata;
  TiffSource source{&bytes, 0};
  TIFF* tif = OpenTiffBytes(&source);
  if (tif == nullptr) return metadata;
  uint32_t count = 0;
  void* data = nullptr;
  // The data belongs to the open TIFF, so each block is copied before TIFFClose. The exif member
  // stays empty, since a TIFF has no single EXIF block.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data))
    metadata.icc.assign(static_cast<char*>(data), count);
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data))
    metadata.xmp.assign(static_cast<char*>(data), count);
  if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data)) {
    metadata.iptc.assign(static_cast<char*>(data), count);
  }
  TIFFClose(tif);
  return metadata;
}

}  // namespace

TiffExifFields ReadTiffExifFields(const Bytes& bytes) {
  TiffExifFields fields;
  TiffSource source{&bytes, 0};
  TIFF* tif = OpenTiffBytes(&source);
  if (tif == nullptr) return fields;
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ARTIST, &text)) fields.artist = text;
  toff_t exif = 0, gps = 0;
  // Both offsets are fetched now, while the main directory is current; after the EXIF directory is
  // read, TIFFGetField looks there instead.
  bool has_exif = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif);
  bool has_gps = TIFFGetField(tif, TIFFTAG_GPSIFD, &gps);
  if (has_exif && TIFFReadEXIFDirectory(tif, exif) &&
      TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &text)) {
    fields.captured = text;
  }
  // The GPS directory is reached by its file offset, so it does not matter that the EXIF directory
  // may be current by now.
  if (has_gps && TIFFReadGPSDirectory(tif, gps)) {
    if (TIFFGetField(tif, GPSTAG_LATITUDEREF, &text)) fields.latitude_ref = text;
    double* latitude = nullptr;
    if (TIFFGetField(tif, GPSTAG_LATITUDE, &latitude) && latitude != nullptr) {
      // This tag has a fixed count of three, so libtiff returns only a pointer and no count.
      fields.latitude.assign(latitude, latitude + 3);
    }
  }
  TIFFClose(tif);
  return fields;
}

std::string MakeIccProfile(const char* colour_space, size_t padding) {
  Ordered p{true, {}};
  // The type, four zeros, sixteen characters and four closing zeros make 28 bytes; padding makes
  // the profile larger by just as many.
  const std::string copyright =
      "text" + std::string(4, '\0') + "zup test profile" + std::string(4 + padding, '\0');
  // Header, tag count, one tag entry and the text: 128 + 4 + 12 + 28 = 172 bytes without padding.
  const uint32_t size = 128 + 4 + 12 + static_cast<uint32_t>(copyright.size());
  p.Put(size, 4);
  p.bytes += std::string(4, '\0');  // preferred module
  p.Put(0x02100000, 4);             // version 2.1
  // colour_space must be exactly four characters, or everything after it in the 128-byte header
  // shifts.
  p.bytes += std::string("mntr") + colour_space + "XYZ ";
  p.bytes += std::string(12, '\0');  // date
  p.bytes += "acsp";
  p.bytes += std::string(24, '\0');  // platform, flags, maker, model, attributes
  p.Put(0, 4);                       // perceptual
  // Fixed-point numbers with 16 fraction bits: 0x10000 is 1.0 and 0xf6d6 is about 0.9642.
  p.Put(0xf6d6, 4), p.Put(0x10000, 4), p.Put(0xd32d, 4);  // the D50 white
  p.bytes += std::string(48, '\0');                       // creator, identifier, reserved
  p.Put(1, 4);                                            // one tag
  // The tag's data begins at 128 + 4 + 12 = 144, right after this entry.
  p.bytes += "cprt", p.Put(144, 4), p.Put(static_cast<uint32_t>(copyright.size()), 4);
  p.bytes += copyright;
  return p.bytes;
}

std::string MakeExif(bool big, int orientation, bool thumbnail) {
  // The length is given because the mark holds a zero byte, at which a plain C string would end.
  Ordered out{big, big ? std::string("MM\0*", 4) : std::string("II*\0", 4)};
  // The first directory follows directly after the eight-byte header.
  out.Put(8, 4);
  std::vector<size_t> first_values, exif_values, gps_values, thumbnail_values;
  size_t first_link =
      PutDirectory(&out,
                   {{0x0112, 3, 1, Numbers(big, {static_cast<uint32_t>(orientation)}, 2)},
                    {0x013b, 2, 16, Text(kArtist)},
                    {0x8769, 4, 1, std::string(4, '\0')},
                    {0x8825, 4, 1, std::string(4, '\0')}},
                   &first_values);
  // Entry 2 is the link to the EXIF directory, which is appended next, so the present end of the
  // buffer is its offset. The entry begins at 8 + 2 + 24 = 34 and its value at 42.
  out.PutAt(first_values[2], static_cast<uint32_t>(out.bytes.size()));
  PutDirectory(&out, {{0x9003, 2, 20, Text("2026:12:31 23:59:59")}}, &exif_values);
  out.PutAt(first_values[3], static_cast<uint32_t>(out.bytes.size()));
  // The latitude is three pairs of numerator and denominator: 51/1, 30/1 and 1234/100, that is 51
  // degrees, 30 minutes and 12.34 seconds.
  PutDirectory(
      &out, {{0x0001, 2, 2, Text("N")}, {0x0002, 5, 3, Numbers(big, {51, 1, 30, 1, 1234, 100}, 4)}},
      &gps_values);
  if (thumbnail) {
    // The thumbnail has a directory of its own, chained behind the first one through the link that
    // is otherwise zero.
    out.PutAt(first_link, static_cast<uint32_t>(out.bytes.size()));
    const std::string jpeg = "\xff\xd8\xff\xdb thumbnail \xff\xd9";
    PutDirectory(&out,
                 {{0x0201, 4, 1, std::string(4, '\0')},
                  {0x0202, 4, 1, Numbers(big, {static_cast<uint32_t>(jpeg.size())}, 4)}},
                 &thumbnail_values);
    // The JPEG's bytes go at the very end, so their offset is known only after the directory has
    // been written.
    out.PutAt(thumbnail_values[0], static_cast<uint32_t>(out.bytes.size()));
    out.bytes += jpeg;
  }
  return out.bytes;
}

std::string MakeXmp() {
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\"/></rdf:RDF>"
         "</x:xmpmeta><?xpacket end=\"w\"?>";
}

std::string MakeIptc() {
  std::string records;
  for (auto [dataset, text] :
       {std::pair<int, std::string>{80, kArtist}, {116, "(c) 2027 A. Photographer"}}) {
    // Each record is 0x1c, the record number 2, the dataset, a two-byte big-endian length and the
    // text without a closing zero. The second text has 24 characters, so its length is 00 18 and
    // the record takes 5 + 24 = 29 bytes.
    records += "\x1c\x02";
    records += static_cast<char>(dataset);
    records += static_cast<char>(text.size() >> 8);
    records += static_cast<char>(text.size());
    records += text;
  }
  return records;
}

ImageMetadata PhotoMetadata(int orientation) {
  ImageMetadata metadata;
  metadata.icc = MakeIccProfile();
  // Little-endian and with a thumbnail; a test that expects upright EXIF without one compares with
  // MakeExif(false, 1, false).
  metadata.exif = MakeExif(false, orientation, true);
  metadata.xmp = MakeXmp();
  metadata.iptc = MakeIptc();
  return metadata;
}

ImageMetadata ReadBackWithLibrary(const std::string& format, const Bytes& bytes) {
  if (format == "png") return ReadPng(bytes);
  if (format == "jpg") return ReadJpeg(bytes);
  if (format == "tif") return ReadTiff(bytes);
  if (format == "webp") return ReadWebp(bytes);
  // An unknown name, "jpeg" or "tiff" included, gives the same empty result as a file without
  // metadata.
  return ImageMetadata{};
}

}  // namespace zup_test
