// SampleDepth.h - pictures and rows of 16-bit samples beside the 8-bit ones, and the change
// from one depth to the other.
//
//   if (picture.bits == 16 && !ChangeSampleBits(&picture, 8, &failure)) ...  // no memory
//
// PNG, TIFF and PNM hold 16-bit samples and their readers keep them (Picture::bits 16, each
// sample a uint16_t in the machine's byte order); every other format holds 8. Going to 8 bits
// rounds to nearest (value / 257); going to 16 repeats the byte (value x 257), so 8-bit samples
// widened and narrowed again come back as they were. The opacity plane stays 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Picture.h"

// True on a machine that keeps the low byte of a word first.
bool LittleEndianMachine();

// count samples at from_bits into to at to_bits (8 or 16 each); the same depth is a copy.
void ConvertSamples(const uint8_t* from, uint32_t from_bits, uint8_t* to, uint32_t to_bits,
                    size_t count);

// The picture's pixels at bits in copy, a new picture of their size (no opacity, no
// metadata); false with the reason without memory.
bool CopyAtBits(const Picture& picture, uint32_t bits, Picture* copy, ImageFailure* failure);

// The picture's pixels at bits in a new buffer that replaces its own (the rest of it stays):
// nothing to do at its own depth; false with the reason, leaving it as it was, without memory.
bool ChangeSampleBits(Picture* picture, uint32_t bits, ImageFailure* failure);

// The 16-bit samples of count pixels of channels samples each, with their opacity after each
// pixel widened to 16 bits: the interleaved rows of a 16-bit file with alpha.
void InterleaveAlpha16(const uint8_t* pixels, const uint8_t* opacity, uint32_t channels,
                       uint32_t count, uint8_t* out);
