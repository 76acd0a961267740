#!/usr/bin/env bash
# Fails when an #include crosses a folder wall the wrong way, or when a file outside the
# platform files includes a system header of POSIX or Windows. The arrows are those that
# the CMake targets link:
#   platform <- diagnostics <- filter <- plugin;  platform <- bitmap record <- bitmap;
#   the bitmap methods -> the plug-in's reporter (plugin/Reports.h) and nothing else of it;
#   zup-host -> its own platform seam, the platform layer, the bitmap record, the
#   diagnostics' executable-folder helper and the in-process cancel request
#   (plugin/CancelRequest.h, a leaf), which its file filters take as Filter does;
#   the Lua module -> the plug-in, the bitmap type and zup-host's script functions.
# Headers of filter/ other than ImageFilter.h, RowHelpers.h and FilterCatalogue.h are the
# engine's own: only filter/, its tests and the benchmark (which forces row paths as the
# tests do) include them. The host's file filter is a native caller of the engine, as
# any program may be: it uses the public headers, and the catalogue's names and kernels. Headers directly in zup_Filter/ (Export.h, the size helpers) lie
# below everything and may be included anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

P='SharedServices/Platform/'
D='SharedServices/Win/PlatformCore/'
X='SharedServices/Win/PlatformCore/ExecutableFolder\.h'
F='zup_Filter/filter/'
FP='zup_Filter/filter/(ImageFilter|RowHelpers|FilterCatalogue)\.h'
BR='zup_Filter/bitmap/BitmapData\.h'
B='zup_Filter/bitmap/'
R='zup_Filter/plugin/Reports\.h'
CR='zup_Filter/plugin/CancelRequest\.h'
PL='zup_Filter/plugin/'
# Everything but the engine's private headers: what code outside the library may use.
PUBLIC="$P|$D|$FP|$B|$PL"

# The include paths (as written between the quotes) that files at path may name, as an
# extended regular expression; names without a folder are the file's own neighbours.
allowed() {
  case $1 in
    Enhancements/SharedServices/Platform/*) echo "$P" ;;
    Enhancements/SharedServices/Win/PlatformCore/ExecutableFolder.*) echo "$P|$X" ;;
    Enhancements/SharedServices/Win/PlatformCore/*) echo "$P|$D" ;;
    Enhancements/zup_Filter/filter/*) echo "$P|$D|$F" ;;
    Enhancements/zup_Filter/bitmap/BitmapData.*) echo "$P|$BR" ;;
    Enhancements/zup_Filter/bitmap/*) echo "$P|$B|$R" ;;
    Enhancements/zup_Filter/plugin/Reports.*) echo "$R" ;;
    Enhancements/zup_Filter/plugin/CancelRequest.*) echo "$CR" ;;
    Enhancements/zup_Filter/plugin/*) echo "$P|$D|$FP|$B|$PL" ;;
    Enhancements/zup_Filter/module/*) echo "$P|$FP|$B|$PL" ;;
    Enhancements/zup_Filter/*) echo "-" ;;
    host/*) echo "$P|$X|$BR|$FP|$CR" ;;
    bench/*) echo "$PUBLIC|$F" ;;
    tests/Platform/*) echo "$P" ;;
    # The child program drives the loggers through the engine, as a host would.
    tests/PlatformCore/DiagnosticsChild.cpp) echo "$P|$D|$FP" ;;
    tests/PlatformCore/*) echo "$P|$D" ;;
    tests/filter/*) echo "$P|$D|$F" ;;
    # The engine's fuzz target drives the engine's test seams (the row runner's
    # and row path's forced choices, failing allocations), as the engine's tests do.
    tests/fuzz/EngineFuzz.cpp) echo "$P|$D|$F" ;;
    tests/bitmap/*) echo "$P|$B|$R" ;;
    *) echo "$PUBLIC" ;;
  esac
}

failed=0
complain() {
  echo "$1" >&2
  failed=1
}

while IFS= read -r file; do
  rule=$(allowed "$file")
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    number=${line%%:*}
    target=${line#*\"}
    target=${target%%\"*}
    case $target in */*) ;; *) continue ;; esac           # a neighbour
    [[ $target =~ ^zup_Filter/[^/]+$ ]] && continue        # below everything
    [[ $target =~ ^($rule) ]] ||
      complain "$file:$number: includes \"$target\" across a wall"
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.c' '*.cpp')

# System headers of one platform belong in the platform files only: the files of a seam
# named for their system (PlatformPosix.cpp, HostPlatformWin32.cpp, TestPlatformPosix.cpp,
# ...), picked by CMake. The fuzz targets are built on Linux alone.
SYSTEM='unistd|dlfcn|fcntl|signal|semaphore|strings|pthread|spawn|dirent|termios|poll'
SYSTEM+='|sys/[a-z_]+|windows|io|process'
while IFS= read -r hit; do
  complain "$hit: a system header outside the platform files"
done < <(git ls-files --cached --others --exclude-standard -- 'Enhancements/*' 'host/*' 'bench/*' \
           'tests/*' ':!tests/fuzz/*' |
         grep -E '\.(h|c|cpp)$' | grep -vE '(Posix|Win32)\.(c|cpp)$' |
         xargs -r grep -niHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($SYSTEM)\.h>" || true)

if [ "$failed" -ne 0 ]; then
  echo "check-walls: includes that the folder walls do not allow (see the arrows above)" >&2
  exit 1
fi
echo "check-walls: every include keeps to the walls"
