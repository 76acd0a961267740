// ApplyBench.cpp - CImageFilter::Apply over a 4096 x 4096 image, grey and colour, beside a
// memcpy of the same image as the memory limit. items_per_second counts pixels, so 1.5G/s
// reads 1500 megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zup_Filter/filter/ImageFilter.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint32_t kBands = 50;

struct Picture {
  uint32_t bpp;
  uint32_t stride;
  std::vector<uint8_t> source;
  std::vector<uint8_t> destination;

  explicit Picture(uint32_t bits) : bpp(bits), stride(kSide * bits / 8) {
    source.resize(size_t{stride} * kSide);
    destination.resize(source.size());
    std::mt19937 rng(1);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
  }
};

void CountPixels(benchmark::State& state) {
  const double pixels = double{kSide} * kSide * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(pixels));  // items_per_second: pixels per second
}

// The image in 50 bands, as the plug-in's band loop hands it over, then the final rows.
void ApplyImage(benchmark::State& state, SystemFilter kernel, uint32_t bpp) {
  Picture picture(bpp);
  CImageFilter filter;
  if (!filter.Create(kernel, 4)) {
    state.SkipWithError("Create failed");
    return;
  }
  const uint32_t band = kSide / kBands;
  for (auto _ : state) {
    uint8_t* out = picture.destination.data();
    for (uint32_t b = 0; b < kBands; ++b) {
      const uint32_t rows = b + 1 == kBands ? kSide - b * band : band;
      const uint8_t* in = picture.source.data() + size_t{b} * band * picture.stride;
      const FilterStage stage = b == 0 ? FirstBand : NextBand;
      const uint32_t written = filter.Apply(kSide, rows, bpp, in, stage, out);
      // A refused band answers kApplyFailed: advancing by it would write past the image.
      if (written == kApplyFailed) {
        state.SkipWithError("Apply refused a band");
        return;
      }
      out += written;
    }
    filter.Apply(kSide, 0, bpp, nullptr, FinalRows, out);
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

void CopyImage(benchmark::State& state, uint32_t bpp) {
  Picture picture(bpp);
  for (auto _ : state) {
    std::memcpy(picture.destination.data(), picture.source.data(), picture.source.size());
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

void RegisterAll() {
  struct Kernel {
    SystemFilter value;
    const char* name;
  };
  const Kernel kernels[] = {
      {SobelX3, "SobelX3_3x3"}, {Smooth5A, "Smooth5A_5x5"}, {Gauss11, "Gauss11_11x11"}};
  for (uint32_t bpp : {8u, 24u}) {
    const std::string depth = bpp == 8 ? "grey" : "colour";
    benchmark::RegisterBenchmark(("memcpy/" + depth).c_str(), CopyImage, bpp)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const Kernel& k : kernels) {
      benchmark::RegisterBenchmark(("Apply/" + depth + "/" + k.name).c_str(), ApplyImage, k.value,
                                   bpp)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
