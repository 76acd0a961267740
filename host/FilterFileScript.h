// FilterFileScript.h - the script function FilterFile, for zup-host and the Lua module.
//
//   FilterFile(input, output, filters [, options]) -> true | nil, "path: reason"
//       Loads input, filters it with each of filters in turn and saves the result to
//       output, as LoadBitmap, Filter and SaveBitmap would, without a bitmap in the script.
//       filters is a list of catalogue numbers (0 to 49), catalogue names in any case
//       ("Gauss5A") and kernels {size = n, weight = w, add = a, c1, c2, ...} with the n x n
//       coefficients row by row, top row first (weight 1 and add 0 when left out). options
//       are SaveBitmap's (quality, subsampling, format, strip) and edges. The input's colour
//       profile and metadata are written with the result unless strip is true. edges
//       "copy" (the default) leaves the (size - 1) / 2 columns at the left and right
//       unfiltered, as Filter does; "extend" filters every pixel, each kernel seeing its
//       picture's outermost columns repeated beyond the edges, as image tools do. A failure
//       leaves output as it was. Progress goes to the global CallBack as "FilterFile:%N",
//       when there is one; the host's cancel signal (a Ctrl-C in zup-host) or the Lua
//       module's zf.cancel() stops the work, which then answers nil, "path: cancelled". A
//       filters value that is no such list is an error.
//   FilterFiles(jobs, filters [, options]) -> answers
//       The same for each {input, output} of the list jobs, several files at once where
//       that is faster; answers[i] is true or job i's "path: reason". A failed job does not
//       stop the others. Progress goes to CallBack for all the jobs together.
#pragma once

#include <lua.hpp>

int FilterFileFunction(lua_State* L);
int FilterFilesFunction(lua_State* L);

// Defines the globals FilterFile and FilterFiles.
void OpenFilterFile(lua_State* L);
