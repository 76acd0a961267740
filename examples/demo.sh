#!/usr/bin/env bash
# Filters the bundled sample with a few catalogue filters and one kernel of our own.
#   examples/demo.sh BUILD_DIR OUTPUT_DIR
# ./build.sh demo writes into out/; the pictures of the README's gallery in docs/gallery/
# are made the same way: examples/demo.sh build docs/gallery
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: demo.sh BUILD_DIR OUTPUT_DIR}
output=${2:?usage: demo.sh BUILD_DIR OUTPUT_DIR}
mkdir -p "$output"

sample=examples/images/sample.png
motion_blur=5:5:0,0,0,0,0,0,0,0,0,0,1,1,1,1,1,0,0,0,0,0,0,0,0,0,0
emboss=3:1:-2,-1,0,-1,1,1,0,1,2
demos=(
  "gauss11.png      Gauss11"
  "sharpen.png      Sharpen3A"
  "sobel-x.png      SobelX3"
  "laplace.png      LaplaceSquare3"
  "relief.png       ReliefTopLeft3"
  "motion-blur.png  $motion_blur"
  "emboss.png       $emboss"
  "soft-sharp.png   Gauss5A Sharpen3A"
)
echo "Filtered $sample into:"
for demo in "${demos[@]}"; do
  read -r name filters <<<"$demo"
  # shellcheck disable=SC2086 # the filters are separate words
  "$build/zup-host" --quiet examples/filter.lua "$sample" "$output/$name" $filters
  echo "  $output/$name  ($filters)"
done
