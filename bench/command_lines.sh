#!/usr/bin/env bash
# Whole command lines on one photo: decode, filter with Gauss5A, encode, timed for zup-host
# (examples/filter.lua), `vips convi` and ImageMagick, on the photo as PNG and as JPEG; the
# size of each PNG, and of the PNG that vips writes from zup-host's own result (the same
# pixels); zup-host's Filter alone, per call, on 4096 x 4096 random images, to set beside
# the benchmark's Filter (OMP_NUM_THREADS is honoured); what --alpha filter and --alpha keep
# make of RGBA logos under Gauss5A beside vips and ImageMagick; then, with time and peak
# memory, images of any size file to file (the photo grown to 30000 x 20000 as JPEG with
# Gauss5A and with Gauss11, and a 100000 x 100000 grey PGM and TIFF with Gauss5A) and a batch
# of 500 small JPEGs in one command, against vips (`convi`, and `xargs -P` over the files)
# and ImageMagick (`mogrify -path`). A command that fails is shown as failed and the rest go
# on. LARGE=0 leaves out the large images (they take some minutes and 30 GB of disk).
#   bench/command_lines.sh [BUILD_DIR [PHOTO]]
# BUILD_DIR defaults to build. Without PHOTO a 4000 x 3000 colour picture is drawn (a plasma
# fractal: smooth areas and fine detail, as in a photo). Each time is the best of RUNS (3)
# wall-clock runs. vips and ImageMagick come from Debian's libvips-tools and imagemagick, and
# the clock that times Filter inside zup-host from lua-socket, the image comparisons in Python;
# this script installs them when they are missing, and the tests never need them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
photo=${2:-}
runs=${RUNS:-3}
host="$build/zup-host"
[ -x "$host" ] || { echo "no $host: build first (./build.sh test)" >&2; exit 1; }

# Asked of dpkg, not of the PATH: another program may answer to the name convert.
packages=(libvips-tools imagemagick lua-socket time python3)
if ! dpkg -s "${packages[@]}" >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
    "${packages[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A catalogue kernel, as filter.lua --list shows it, for vips (a matrix file: size, scale,
# offset, rows) and ImageMagick (normalised by the sum of its coefficients, its weight).
# kernel_rows NAME: its rows, one a line, coefficients separated by commas.
kernel_rows() {
  "$host" --quiet "$root/examples/filter.lua" --list |
    awk -v name="$1" '$2 == name { print $6; taking = 1; next }
                      taking && NF == 1 { print $1; next } { taking = 0 }'
}
# vips_matrix NAME FILE
vips_matrix() {
  local rows size weight
  rows=$(kernel_rows "$1")
  size=$(wc -l <<<"$rows")
  weight=$("$host" --quiet "$root/examples/filter.lua" --list | awk -v name="$1" '$2 == name { print $4 }')
  { echo "$size $size $weight 0"; tr ',' ' ' <<<"$rows"; } >"$2"
}
vips_matrix Gauss5A gauss5a.mat
vips_matrix Gauss11 gauss11.mat
kernel_rows=$(kernel_rows Gauss5A)
magick_kernel="5x5:$(tr '\n' ',' <<<"$kernel_rows" | sed 's/,$//')"

if [ -n "$photo" ]; then
  convert "$photo" -depth 8 -type TrueColor photo.png
else
  convert -size 4000x3000 -seed 7 plasma:fractal -depth 8 photo.png
fi
convert photo.png -quality 90 photo.jpg
read -r width height < <(identify -format '%w %h\n' photo.png)

# best_of COMMAND...: the shortest wall-clock time of RUNS runs, in seconds.
best_of() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
size() { stat -c %s "$1"; }

declare -A seconds
for format in png jpg; do
  in=photo.$format
  seconds[zup-$format]=$(best_of "$host" --quiet "$root/examples/filter.lua" "$in" \
    "zup.$format" Gauss5A)
  target=vips.$format
  [ "$format" = png ] || target="vips.${format}[Q=90]"
  seconds[vips-$format]=$(best_of vips convi "$in" "$target" gauss5a.mat)
  seconds[magick-$format]=$(best_of convert "$in" -define convolve:scale='!' \
    -morphology Convolve "$magick_kernel" -quality 90 "magick.$format")
done
vips copy zup.png vips-same.png  # vips's encoder on zup-host's pixels

echo "Whole command lines, ${width} x ${height} colour photo, Gauss5A; $(nproc) cores;" \
  "best of $runs runs"
echo
printf '| %-22s | %8s | %8s | %10s | %11s |\n' "command line" "PNG s" "JPEG s" "PNG / vips" \
  "JPEG / vips"
printf '|%s|%s|%s|%s|%s|\n' "------------------------" "---------:" "---------:" \
  "-----------:" "------------:"
for tool in zup vips magick; do
  case $tool in
    zup) name="zup-host filter.lua" ;;
    vips) name="vips convi" ;;
    magick) name="convert -morphology" ;;
  esac
  printf '| %-22s | %8s | %8s | %10s | %11s |\n' "$name" "${seconds[$tool-png]}" \
    "${seconds[$tool-jpg]}" "$(ratio "${seconds[$tool-png]}" "${seconds[vips-png]}")" \
    "$(ratio "${seconds[$tool-jpg]}" "${seconds[vips-jpg]}")"
done
echo
echo "PNG sizes: input $(size photo.png) bytes; zup-host $(size zup.png), vips $(size vips.png)," \
  "ImageMagick $(size magick.png);"
echo "  vips from zup-host's pixels $(size vips-same.png):" \
  "zup-host / vips = $(ratio "$(size zup.png)" "$(size vips-same.png)")"

# Filter alone inside zup-host, as the benchmark's Filter is timed (bench/filter_calls.lua).
{ printf 'P5\n4096 4096\n255\n'; head -c $((4096 * 4096)) /dev/urandom; } >random.pgm
{ printf 'P6\n4096 4096\n255\n'; head -c $((4096 * 4096 * 3)) /dev/urandom; } >random.ppm
echo
echo "zup-host Filter per call, 4096 x 4096 random images, ${OMP_NUM_THREADS:-$(nproc)} threads" \
  "(best of up to 150 calls, ms):"
for image in random.pgm random.ppm; do
  for number in 17 2 32; do
    printf '  %-6s kernel %2d: %8s\n' "${image#random.}" "$number" \
      "$("$host" --quiet "$root/bench/filter_calls.lua" "$image" "$number")"
  done
done

# peak COMMAND...: "seconds MB" of one run: wall-clock time and peak resident memory; "failed"
# when the command fails, its last words on standard error.
peak() {
  if ! /usr/bin/time -f '%e %M' -o peak.out "$@" >/dev/null 2>peak.err; then
    echo "failed: $* ($(grep -v '^Command exited' peak.err | tail -n 1))" >&2
    echo failed
    return
  fi
  awk '{ printf "%s %.0f", $1, $2 / 1024 }' peak.out
}
# row NAME "SECONDS MB" "SECONDS MB" (the tool's and vips's)
row() {
  read -r t m <<<"$2"
  read -r vt vm <<<"$3"
  if [ "$t" = failed ] || [ "$vt" = failed ]; then
    printf '| %-42s | %8s | %7s | %9s | %10s |\n' "$1" "$t" "${m:--}" - -
    return
  fi
  printf '| %-42s | %8s | %7s | %9s | %10s |\n' "$1" "$t" "$m" "$(ratio "$t" "$vt")" \
    "$(ratio "$m" "$vm")"
}
header() {
  echo
  echo "$1"
  echo
  printf '| %-42s | %8s | %7s | %9s | %10s |\n' "command line" "s" "peak MB" "s / vips" \
    "MB / vips"
  printf '|%s|%s|%s|%s|%s|\n' "--------------------------------------------" "---------:" \
    "--------:" "----------:" "-----------:"
}

# Alpha under a blur, beside vips and ImageMagick: RGBA logos (one drawn here, anti-aliased on
# transparency, and Debian's and Adwaita's where installed) through Gauss5A by zup-host with
# --alpha filter and --alpha keep, `vips convi` and ImageMagick's -morphology Convolve. Each
# cell is the mean absolute difference, in levels, of zup-host's result from the tool's: of
# the alpha over every pixel, and of the colour over the three channels of the pixels that
# both leave visible (alpha > 0).
# Shapes, not text, so that no font needs to be installed.
convert -size 600x300 xc:none -fill '#d70a53' -draw 'circle 150,150 150,40' \
  -fill '#1060c0' -draw 'roundrectangle 300,60 560,240 40,40' \
  -fill '#f0b020' -draw 'polygon 330,220 430,80 530,220' -depth 8 PNG32:logo-drawn.png
logos=(logo-drawn.png)
for logo in /usr/share/pixmaps/debian-logo.png \
  /usr/share/icons/Adwaita/512x512/places/folder-pictures.png \
  /usr/share/icons/Adwaita/512x512/mimetypes/image-x-generic.png; do
  [ -f "$logo" ] || continue
  cp "$logo" "logo-$(basename "$logo")"
  logos+=("logo-$(basename "$logo")")
done
cat >alpha_difference.py <<'PY'
import subprocess
import sys


def rgba(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout


def difference(a, b):
    """The mean absolute difference of the alpha, and of the colour where both show it."""
    alpha = sum(abs(a[p + 3] - b[p + 3]) for p in range(0, len(a), 4)) / (len(a) // 4)
    colour, shown = 0, 0
    for p in range(0, len(a), 4):
        if a[p + 3] and b[p + 3]:
            colour += abs(a[p] - b[p]) + abs(a[p + 1] - b[p + 1]) + abs(a[p + 2] - b[p + 2])
            shown += 1
    return alpha, colour / (3 * shown) if shown else 0


# alpha_difference.py LOGO: the alpha cells, then the colour cells, of --alpha filter and
# --alpha keep against vips and then ImageMagick.
ours = [rgba(sys.argv[1] + suffix) for suffix in (".filter.png", ".keep.png")]
tools = [rgba(sys.argv[1] + suffix) for suffix in (".vips.png", ".magick.png")]
cells = [difference(z, t) for t in tools for z in ours]
print(" | ".join("%.2f" % c[0] for c in cells) + " | " + " | ".join("%.2f" % c[1] for c in cells))
PY
echo
echo "Alpha under Gauss5A: mean absolute difference from vips and ImageMagick, in levels" \
  "(alpha over every pixel; colour where both results show it)"
echo
echo "| logo | size | alpha: filter / vips | keep / vips | filter / IM | keep / IM |" \
  "colour: filter / vips | keep / vips | filter / IM | keep / IM |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for logo in "${logos[@]}"; do
  "$host" --quiet "$root/examples/filter.lua" "$logo" "$logo.filter.png" Gauss5A
  "$host" --quiet "$root/examples/filter.lua" --alpha keep "$logo" "$logo.keep.png" Gauss5A
  vips convi "$logo" "$logo.vips.png" gauss5a.mat
  convert "$logo" -define convolve:scale='!' -morphology Convolve "$magick_kernel" -depth 8 \
    "$logo.magick.png"
  echo "| ${logo#logo-} | $(identify -format '%w x %h' "$logo") |" \
    "$(python3 alpha_difference.py "$logo") |"
done

if [ "${LARGE:-1}" != 0 ]; then
  vips resize photo.jpg large.jpg[Q=90] 7.5 --vscale 6.6667 --kernel linear
  header "Large images file to file, one run each; $(nproc) cores"
  for kernel in Gauss5A Gauss11; do
    mat=$(tr '[:upper:]' '[:lower:]' <<<"$kernel").mat
    vips_result=$(peak vips convi large.jpg "vips-large.jpg[Q=90]" "$mat")
    zup_result=$(peak "$host" --quiet "$root/examples/filter.lua" large.jpg zup-large.jpg "$kernel")
    row "zup-host $(vipsheader -f width large.jpg) x $(vipsheader -f height large.jpg) JPEG $kernel" \
      "$zup_result" "$vips_result"
    row "vips convi, the same" "$vips_result" "$vips_result"
    rm -f vips-large.jpg zup-large.jpg
  done
  # 100000 x 100000 grey: 10 GB of pixels, rows of a smooth ramp with noise.
  python3 - <<'PY'
import random
width = height = 100000
random.seed(5)
ramp = bytes((x // 400 + random.randrange(8)) % 256 for x in range(width + 4096))
with open("huge.pgm", "wb") as out:
    out.write(b"P5\n%d %d\n255\n" % (width, height))
    for y in range(height):
        shift = (y * 37) % 4096
        out.write(ramp[shift:shift + width])
PY
  vips_result=$(peak vips convi huge.pgm vips-huge.pgm gauss5a.mat)
  rm -f vips-huge.pgm
  zup_result=$(peak "$host" --quiet "$root/examples/filter.lua" huge.pgm zup-huge.pgm Gauss5A)
  rm -f zup-huge.pgm
  row "zup-host 100000 x 100000 grey PGM Gauss5A" "$zup_result" "$vips_result"
  row "vips convi, the same" "$vips_result" "$vips_result"
  # The same pixels as an uncompressed TIFF in strips (BigTIFF: it holds over 4 GB).
  vips copy huge.pgm "huge.tif[bigtiff]"
  rm -f huge.pgm
  vips_result=$(peak vips convi huge.tif "vips-huge.tif[bigtiff]" gauss5a.mat)
  rm -f vips-huge.tif
  zup_result=$(peak "$host" --quiet "$root/examples/filter.lua" huge.tif zup-huge.tif Gauss5A)
  rm -f zup-huge.tif huge.tif
  row "zup-host 100000 x 100000 grey TIFF Gauss5A" "$zup_result" "$vips_result"
  row "vips convi, the same" "$vips_result" "$vips_result"
  rm -f large.jpg
fi

# 500 small JPEGs: the photo reduced to 320 x 240.
mkdir -p small zup-out vips-out magick-out
vips resize photo.jpg thumb.jpg[Q=90] 0.08
for i in $(seq 500); do cp thumb.jpg "small/$i.jpg"; done
zup_result=$(peak "$host" --quiet "$root/examples/filter.lua" --into zup-out --filter Gauss5A small/*.jpg)
vips_result=$(peak sh -c "ls small/*.jpg | xargs -P $(nproc) -I{} sh -c 'vips convi {} vips-out/\$(basename {})[Q=90] gauss5a.mat'")
magick_result=$(peak mogrify -path magick-out -define convolve:scale='!' -morphology Convolve "$magick_kernel" -quality 90 small/*.jpg)
header "500 small JPEGs ($(vipsheader -f width thumb.jpg) x $(vipsheader -f height thumb.jpg)), Gauss5A, one command each"
row "zup-host filter.lua --into" "$zup_result" "$vips_result"
row "xargs -P$(nproc) vips convi" "$vips_result" "$vips_result"
row "mogrify -path" "$magick_result" "$vips_result"
echo
echo "zup-host / mogrify -path: $(ratio "${zup_result%% *}" "${magick_result%% *}") in time"
