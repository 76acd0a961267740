// BandApplication.cpp - carried rows, small and large bands, row emission.
#include "zup_Filter/filter/BandApplication.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/filter/FilterMemory.h"
#include "zup_Filter/filter/RowRunner.h"

namespace filter {
namespace {

// The carried block starts with the geometry it was made for, so a continuation with another
// width, depth, alignment or kernel size is refused instead of reading past the block.
struct CarryHeader {
  uint32_t width;
  uint32_t bpp;
  uint32_t half;
  uint32_t stride;
};

uint8_t* CarriedRows(uint8_t* carry) { return carry + sizeof(CarryHeader); }

bool CarryFits(const uint8_t* carry, const BandGeometry& g) {
  if (carry == nullptr) return false;
  CarryHeader header;
  std::memcpy(&header, carry, sizeof header);
  return header.width == g.width && header.bpp == g.bpp && header.half == g.half &&
         header.stride == g.stride;
}

// The rows one call sees: the 2h rows before its band, then the band. Row(i) is row i of
// that sequence; the band's rows follow each other at the stride in the caller's buffer.
struct BandInput {
  enum Kind { kFirst, kNext, kFinal };
  Kind kind;
  const uint8_t* carried;  // kNext, kFinal: the 2h carried rows
  const uint8_t* source;   // kFirst: the image's row 0; kNext: the band's first row
  uint32_t half;
  ptrdiff_t stride;

  const uint8_t* Row(uint32_t i) const {
    const uint32_t before = 2 * half;
    switch (kind) {
      case kFirst:  // row 0 repeated h times above the image
        return source + Offset(i > half ? i - half : 0);
      case kNext:
        return i < before ? carried + Offset(i) : source + Offset(i - before);
      case kFinal:  // the last carried row repeated below the image
        return carried + Offset(std::min(i, before - 1));
    }
    return nullptr;
  }

  // Row distances in the pointer's own width, which is 32 bits on 32-bit targets.
  ptrdiff_t Offset(uint32_t rows) const { return static_cast<ptrdiff_t>(rows) * stride; }
};

// One emission: rows output rows, the first centred on centre; from row split on, the
// centres go on from second instead, so that a band's rows from its work block and those
// straight from the caller's buffer are handed out together and wait for one another once.
struct Emission {
  const RowPass* pass;
  const BandGeometry* geometry;
  const uint8_t* centre;
  uint32_t split;
  const uint8_t* second;  // the centre of row split; only read when split < rows
  uint8_t* destination;
};

// count rows centred from centre on: each row's border bytes copied, its inner samples
// filtered, its pad bytes left alone.
void EmitRun(const Emission& e, const uint8_t* centre, uint8_t* destination, uint32_t count) {
  const BandGeometry& g = *e.geometry;
  e.pass->filter(*e.pass, centre + g.border, destination + g.border, g.inner / g.sample, count);
  for (uint32_t r = 0; r < count; ++r, centre += g.stride, destination += g.stride) {
    std::memcpy(destination, centre, g.border);
    std::memcpy(destination + g.border + g.inner, centre + g.border + g.inner, g.border);
  }
}

// Rows [first, first + count) of an emission, in the run or runs they fall in.
void EmitRowRange(const void* context, uint32_t first, uint32_t count) {
  const Emission& e = *static_cast<const Emission*>(context);
  const size_t stride = e.geometry->stride;
  if (first < e.split) {
    const uint32_t inFirst = std::min(count, e.split - first);
    EmitRun(e, e.centre + first * stride, e.destination + first * stride, inFirst);
    first += inFirst;
    count -= inFirst;
  }
  if (count == 0) return;
  EmitRun(e, e.second + (first - e.split) * stride, e.destination + first * stride, count);
}

// Emits rows output rows, the first split centred from centre on and the rest from second
// on, through the pass's row runner.
void EmitRows(const RowPass& pass, const BandGeometry& g, const uint8_t* centre, uint32_t split,
              const uint8_t* second, uint8_t* destination, uint32_t rows) {
  if (rows == 0 || g.stride == 0) return;  // rows of no bytes: nothing to write, maybe nowhere
  const Emission emission{&pass, &g, centre, split, second, destination};
  RunRows(pass.threads, rows, RowWork(g, pass), EmitRowRange, &emission);
}

void CopyRows(const BandInput& input, uint32_t first, uint32_t count, uint32_t rowBytes,
              uint32_t stride, uint8_t* to) {
  for (uint32_t i = 0; i < count; ++i, to += stride) {
    std::memcpy(to, input.Row(first + i), rowBytes);
  }
}

// Filters the rows band rows of input (a large band, at least 2h rows of the caller's
// buffer, straight from that buffer after its first 2h rows) and replaces *carry by the
// input's last 2h rows. Both blocks are allocated before the destination is touched.
uint32_t FilterBand(const RowPass& pass, const BandGeometry& g, const BandInput& input,
                    uint32_t rows, uint8_t* destination, uint8_t** carry) {
  const uint32_t h = g.half;
  const uint32_t carried = 2 * h;
  uint32_t written = 0;
  if (!sizes::Multiply(rows, g.stride, &written) || written == kApplyFailed) return kApplyFailed;
  if (written != 0 && destination == nullptr) return kApplyFailed;

  const bool large = input.kind != BandInput::kFinal && rows >= carried;
  const uint32_t workRows = large ? 2 * carried : rows + carried;
  size_t workBytes = 0;
  size_t carryBytes = 0;
  if (!sizes::RowBytes(workRows, g.stride, &workBytes) ||
      !sizes::RowBytes(carried, g.stride, &carryBytes) ||
      !sizes::Add(carryBytes, sizeof(CarryHeader), &carryBytes)) {
    return kApplyFailed;
  }
  auto* work = static_cast<uint8_t*>(AllocateBlock(workBytes));
  auto* next = static_cast<uint8_t*>(AllocateBlock(carryBytes));
  if (work == nullptr || next == nullptr) {
    ReleaseBlock(work);
    ReleaseBlock(next);
    return kApplyFailed;
  }

  const uint32_t rowBytes = 2 * g.border + g.inner;
  CopyRows(input, 0, workRows, rowBytes, g.stride, work);
  const uint8_t* firstCentre = work + size_t{h} * g.stride;
  if (large) {
    EmitRows(pass, g, firstCentre, carried, input.Row(3 * h), destination, rows);
  } else {
    EmitRows(pass, g, firstCentre, rows, nullptr, destination, rows);
  }

  const CarryHeader header{g.width, g.bpp, h, g.stride};
  std::memcpy(next, &header, sizeof header);
  CopyRows(input, rows, carried, rowBytes, g.stride, CarriedRows(next));
  ReleaseBlock(work);
  ReleaseBlock(*carry);
  *carry = next;
  return written;
}

}  // namespace

bool MakeBandGeometry(uint32_t width, uint32_t bpp, uint32_t align, uint32_t half,
                      BandGeometry* geometry) {
  uint32_t bits = 0;
  uint32_t unit = 0;
  uint32_t rounded = 0;
  if (align == 0 || !sizes::Multiply(width, bpp, &bits) || !sizes::Multiply(align, 8u, &unit) ||
      !sizes::RoundUp(bits, unit, &rounded)) {
    return false;
  }
  if (uint64_t{width} < 2 * uint64_t{half}) return false;
  const uint32_t pixel = bpp / 8;
  geometry->width = width;
  geometry->bpp = bpp;
  geometry->half = half;
  geometry->stride = rounded >> 3;
  geometry->pixel = pixel;
  geometry->sample = bpp == 16 || bpp == 48 ? 2 : 1;
  geometry->border = half * pixel;
  geometry->inner = (width - 2 * half) * pixel;
  return true;
}

uint64_t RowWork(const BandGeometry& geometry, const RowPass& pass) {
  const uint32_t n = pass.kernel.size;
  const uint64_t taps = uint64_t{geometry.inner} * n * n;
  if (pass.filter != pass.scalar && pass.dot.rows != nullptr) return taps / 3;
  const bool wide = pass.path == RowPath::kAvx512 || pass.path == RowPath::kAvx512Dot;
  return wide ? taps / 2 : taps;
}

uint32_t ApplyFirstBand(const RowPass& pass, const BandGeometry& geometry, const uint8_t* source,
                        uint32_t rows, uint8_t* destination, uint8_t** carry) {
  if (source == nullptr || rows < geometry.half) return kApplyFailed;
  const BandInput input{BandInput::kFirst, nullptr, source, geometry.half,
                        static_cast<ptrdiff_t>(geometry.stride)};
  return FilterBand(pass, geometry, input, rows - geometry.half, destination, carry);
}

uint32_t ApplyNextBand(const RowPass& pass, const BandGeometry& geometry, const uint8_t* source,
                       uint32_t rows, uint8_t* destination, uint8_t** carry) {
  if (!CarryFits(*carry, geometry) || (source == nullptr && rows != 0)) return kApplyFailed;
  const BandInput input{BandInput::kNext, CarriedRows(*carry), source, geometry.half,
                        static_cast<ptrdiff_t>(geometry.stride)};
  return FilterBand(pass, geometry, input, rows, destination, carry);
}

uint32_t ApplyFinalRows(const RowPass& pass, const BandGeometry& geometry, uint8_t* destination,
                        uint8_t** carry) {
  if (!CarryFits(*carry, geometry)) return kApplyFailed;
  const BandInput input{BandInput::kFinal, CarriedRows(*carry), nullptr, geometry.half,
                        static_cast<ptrdiff_t>(geometry.stride)};
  return FilterBand(pass, geometry, input, geometry.half, destination, carry);
}

}  // namespace filter
