# The image codec libraries of zup-host.exe for the 32-bit Windows build: static archives
# from the dependency prefix (cmake/windows/codecs.sh builds them, zlib comes with the
# cross compiler), under the target names that the Linux build gets from pkg-config and
# CMake's modules, each with the libraries that its archive needs after it.
find_path(ZUP_CODECS_INCLUDE_DIR png.h REQUIRED)

# zup_codec_library(TARGET ARCHIVE [TARGET OF A NEEDED LIBRARY...])
function(zup_codec_library target archive)
  string(MAKE_C_IDENTIFIER "ZUP_CODEC_${archive}" variable)
  find_library(${variable} NAMES ${archive} REQUIRED)  # the archive's file name: no import library
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${variable}}"
    INTERFACE_INCLUDE_DIRECTORIES "${ZUP_CODECS_INCLUDE_DIR}" INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

zup_codec_library(ZUP::zlib libz.a)
zup_codec_library(PkgConfig::PNG libpng.a ZUP::zlib)
zup_codec_library(PkgConfig::JPEG libjpeg.a)
zup_codec_library(PkgConfig::TIFF libtiff.a PkgConfig::JPEG ZUP::zlib)
zup_codec_library(PkgConfig::WEBP libwebp.a)
zup_codec_library(PkgConfig::WEBPMUX libwebpmux.a PkgConfig::WEBP)
zup_codec_library(GIF::GIF libgif.a)
