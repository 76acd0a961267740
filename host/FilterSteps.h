// FilterSteps.h - one kernel of a filter chain, fed rows from the top down and handing on
// its filtered rows as they are complete: the engine's CImageFilter driven band by band, as
// the plug-in's Filter drives it, so a chain gives the bytes that Filter would.
//
//   StepRows step;
//   if (!step.Start(kernel, width, height, channels, &failure)) ...
//   step.Feed(rows, count, out, &done, &failure);   // out: room for RoomRows(count) rows
//   ...                                              // every row of the image fed
//   step.Finish(out, &done, &failure);               // the last rows
//
// Rows are a picture's: channels samples a pixel of 8 or 16 bits (Apply or Apply16), padded
// to 4 bytes. An image narrower than the kernel's two borders is handed on as it is; one of
// fewer rows than half the kernel is filtered with its last row repeated, as Filter does. With
// extended edges every pixel is filtered: each row reaches the engine with its outermost pixels
// repeated half the kernel beyond either end, and comes back cut to its own width.
#pragma once

#include <cstdint>
#include <vector>

#include "Picture.h"
#include "zup_Filter/filter/ImageFilter.h"

// The (size - 1) / 2 columns at the left and right of a filtered image: copied unfiltered, as
// the engine and Filter leave them, or filtered with the outermost column repeated beyond
// the edge, as image tools treat edges. The top and bottom rows are repeated either way.
enum class EdgeColumns { Copied, Extended };

// A kernel of size x size coefficients, row by row, top row first.
struct StepKernel {
  uint32_t size = 0;
  int32_t weight = 1;
  int32_t add = 0;
  std::vector<int32_t> data;
};

// The built-in kernel of catalogue value 0 to 49, or of its name in any case ("gauss5a").
// False for anything else.
bool CatalogueStepKernel(int32_t value, StepKernel* kernel);
bool NamedStepKernel(const char* name, StepKernel* kernel);

class StepRows {
 public:
  // Sets the engine up for rows of width pixels of channels samples of bits, height of them
  // in all.
  bool Start(const StepKernel& kernel, uint32_t width, uint32_t height, uint32_t channels,
             ImageFailure* failure, EdgeColumns edges = EdgeColumns::Copied, uint32_t bits = 8);
  // Filters the next count rows; writes the rows that are complete to out, *done of them.
  bool Feed(const uint8_t* rows, uint32_t count, uint8_t* out, uint32_t* done,
            ImageFailure* failure);
  // After the image's last row: writes the rows still held back to out, *done of them.
  bool Finish(uint8_t* out, uint32_t* done, ImageFailure* failure);
  // The rows of out that a Feed of count rows, or the Finish, may write.
  uint32_t RoomRows(uint32_t count) const { return count > half_ ? count : half_; }
  uint32_t Stride() const { return row_stride_; }

 private:
  // Feed and Finish on the engine's rows, which are wider than the picture's when the edges
  // are extended.
  bool FeedEngine(const uint8_t* rows, uint32_t count, uint8_t* out, uint32_t* done,
                  ImageFailure* failure);
  bool FinishEngine(uint8_t* out, uint32_t* done, ImageFailure* failure);
  bool Run(const uint8_t* rows, uint32_t count, FilterStage stage, uint8_t* out, uint32_t* done,
           ImageFailure* failure);
  // The count rows widened into wide_in_, and room in wide_out_ for what they give.
  bool Widen(const uint8_t* rows, uint32_t count, ImageFailure* failure);
  // The first count rows of wide_out_ cut to the picture's width into out.
  void Narrow(uint32_t count, uint8_t* out) const;

  CImageFilter engine_;
  // The engine's rows: width_ pixels at stride_; the picture's: row_stride_.
  uint32_t width_ = 0, height_ = 0, bpp_ = 0, stride_ = 0, half_ = 0;
  uint32_t row_stride_ = 0;
  uint32_t bits_ = 8;       // a sample
  uint32_t extension_ = 0;  // pixels repeated beyond either end: half_ when extended, else 0
  std::vector<uint8_t> wide_in_, wide_out_;
  bool pass_through_ = false;  // the kernel reaches no pixel: rows go on as they are
  bool started_ = false;       // the first band has run
  std::vector<uint8_t> held_;  // rows before the first band, fewer than half_
};
