// FilterBench.cpp - the engine and the Filter script call beside OpenCV's filter2D and a
// memcpy of the same image, in one run, and whether each of our outputs is exact.
//
// Six workloads (three kernels, grey and colour) on random square images, 4096 and 512
// pixels a side. Every time is the best of several runs in each of three rounds, in
// milliseconds:
//   memcpy 1 / all      the image copied on one thread, and in stripes over all cores
//   cv 1 / all          cv::filter2D (coefficients / weight as float, delta = add, replicated
//                       border) on one thread, and over stripes of the same Mat with
//                       cv::parallel_for_ on all cores
//   Apply 1             CImageFilter::Apply on one thread, in 50 bands as Filter hands them
//   Filter N            the script call Filter(b, kernel) to the returned bitmap, with N
//                       OpenMP threads and no cancel signal
//   CPU all             the processor time of all threads of the process during Filter on
//                       all cores (its fastest run): the cores it kept busy, waiting included
//   Apply all           CImageFilter::Apply of the whole image in one call, its rows on all
//                       cores through the engine's workers
// The ratios after the table are the ones the speed of the library is judged by. Apply 1 and
// Apply all then run again on every row path this processor runs, for the six 4096 x 4096
// workloads and for a script's own kernels of 25 x 25 and 51 x 51 (random coefficients,
// their sum the weight) on 1024 x 1024 images. The call breakdown takes one thread's Filter
// of 512 x 512 grey 3x3 apart: its bands' Apply, the report texts it sends, its cancel
// checks, the script call around it, and the rest.
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FilterReference.h"
#include "TestPlatform.h"
#include "zup_Filter/bitmap/LBitmapData.h"
#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/plugin/CancelCheck.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

using zup_test::Kernel;

constexpr int kBands = 50;

struct Workload {
  const char* name;
  SystemFilter kernel;  // from the catalogue, unless own is set
  uint32_t bpp;
  uint32_t own;  // the size of a script's own kernel, which replaces kernel; 0 for none
};
const Workload kWorkloads[] = {
    {"grey 3x3 SobelX3", SobelX3, 8, 0},      {"grey 5x5 Smooth5A", Smooth5A, 8, 0},
    {"grey 11x11 Gauss11", Gauss11, 8, 0},    {"colour 3x3 SobelX3", SobelX3, 24, 0},
    {"colour 5x5 Smooth5A", Smooth5A, 24, 0}, {"colour 11x11 Gauss11", Gauss11, 24, 0},
};
const Workload kOwnWorkloads[] = {
    {"grey 25x25 own", {}, 8, 25},
    {"colour 25x25 own", {}, 24, 25},
    {"grey 51x51 own", {}, 8, 51},
    {"colour 51x51 own", {}, 24, 51},
};

// A script's own kernel: coefficients from -8 to 23, the same in every run, and their sum
// as the weight.
Kernel OwnKernel(uint32_t size) {
  std::mt19937 random(size);
  std::uniform_int_distribution<int32_t> coefficient(-8, 23);
  Kernel kernel{size, 0, 0, std::vector<int32_t>(size_t{size} * size)};
  for (int32_t& c : kernel.coefficients) {
    c = coefficient(random);
    kernel.weight += c;
  }
  return kernel;
}

// The row paths this processor runs, in the engine's order.
std::vector<filter::RowPath> RunningRowPaths() {
  std::vector<filter::RowPath> paths;
  for (filter::RowPath path : filter::kAllRowPaths) {
    if (filter::RowPathRuns(path)) paths.push_back(path);
  }
  return paths;
}

// Apply takes path while the scope lasts.
class RowPathScope {
 public:
  explicit RowPathScope(filter::RowPath path) { filter::ForceRowPath(path); }
  ~RowPathScope() { filter::UnforceRowPath(); }
  RowPathScope(const RowPathScope&) = delete;
  RowPathScope& operator=(const RowPathScope&) = delete;
};

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The best time of run: at least three runs, more while they take under half a second.
double Best(const std::function<double()>& run) {
  double best = run();
  double spent = best;
  for (int i = 1; i < 3 || (spent < 500 && i < 50); ++i) {
    const double t = run();
    best = std::min(best, t);
    spent += t;
  }
  return best;
}

double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs of a call by whether they had page faults, with their mean times in milliseconds.
struct FaultedRuns {
  int runs[2] = {0, 0};      // without faults, with
  double spent[2] = {0, 0};  // their times added up
  void Count(bool faulted, double t) {
    ++runs[faulted];
    spent[faulted] += t;
  }
  double Mean(bool faulted) const { return runs[faulted] ? spent[faulted] / runs[faulted] : 0; }
};

double Timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Milliseconds(std::chrono::steady_clock::now() - start);
}

// Wrap(bitmap): a new bitmap of the same size, its pixels left as they come; what a script
// call of Filter costs around its bands.
int Wrap(lua_State* L) {
  const BitmapData* record = checkLBitmapData(L, 1)->GetRecord();
  BitmapData* copy = nullptr;
  try {
    copy = new BitmapData(*record, BitmapData::kRecordOnly);
  } catch (...) {
    return 0;
  }
  return pushLBitmapData(L, copy) != nullptr ? 1 : 0;
}

// One workload's image, the host that filters it, and the plain reference result.
class Bench {
 public:
  Bench(const Workload& w, uint32_t side) : workload_(w), side_(side) {
    lua_register(host_.L(), "Wrap", Wrap);
    pixel_ = w.bpp / 8;
    stride_ = side * pixel_;
    host_.SetBitmap("b", zup_test::MakePatternRecord(w.bpp == 8 ? ColorTypeGray : ColorTypeRGB,
                                                     side, side, stride_, side + w.bpp));
    source_ = host_.GetBitmap("b");
    kernel_ = w.own != 0 ? OwnKernel(w.own) : zup_test::CatalogueKernel(w.kernel);
    reference_ = zup_test::PixelBytes(*source_);
    const zup_test::PixelRows rows{source_->Pixels, side, side, stride_, pixel_};
#pragma omp parallel for schedule(dynamic)
    for (int stripe = 0; stripe < 64; ++stripe) {
      zup_test::ReferenceFilterRows(kernel_, rows, reference_.data(), side * stripe / 64,
                                    side * (stripe + 1) / 64);
    }
    output_.resize(reference_.size());
  }

  double Copy(int threads) {
    return Best([&] {
      return Timed([&] {
#pragma omp parallel for num_threads(threads)
        for (int t = 0; t < threads; ++t) {
          const size_t first = reference_.size() * t / threads;
          const size_t last = reference_.size() * (t + 1) / threads;
          std::memcpy(output_.data() + first, source_->Pixels + first, last - first);
        }
      });
    });
  }

  double OpenCv(int threads) {
    const int type = pixel_ == 1 ? CV_8UC1 : CV_8UC3;
    cv::Mat src(side_, side_, type, source_->Pixels, stride_);
    cv::Mat dst(side_, side_, type, output_.data(), stride_);
    cv::Mat kernel(kernel_.size, kernel_.size, CV_32F);
    for (uint32_t i = 0; i < kernel_.size * kernel_.size; ++i) {
      kernel.at<float>(i / kernel_.size, i % kernel_.size) =
          static_cast<float>(kernel_.coefficients[i]) / static_cast<float>(kernel_.weight);
    }
    const double delta = kernel_.add;
    cv::setNumThreads(threads);
    const int stripes = threads == 1 ? 1 : 4 * threads;
    const double best = Best([&] {
      return Timed([&] {
        cv::parallel_for_(
            cv::Range(0, stripes),
            [&](const cv::Range& range) {
              for (int s = range.start; s < range.end; ++s) {
                const cv::Range rows(side_ * s / stripes, side_ * (s + 1) / stripes);
                cv::Mat out = dst.rowRange(rows);
                cv::filter2D(src.rowRange(rows), out, -1, kernel, cv::Point(-1, -1), delta,
                             cv::BORDER_REPLICATE);
              }
            },
            stripes);
      });
    });
    cv::setNumThreads(-1);
    return best;
  }

  // Apply on one thread, in the bands Filter would use: a fiftieth of the image, but at
  // least the kernel's half size, the 50th band taking the rest. False in *exact when the
  // result differs from the reference. With inTurn, each band comes after its cancel check
  // and its progress text, and the OK text after the last, in the order Filter runs them.
  double Apply(bool* exact, bool inTurn = false) {
    omp_set_num_threads(1);
    CImageFilter filter;
    CreateFilter(&filter);
    const uint32_t band = std::max(side_ / kBands, kernel_.size / 2);
    const std::vector<std::string> texts = ProgressTexts();
    std::fill(output_.begin(), output_.end(), 0);
    const double best = Best([&] {
      host_.ClearReports();
      return Timed([&] {
        uint8_t* out = output_.data();
        uint32_t done = 0;
        for (int b = 0; done < side_; ++b) {
          const uint32_t rows = b + 1 == kBands ? side_ - done : std::min(band, side_ - done);
          const uint8_t* in = source_->Pixels + size_t{done} * stride_;
          if (inTurn) CheckAndReport(texts[b]);
          const uint32_t written =
              filter.Apply(side_, rows, workload_.bpp, in, b == 0 ? FirstBand : NextBand, out);
          if (written == kApplyFailed) return;
          out += written;
          done += rows;
        }
        filter.Apply(side_, 0, workload_.bpp, nullptr, FinalRows, out);
        if (inTurn) runCallBack(host_.L(), "Filter:OK");
      });
    });
    host_.ClearReports();
    *exact = output_ == reference_;
    return best;
  }

  // Apply of the whole image in one call, its rows on threads threads; false in *exact when
  // the result differs from the reference.
  double ApplyAll(int threads, bool* exact) {
    omp_set_num_threads(threads);
    CImageFilter filter;
    CreateFilter(&filter);
    std::fill(output_.begin(), output_.end(), 0);
    const double best = Best([&] {
      return Timed([&] {
        const uint32_t written =
            filter.Apply(side_, side_, workload_.bpp, source_->Pixels, FirstBand, output_.data());
        if (written == kApplyFailed) return;
        filter.Apply(side_, 0, workload_.bpp, nullptr, FinalRows, output_.data() + written);
      });
    });
    *exact = output_ == reference_;
    return best;
  }

  // Filter on threads threads, the script call to the returned bitmap; *cpu gets the
  // processor time of the fastest run. With faulted, each run is counted in it by whether
  // the system had to fault pages in for it (the heap had given the result's pages back).
  double Filter(int threads, bool* exact, double* cpu, FaultedRuns* faulted = nullptr) {
    omp_set_num_threads(threads);
    const std::string call = "r = Filter(b, " + std::to_string(workload_.kernel) + ")";
    *exact = true;
    double fastest = 1e300;
    return Best([&] {
      const double cpuStart = CpuMilliseconds();
      const uint64_t faultsBefore = zup_test::MinorPageFaults();
      const double t = Timed([&] { host_.Run(call); });
      const bool hadFaults = zup_test::MinorPageFaults() != faultsBefore;
      const double cpuSpent = CpuMilliseconds() - cpuStart;
      if (faulted != nullptr) faulted->Count(hadFaults, t);
      if (t < fastest) {
        fastest = t;
        *cpu = cpuSpent;
      }
      const BitmapData* result = host_.GetBitmap("r");
      *exact = *exact && result != nullptr && SameAsReference(*result);
      host_.Run("r:Delete() r = nil");
      host_.ClearReports();  // the host's record of texts would grow from run to run
      return t;
    });
  }

  // The texts a Filter call of the image sends CallBack, through the plug-in's reporter: a
  // progress text for each band whose percentage differs from the one before, then the OK.
  double Reports() {
    const std::vector<std::string> texts = ProgressTexts();
    const double best = Best([&] {
      host_.ClearReports();
      return Timed([&] {
        for (const std::string& text : texts) {
          if (!text.empty()) runCallBack(host_.L(), text.c_str());
        }
        runCallBack(host_.L(), "Filter:OK");
      });
    });
    host_.ClearReports();
    return best;
  }

  // The cancel checks of a Filter call, one a band, with no cancel signal.
  double CancelChecks() {
    return Best([&] {
      return Timed([&] {
        for (int b = 0; b < kBands; ++b) CheckAndReport("");
      });
    });
  }

  // The filter set up from the catalogue, as a Filter call sets its own up.
  double SetUp() {
    return Best([&] {
      return Timed([&] {
        CImageFilter filter;
        if (CreateFilter(&filter) == 0) std::fputs("Create failed\n", stderr);
      });
    });
  }

  // The script call r = Wrap(b) to its result: Filter's call without the filter.
  double ScriptCall() {
    return Best([&] {
      const double t = Timed([&] { host_.Run("r = Wrap(b)"); });
      host_.Run("r:Delete() r = nil");
      return t;
    });
  }

 private:
  // Whether the record's pixel bytes are the reference's, compared where they lie: a copy
  // of them would be one more block of the image's size through the heap on every run.
  bool SameAsReference(const BitmapData& record) const {
    return size_t{record.Height} * record.Stride == reference_.size() &&
           std::memcmp(record.Pixels, reference_.data(), reference_.size()) == 0;
  }

  // The progress text a Filter call of the image sends before each band: empty where the
  // percentage is the one before, which sends nothing.
  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> texts;
    const uint32_t band = side_ / kBands;
    std::string last;
    for (int b = 0; b < kBands; ++b) {
      const int percent = static_cast<int>(b * band * 100.0 / side_);
      const std::string text = "Filter:%" + std::to_string(percent);
      texts.push_back(text == last ? "" : text);
      last = text;
    }
    return texts;
  }

  // A band's cancel check (with no cancel signal), then its progress text unless empty.
  void CheckAndReport(const std::string& text) {
    if (isCancelRequested()) std::fputs("a cancel signal is set\n", stderr);
    if (!text.empty()) runCallBack(host_.L(), text.c_str());
  }

  // Sets filter up with the workload's kernel, rows aligned to a byte; Create's result.
  int CreateFilter(CImageFilter* filter) const {
    if (workload_.own == 0) return filter->Create(workload_.kernel, 1);
    return filter->Create(kernel_.size, static_cast<uint32_t>(kernel_.weight), 0,
                          kernel_.coefficients.data(), 1);
  }

  const Workload& workload_;
  uint32_t side_;
  uint32_t pixel_;
  uint32_t stride_;
  zup_test::FilterHost host_;
  const BitmapData* source_;
  Kernel kernel_;
  std::vector<uint8_t> reference_;
  std::vector<uint8_t> output_;
};

// Apply on one row path.
struct PathTimes {
  filter::RowPath path;
  double apply1, applyAll;
  bool exact;
};

struct Row {
  std::string name;
  double copy1, copyAll, cv1, cvAll, apply1;
  std::vector<double> filter;  // one per thread count
  double cpuAll;               // processor time of Filter on all cores
  bool exact;
  std::vector<PathTimes> paths;  // one per row path this processor runs, where measured
};

void PrintTable(const char* title, const std::vector<Row>& rows, const std::vector<int>& threads) {
  std::printf(
      "\n%s (ms, best of several runs in three rounds)\n\n"
      "| workload | memcpy 1 | memcpy all | cv 1 | cv all | Apply 1 |",
      title);
  for (int t : threads) std::printf(" Filter %d |", t);
  std::printf(" CPU all | exact |\n|---|---:|---:|---:|---:|---:|");
  for (size_t i = 0; i < threads.size(); ++i) std::printf("---:|");
  std::printf("---:|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |", r.name.c_str(), r.copy1, r.copyAll,
                r.cv1, r.cvAll, r.apply1);
    for (double f : r.filter) std::printf(" %.2f |", f);
    std::printf(" %.2f | %s |\n", r.cpuAll, r.exact ? "yes" : "NO");
  }
}

// Whether each time is no more than 5% (noise) above the one with fewer threads before it.
bool NeverSlower(const std::vector<double>& times) {
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] > times[i - 1] * 1.05) return false;
  }
  return true;
}

void PrintRatios(const std::vector<Row>& large, const std::vector<Row>& small,
                 const std::vector<int>& threads) {
  const size_t eight = std::find(threads.begin(), threads.end(), 8) - threads.begin();
  std::printf(
      "\nratios, 4096 x 4096 (targets in brackets)\n\n| workload | Filter all / cv all "
      "(<= 0.8) | Filter 1 / Filter 8 (>= 6 colour 11x11) | Filter all / memcpy all "
      "(<= 3 grey 3x3) | Apply 1 / cv 1 (<= 0.4) | more threads never slower, 4096 "
      "/ 512 |\n|---|---:|---:|---:|---:|---|\n");
  for (size_t i = 0; i < large.size(); ++i) {
    const Row& r = large[i];
    const double speedup = eight < r.filter.size() ? r.filter[0] / r.filter[eight] : 0;
    std::printf("| %s | %.2f | %.1f | %.2f | %.2f | %s / %s |\n", r.name.c_str(),
                r.filter.back() / r.cvAll, speedup, r.filter.back() / r.copyAll, r.apply1 / r.cv1,
                NeverSlower(r.filter) ? "yes" : "no", NeverSlower(small[i].filter) ? "yes" : "no");
  }
}

// Apply on each row path beside OpenCV, with the targets of its ratios.
void PrintPathTable(const char* title, const std::vector<Row>& rows, double oneTarget,
                    double allTarget) {
  std::printf(
      "\n%s, Apply on every row path (ms, best of several runs in three rounds)\n\n"
      "| workload | row path | cv 1 | cv all | Apply 1 | Apply all | Apply 1 / cv 1 "
      "(<= %.1f) | Apply all / cv all (<= %.1f) | exact |\n"
      "|---|---|---:|---:|---:|---:|---:|---:|---|\n",
      title, oneTarget, allTarget);
  for (const Row& r : rows) {
    for (const PathTimes& p : r.paths) {
      std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", r.name.c_str(),
                  filter::RowPathName(p.path), r.cv1, r.cvAll, p.apply1, p.applyAll,
                  p.apply1 / r.cv1, p.applyAll / r.cvAll, p.exact ? "yes" : "NO");
    }
  }
}

// Each cell is the best of its rounds, and the rounds take turns: a slow spell of the machine,
// which on a shared one can halve even one thread's speed for seconds, then falls on one
// round of every cell instead of on all the runs of one.
constexpr int kRounds = 3;

// What a round measures besides OpenCV: the whole table row, Apply on every row path, or
// both.
struct Cells {
  bool table;
  bool paths;
};

Row MeasureRound(Bench& bench, const char* name, const std::vector<int>& threads, Cells cells) {
  const int all = threads.back();
  Row row{name, 0, 0, bench.OpenCv(1), bench.OpenCv(all), 0, {}, 0, true, {}};
  bool exact = true;
  if (cells.table) {
    row.copy1 = bench.Copy(1);
    row.copyAll = bench.Copy(all);
    row.apply1 = bench.Apply(&exact);
    row.exact = exact;
    for (int t : threads) {
      row.filter.push_back(bench.Filter(t, &exact, &row.cpuAll));
      row.exact = row.exact && exact;
    }
  }
  if (cells.paths) {
    for (filter::RowPath path : RunningRowPaths()) {
      RowPathScope scope(path);
      PathTimes times{path, 0, 0, true};
      bool allExact = true;
      times.apply1 = bench.Apply(&times.exact);
      times.applyAll = bench.ApplyAll(all, &allExact);
      times.exact = times.exact && allExact;
      row.exact = row.exact && times.exact;
      row.paths.push_back(times);
    }
  }
  return row;
}

// The best of the rounds in every cell; CPU all goes with the faster Filter on all cores.
void KeepBest(const Row& round, Row* best) {
  best->copy1 = std::min(best->copy1, round.copy1);
  best->copyAll = std::min(best->copyAll, round.copyAll);
  best->cv1 = std::min(best->cv1, round.cv1);
  best->cvAll = std::min(best->cvAll, round.cvAll);
  best->apply1 = std::min(best->apply1, round.apply1);
  if (!round.filter.empty() && round.filter.back() < best->filter.back()) {
    best->cpuAll = round.cpuAll;
  }
  for (size_t i = 0; i < best->filter.size(); ++i) {
    best->filter[i] = std::min(best->filter[i], round.filter[i]);
  }
  for (size_t i = 0; i < best->paths.size(); ++i) {
    best->paths[i].apply1 = std::min(best->paths[i].apply1, round.paths[i].apply1);
    best->paths[i].applyAll = std::min(best->paths[i].applyAll, round.paths[i].applyAll);
    best->paths[i].exact = best->paths[i].exact && round.paths[i].exact;
  }
  best->exact = best->exact && round.exact;
}

// Measures those of workloads whose names hold only (all of them when it is empty).
template <size_t N>
std::vector<Row> Measure(const Workload (&workloads)[N], uint32_t side,
                         const std::vector<int>& threads, const std::string& only, Cells cells) {
  std::vector<Row> rows;
  for (const Workload& w : workloads) {
    if (std::string(w.name).find(only) == std::string::npos) continue;
    Bench bench(w, side);
    Row best = MeasureRound(bench, w.name, threads, cells);
    for (int round = 1; round < kRounds; ++round) {
      KeepBest(MeasureRound(bench, w.name, threads, cells), &best);
    }
    rows.push_back(best);
    std::fprintf(stderr, "%u: %s done\n", side, w.name);
  }
  return rows;
}

// Filter of 512 x 512 grey 3x3 on one thread, taken apart. Each part is the best of its own
// runs; the rest is what the call spends beyond them: the band loop's region and hand-over
// from band to band, and what the parts cost between the bands beyond their own best. The
// bands, checks and texts then run in turn without Filter around them, which shows how much
// of the rest is the parts' cost in context; and the runs of Filter that had page faults
// (pages of the result that the heap had given back) are counted, with their mean time.
void PrintCallBreakdown() {
  Bench bench(kWorkloads[0], 512);
  bool exact = true;
  double cpu = 0;
  double filter = 1e300, apply = 1e300, reports = 1e300, checks = 1e300, call = 1e300,
         setUp = 1e300, inTurn = 1e300;
  FaultedRuns faulted;
  for (int round = 0; round < kRounds; ++round) {
    bool filterExact = true, applyExact = true, inTurnExact = true;
    filter = std::min(filter, bench.Filter(1, &filterExact, &cpu, &faulted));
    apply = std::min(apply, bench.Apply(&applyExact));
    inTurn = std::min(inTurn, bench.Apply(&inTurnExact, true));
    exact = exact && filterExact && applyExact && inTurnExact;
    reports = std::min(reports, bench.Reports());
    checks = std::min(checks, bench.CancelChecks());
    call = std::min(call, bench.ScriptCall());
    setUp = std::min(setUp, bench.SetUp());
  }
  const double rest = filter - apply - reports - checks - call - setUp;
  std::printf(
      "\ncall breakdown, %s 512 x 512, one thread (us, best of several runs in three "
      "rounds)\n\n| part | a call | a band |\n|---|---:|---:|\n",
      kWorkloads[0].name);
  const std::pair<const char*, double> parts[] = {
      {"Filter", filter},
      {"Apply of its 50 bands", apply},
      {"its report texts (progress, OK)", reports},
      {"its 50 cancel checks", checks},
      {"the script call with a new bitmap as result", call},
      {"the filter's set-up (Create)", setUp},
      {"the rest", rest},
      {"its bands, checks and texts in turn, as Filter runs them", inTurn},
      {"  of which beyond the three parts apart (their cost in context)",
       inTurn - apply - reports - checks},
  };
  for (const auto& part : parts) {
    std::printf("| %s | %.1f | %.2f |\n", part.first, part.second * 1e3,
                part.second * 1e3 / kBands);
  }
  std::printf("\nFilter / Apply of its bands (<= 2): %.2f; exact: %s\n", filter / apply,
              exact ? "yes" : "NO");
  std::printf(
      "runs of Filter with page faults: %d of %d, %.1f us a call on average; without: %.1f us\n",
      faulted.runs[1], faulted.runs[0] + faulted.runs[1], faulted.Mean(true) * 1e3,
      faulted.Mean(false) * 1e3);
}

}  // namespace

// zup_bench [text]: with a text, only the workloads whose names hold it, such as "grey 3x3";
// "calls" runs the call breakdown alone.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "calls") {
    PrintCallBreakdown();
    return 0;
  }
  const int all = omp_get_num_procs();
  std::vector<int> threads;
  for (int t : {1, 2, 4, 8}) {
    if (t < all) threads.push_back(t);
  }
  threads.push_back(all);
  std::printf("%d cores; OpenCV %s; row paths this processor runs:", all, CV_VERSION);
  for (filter::RowPath path : RunningRowPaths()) std::printf(" %s", filter::RowPathName(path));
  std::printf("; Apply and Filter take %s\n", filter::RowPathName(filter::ChosenRowPath()));
  const std::vector<Row> large = Measure(kWorkloads, 4096, threads, only, {true, true});
  const std::vector<Row> small = Measure(kWorkloads, 512, threads, only, {true, false});
  const std::vector<Row> own = Measure(kOwnWorkloads, 1024, threads, only, {false, true});
  PrintTable("4096 x 4096", large, threads);
  PrintTable("512 x 512", small, threads);
  PrintRatios(large, small, threads);
  PrintPathTable("4096 x 4096", large, 0.3, 0.5);
  PrintPathTable("a script's own kernels, 1024 x 1024", own, 1.0, 0.8);
  bool exact = true;
  for (const auto* rows : {&large, &small, &own}) {
    for (const Row& r : *rows) exact = exact && r.exact;
  }
  if (std::string(kWorkloads[0].name).find(only) != std::string::npos) PrintCallBreakdown();
  std::printf("\nevery output of Apply and Filter equals the plain reference byte for byte: %s\n",
              exact ? "yes" : "NO");
  omp_set_num_threads(all);
  return exact ? 0 : 1;
}
