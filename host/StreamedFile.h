// StreamedFile.h - an image file filtered into another a block of rows at a time, in memory
// for a few blocks whatever the image's height: the rows go from the input's row reader
// through one StepRows per kernel to the output's row writer, saved safely.
//
// It takes the job when both ends stream: a file (not "-") whose format reads rows, and an
// output format that writes them. Otherwise it answers with *streamed false having done
// nothing, and the whole-image path takes the job. The bytes are the whole-image path's.
#pragma once

#include "FileFilter.h"

bool StreamImageFile(const FileFilterJob& job, const ImageFormat& output_format,
                     const FileFilterHooks& hooks, bool* streamed, const char** where,
                     ImageFailure* failure);
