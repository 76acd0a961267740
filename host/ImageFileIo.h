// ImageFileIo.h - whole image files between the disk (or standard input and output) and
// pictures in memory.
//
//   Picture picture;
//   ImageFailure failure;
//   if (!LoadImageFile("in.jpg", &picture, &failure)) ... failure.text ...
//   const ImageFormat* format = nullptr;
//   if (!CheckSavePlace("out.png", nullptr, &format, &failure)) ...  // before the work
//   if (!SaveImageFile(picture, "out.png", *format, SaveOptions{}, &failure)) ...
//
// "-" is standard input for a load and standard output for a save. A save encodes the
// whole file in memory first and only then writes it: to standard output, or to a
// temporary file beside the target that replaces the target only once it is complete and
// on the disk. A failed save leaves no temporary file and any existing target as it was.
#pragma once

#include "ImageFormats.h"

// Reads the whole file at path and decodes it into a new picture on the shared heap, its
// 16-bit samples kept with keep_16_bits.
bool LoadImageFile(const char* path, Picture* picture, ImageFailure* failure,
                   bool keep_16_bits = false);

// The format a save to path takes: format_name when given (a format option), else path's
// extension; and whether its folder takes a new file. *format is set when it answers true.
bool CheckSavePlace(const char* path, const char* format_name, const ImageFormat** format,
                    ImageFailure* failure);

// Encodes picture in format and writes it to path.
bool SaveImageFile(const Picture& picture, const char* path, const ImageFormat& format,
                   const SaveOptions& options, ImageFailure* failure);

// Writes the system's words for its failure code into failure and answers false, so that a
// failing file operation can end with it.
bool FailWithSystem(ImageFailure* failure, uint32_t code);
