// ImageFilter.cpp - kernel set-up, the symmetry test, and the entry points of CImageFilter.
#include "zup_Filter/filter/ImageFilter.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "SharedServices/Win/PlatformCore/Loggers.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/filter/BandApplication.h"
#include "zup_Filter/filter/FilterCatalogue.h"
#include "zup_Filter/filter/FilterMemory.h"
#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/KernelEvaluation.h"
#include "zup_Filter/filter/RowRunner.h"

namespace filter {
namespace {

// True when the n x n kernel equals its mirror image about the middle row and about the
// middle column; the diagonals need not match.
bool IsMirrorSymmetric(const int32_t* k, uint32_t n) {
  // h is the middle index, 2 for n = 5. Each tap of the top-left quarter is compared with its
  // three mirror images, then the halves of the middle column and the middle row with each other;
  // the centre is its own image. This needs an odd n, which Create checks first.
  const uint32_t h = (n - 1) / 2;
  auto at = [k, n](uint32_t i, uint32_t j) { return k[size_t{i} * n + j]; };
  for (uint32_t i = 0; i < h; ++i) {
    for (uint32_t j = 0; j < h; ++j) {
      const int32_t v = at(i, j);
      if (at(n - 1 - i, j) != v || at(i, n - 1 - j) != v || at(n - 1 - i, n - 1 - j) != v) {
        return false;
      }
    }
    if (at(i, h) != at(n - 1 - i, h)) return false;
  }
  for (uint32_t j = 0; j < h; ++j) {
    if (at(h, j) != at(h, n - 1 - j)) return false;
  }
  return true;
}

// The coefficients start at data and run on for size x size values in the same block. Only the
// address is computed and no field is read, so Create can call this on a block it has not filled
// in yet.
int32_t* Coefficients(tagFILTERINFO* info) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(info) +
                                    offsetof(tagFILTERINFO, data));
}

const int32_t* Coefficients(const tagFILTERINFO* info) {
  // The cast only reuses the address computation; the result is const again and nothing is
  // written.
  return Coefficients(const_cast<tagFILTERINFO*>(info));
}

}  // namespace

bool IsUnevaluableSize(uint32_t size) { return size < 3 || size % 2 == 0; }

// createdHalf is the half the block was allocated for: with 2, an edited size of 3 or 5 gets a
// view and 7 does not. On false the view is left untouched. On true it points into info's block
// and is valid only as long as that block.
bool MakeKernelView(const tagFILTERINFO* info, uint32_t createdHalf, KernelView* view) {
  // A caller may change the description through GetFilterInfo; sizes the block cannot serve
  // (even, below 3, or larger than the one it was made for) evaluate to nothing.
  if (info == nullptr || IsUnevaluableSize(info->size) ||
      info->size > 2 * uint64_t{createdHalf} + 1) {
    return false;
  }
  // The description stores weight and add unsigned, but the sums take them as signed: 0xFFFFFFFF
  // means -1.
  const auto weight = static_cast<int32_t>(info->weight);
  view->coefficients = reinterpret_cast<const uint32_t*>(Coefficients(info));
  view->size = info->size;
  view->half = (info->size - 1) / 2;
  // Create already replaces a zero weight, but a later edit of the description can bring one back,
  // and it would be a divisor.
  view->weight = weight == 0 ? 1 : weight;
  view->add = static_cast<int32_t>(info->add);
  return true;
}

}  // namespace filter

uint32_t RowStride(uint32_t width, uint32_t bpp, uint32_t align) {
  filter::BandGeometry geometry;
  // No kernel is involved, so the half is 0. A layout that MakeBandGeometry refuses gives a stride
  // of 0.
  return filter::MakeBandGeometry(width, bpp, align, 0, &geometry) ? geometry.stride : 0;
}

struct CRowHelpers::Lending : filter::LentThreads {};

CRowHelpers::CRowHelpers(uint32_t threads) : m_pLending(new (std::nothrow) Lending) {
  // Without memory the object stays usable: Lend and End then do nothing.
  if (m_pLending == nullptr) return;
  // The promised count is set before the lending is announced, since PromiseLentThreads receives
  // only this pointer.
  m_pLending->promised = threads;
  filter::PromiseLentThreads(m_pLending);
}

CRowHelpers::~CRowHelpers() {
  // The lending is ended before it is deleted, because its pointer was handed out by
  // PromiseLentThreads.
  End();
  delete m_pLending;
}

void CRowHelpers::Lend() {
  if (m_pLending != nullptr) filter::LendThread(m_pLending);
}

void CRowHelpers::End() {
  if (m_pLending != nullptr) filter::EndLentThreads(m_pLending);
}

// Copies the header and the first coefficient only; the rest of the other block's coefficients
// stay behind. Copying a whole kernel takes Create.
tagFILTERINFO& tagFILTERINFO::operator=(const tagFILTERINFO& other) {
  size = other.size;
  weight = other.weight;
  add = other.add;
  data[0] = other.data[0];
  return *this;
}

CImageFilter::CImageFilter()
    : m_pInfo(nullptr),
      m_pCarry(nullptr),
      m_nHalf(0),
      m_bSymmetric(false),
      m_nAlign(1),
      m_nRowThreads(1) {}

CImageFilter::~CImageFilter() {
  filter::ReleaseBlock(m_pInfo);
  filter::ReleaseBlock(m_pCarry);
}

int CImageFilter::Create(uint32_t size, uint32_t weight, uint32_t add, const int32_t* data,
                         uint32_t align) {
  GetModuleLogger()->PrintLine("CImageFilter::Create(size=%d, weight=%d, add=%d, data=%p)",
                               static_cast<int>(size), static_cast<int>(weight),
                               static_cast<int>(add), static_cast<const void*>(data));
  // The alignment is taken even when the checks below refuse the kernel. In that case the previous
  // kernel stays in force with the new alignment, whereas a failed allocation further down drops
  // the previous kernel.
  m_nAlign = align;
  if (filter::IsUnevaluableSize(size) || data == nullptr) return 0;
  uint32_t bytes = 0;
  if (!sizes::DescriptionBytes(size, &bytes)) return 0;

  // The coefficients are copied before the old description goes, so they may come from it.
  auto* info = static_cast<tagFILTERINFO*>(filter::AllocateBlock(bytes));
  if (info != nullptr) {
    std::memcpy(filter::Coefficients(info), data, size_t{size} * size * sizeof(int32_t));
  }
  filter::ReleaseBlock(m_pInfo);
  m_pInfo = nullptr;
  filter::ReleaseBlock(m_pCarry);  // a band sequence cannot continue across a new kernel
  m_pCarry = nullptr;
  if (info == nullptr) return 0;

  info->size = size;
  info->weight = weight == 0 ? 1 : weight;
  info->add = add;
  m_pInfo = info;
  // m_nHalf keeps the created size as the bound for later edits through GetFilterInfo. GetHalf
  // reads m_pInfo, so it has to be set by now.
  m_nHalf = GetHalf();
  // Symmetry is decided here once. Coefficients edited later do not change it, so a symmetric
  // kernel goes on being summed from its top-left quarter and middle lines until the next Create.
  m_bSymmetric = filter::IsMirrorSymmetric(filter::Coefficients(info), size);
  m_nRowThreads = filter::ChooseRowThreads();
  return 1;
}

int CImageFilter::Create(const tagFILTERINFO* info, uint32_t align) {
  if (info == nullptr) return 0;
  // Passing this filter's own description is allowed, and makes edited coefficients go through the
  // symmetry test again. Size, weight and add are passed by value, so they outlive the old block.
  return Create(info->size, info->weight, info->add, filter::Coefficients(info), align);
}

int CImageFilter::Create(SystemFilter value, uint32_t align) {
  // NoFilter counts as success but changes nothing: an earlier kernel and its alignment remain.
  if (value == NoFilter) return 1;
  const filter::CatalogueEntry* entry = filter::FindCatalogueEntry(value);
  if (entry == nullptr) {
    GetModuleLogger()->PrintLine("ERROR: CImageFilter::Create: Using undefined filter type %i",
                                 static_cast<int>(value));
    return 0;
  }
  return Create(entry->size, entry->weight, entry->add, entry->data, align);
}

// What one call needs, kept on its stack, so the pass's heap blocks are released on every return.
struct CImageFilter::Prepared {
  filter::RowPass pass;
  filter::BandGeometry geometry;
};

bool CImageFilter::Prepare(uint32_t width, uint32_t bpp, bool words, Prepared* prepared) const {
  const bool depthTaken = words ? bpp == 16 || bpp == 48 : bpp == 8 || bpp == 24;
  if (m_pInfo == nullptr || !depthTaken) return false;
  filter::RowPass* pass = &prepared->pass;
  pass->threads = m_nRowThreads;
  pass->samples = words ? filter::Samples::k16Bit : filter::Samples::k8Bit;
  // For a kernel created with size 5, an edit to 3 gets a view here, an edit to 4 carries on
  // without one so that PrepareRows can install the zero pass, and an edit to 7 fails.
  if (filter::MakeKernelView(m_pInfo, m_nHalf, &pass->kernel)) {
    if (words && !filter::SumsExactIn64Bits(pass->kernel, m_bSymmetric)) return false;
  } else if (!filter::IsUnevaluableSize(m_pInfo->size)) {
    return false;  // edited to more coefficients than the block holds
  }
  filter::BandGeometry* geometry = &prepared->geometry;
  // GetHalf follows the description's current size, while m_nHalf above is the created one; a
  // kernel edited from 5 to 3 gets the geometry of a 3 x 3.
  if (!filter::MakeBandGeometry(width, bpp, m_nAlign, GetHalf(), geometry)) return false;
  // The stride rule keeps bit 3 of 16 x width + 8 x align - 1 clear for any alignment, so
  // rows of 16-bit samples always start on a sample.
  assert(geometry->stride % geometry->sample == 0);
  return true;
}

// Requires a Prepare that returned true: the geometry, the kernel view and the sample type are
// read from what it stored.
void CImageFilter::PrepareRows(Prepared* prepared) const {
  const filter::BandGeometry& geometry = prepared->geometry;
  filter::RowPass* pass = &prepared->pass;
  if (filter::IsUnevaluableSize(m_pInfo->size)) {
    // what Process gives for such a size
    filter::PrepareZeroPass(geometry.stride, pass, pass->samples);
    return;
  }
  // The kernel argument refers to the pass's own field, so PrepareRowPass assigns it to itself,
  // which is harmless. geometry.pixel serves as the step between samples of one channel.
  filter::PrepareRowPass(pass->kernel, m_bSymmetric, geometry.pixel, geometry.stride,
                         filter::ChosenRowPath(), pass, pass->samples);
}

uint32_t CImageFilter::Apply(uint32_t width, uint32_t rows, uint32_t bpp, const uint8_t* source,
                             FilterStage stage, uint8_t* destination) {
  return ApplyPrepared(width, bpp, false, source, rows, stage, destination);
}

uint32_t CImageFilter::Apply16(uint32_t width, uint32_t rows, uint32_t bpp, const uint16_t* source,
                               FilterStage stage, uint16_t* destination) {
  // The shared code addresses rows in bytes; the true argument is what keeps the samples 16 bits
  // wide.
  return ApplyPrepared(width, bpp, true, reinterpret_cast<const uint8_t*>(source), rows, stage,
                       reinterpret_cast<uint8_t*>(destination));
}

uint32_t CImageFilter::ApplyPrepared(uint32_t width, uint32_t bpp, bool words,
                                     const uint8_t* source, uint32_t rows, FilterStage stage,
                                     uint8_t* destination) {
  // Other values can arrive through a cast. Refusing them first means that whatever leaves the
  // switch below is FinalRows.
  if (stage != FirstBand && stage != NextBand && stage != FinalRows) return filter::kApplyFailed;
  Prepared prepared;
  // A refusal here leaves m_pCarry as it was.
  if (!Prepare(width, bpp, words, &prepared)) return filter::kApplyFailed;
  PrepareRows(&prepared);
  const filter::RowPass& pass = prepared.pass;
  const filter::BandGeometry& geometry = prepared.geometry;
  // The bands of one image share m_pCarry, passed by address so that the band functions can
  // replace it. FinalRows uses neither source nor rows: it works from what the earlier bands left
  // there.
  switch (stage) {
    case FirstBand:
      return filter::ApplyFirstBand(pass, geometry, source, rows, destination, &m_pCarry);
    case NextBand:
      return filter::ApplyNextBand(pass, geometry, source, rows, destination, &m_pCarry);
    case FinalRows:
      break;
  }
  return filter::ApplyFinalRows(pass, geometry, destination, &m_pCarry);
}

tagFILTERINFO* CImageFilter::GetFilterInfo() const { return m_pInfo; }

int CImageFilter::IsSymmetric() const { return m_bSymmetric ? 1 : 0; }

uint32_t CImageFilter::GetHalf() const { return m_pInfo == nullptr ? 0 : (m_pInfo->size - 1) / 2; }

uint32_t CImageFilter::GetRowThreads(uint32_t width, uint32_t rows, uint32_t bpp) const {
  Prepared prepared;
  // The estimate is for 8-bit samples, so only depths 8 and 24 are taken; anything Prepare refuses
  // is answered with one thread.
  if (!Prepare(width, bpp, false, &prepared)) return 1;
  PrepareRows(&prepared);  // the row path decides what a row costs
  return filter::RowThreadsWorth(prepared.pass.threads, rows,
                                 filter::RowWork(prepared.geometry, prepared.pass));
}

// Computes a single sample without bands or carried rows. The caller must make the kernel's
// neighbours readable around sample, step bytes apart across and stride bytes apart down. With no
// kernel, or an edited size that gets no view, the result is 0.
uint8_t CImageFilter::Process(const uint8_t* sample, uint32_t step, uint32_t stride) const {
  filter::KernelView kernel;
  if (!filter::MakeKernelView(m_pInfo, m_nHalf, &kernel)) return 0;
  filter::RowPass pass;
  // The scalar path returns before any taps are collected, so this allocates nothing.
  filter::PrepareRowPass(kernel, m_bSymmetric, step, stride, filter::RowPath::kScalar, &pass);
  uint8_t value = 0;
  // One sample in one row: the filter writes value and nothing beyond it.
  pass.filter(pass, sample, &value, 1, 1);
  return value;
}
