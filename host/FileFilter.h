// FileFilter.h - an image file filtered by a chain of kernels into another file: what the
// script function FilterFile does.
//
//   FileFilterJob job{"in.jpg", "out.png"};
//   job.kernels.push_back(kernel);                    // FilterSteps.h
//   const char* where = nullptr;                       // the path a failure concerns
//   ImageFailure failure;
//   if (!FilterImageFile(job, FileFilterHooks{}, &where, &failure)) ... where, failure.text
//
// The result has the bytes that LoadBitmap, Filter with each kernel in turn and SaveBitmap
// give, except that a 16-bit picture (PNG, TIFF, PNM) is filtered at 16 bits (CImageFilter's
// Apply16) and written at 16 bits where the output's format holds them (SaveOptions::bits).
// The output is saved safely: a failure, a stop included, leaves it as it was.
#pragma once

#include <vector>

#include "FilterSteps.h"
#include "ImageFormats.h"

// What the kernels do to a picture's opacity (alpha).
enum class AlphaPlane {
  Filtered,  // filtered as a grey picture of its own with the same kernels
  Kept,      // left as it was
};

struct FileFilterJob {
  const char* input = nullptr;              // "-": standard input
  const char* output = nullptr;             // "-": standard output (with a format)
  std::vector<StepKernel> kernels;          // applied in this order; none: the image is converted
  EdgeColumns edges = EdgeColumns::Copied;  // each kernel's, on the picture it is given
  AlphaPlane alpha = AlphaPlane::Filtered;
  SaveOptions options;
  const char* format_name = nullptr;  // the output's format; null: by its extension
};

// How the work shows its progress and learns that it is to stop; called on the caller's
// thread. Either may be null.
struct FileFilterHooks {
  void (*progress)(void* context, int percent) = nullptr;  // 0 to 100 of the whole job
  bool (*stop)(void* context) = nullptr;                   // true: give up now
  void* context = nullptr;

  // The hook called where it is given; nothing shown and no stop where it is null.
  void Show(int percent) const {
    if (progress != nullptr) progress(context, percent);
  }
  bool Stopped() const { return stop != nullptr && stop(context); }
};

// False with the reason in failure and the path it concerns (job.input or job.output) in
// *where.
bool FilterImageFile(const FileFilterJob& job, const FileFilterHooks& hooks, const char** where,
                     ImageFailure* failure);
