// BandLoop.h - filters one image band by band inside an OpenMP parallel region.
//
// The bands depend on each other (the filter object carries rows from one band into the
// next), so every iteration of the region takes the next band from the shared variables
// below while holding the band lock, the program's single unnamed critical section. Bands
// are therefore filtered strictly one after another, in image order, whatever the number
// of threads; every report to the script state happens under the same lock.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "zup_Filter/bitmap/BitmapData.h"
#include "zup_Filter/bitmap/BitmapHolder.h"
#include "zup_Filter/filter/ImageFilter.h"

// The engine as the band loop drives it: the kernel's half size h decides the bands.
class BandFilter : public CImageFilter {
 public:
  using CImageFilter::GetHalf;
  using CImageFilter::GetRowThreads;
};

// The variables all threads of the band loop work on; touched only under the band lock.
struct BandLoopShared {
  int32_t succeeded;         // 1 until a cancel or a failed band clears it
  int32_t bandsToRun;        // iterations of the loop; 0 once the image is done or given up
  FilterStage stage;         // stage of the next band
  uint32_t bytesWritten;     // result of the last Apply: bytes written, or 4294967295
  uint8_t* dstCursor;        // where the next band's output rows begin
  const uint8_t* srcCursor;  // first byte of the next band's first source row
  int32_t bandRows;          // rows per band; the rows left once the final band is reached
  uint32_t rowsDone;         // source rows handed to Apply so far
  BitmapData* abandoned;     // the output a cancel or a failed band gave up, released once
                             // no thread of the loop can still be preparing its pages
};

// Whether the bands write every pixel byte of an output filtered from source: false when the
// kernel reaches no pixel of it (no rows, or narrower than the kernel's two side borders),
// where every output pixel is a copy of its source pixel and nothing is written. The pad
// bytes at the row ends are never written.
bool bandsWritePixels(const BandFilter& filter, const BitmapData& source);

// The start values of the shared variables for filtering source into output.
BandLoopShared startBandLoop(const BitmapData& source, BitmapData* output, int32_t bandRows);

// Filters source into *output with filter, reporting progress, the cancel ("Filter:FALSE")
// and a failed band ("Filter:FAIL") to L. On return shared->succeeded is 1 with *output
// filtered completely, or 0 with *output released and set to null. input is the holder the
// source came from: a report's script that deletes it stops the loop before the next band.
void runBandLoop(lua_State* L, BandFilter& filter, BitmapData** output,
                 const BitmapData& source, const BitmapHolder& input, BandLoopShared* shared);
