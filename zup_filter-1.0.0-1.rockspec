-- The Lua module zup_Filter as a rock: `luarocks make --tree DIR` in a checkout builds it with
-- CMake and installs DIR/lib/lua/5.1/zup_Filter.so, for lua5.1 and LuaJIT alike.
rockspec_format = "3.0"
package = "zup_filter"
version = "1.0.0-1"
source = {
  url = "file://.",
}
description = {
  summary = "Image filters with square integer kernels, exact to the byte, on every core",
  detailed = [[
The Lua module of zup_Filter: Filter(bitmap, filter) with the 50 built-in kernels or your own,
image files and strings in and out (PNG, JPEG, TIFF, WebP, GIF, BMP, TGA, PNM), the catalogue
of kernels, and cancelling a running filter from its CallBack.]],
  license = "MIT",
}
dependencies = {
  "lua >= 5.1, < 5.2",
}
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    ZUP_BUILD_TESTS = "OFF",
  },
  -- The module alone goes into the tree, not the rest of what the project installs.
  install_pass = false,
  install = {
    lib = {
      zup_Filter = "build.luarocks/lua/zup_Filter.so",
    },
  },
}
