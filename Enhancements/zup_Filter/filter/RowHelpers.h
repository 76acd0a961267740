// RowHelpers.h - threads a caller lends to the rows of CImageFilter::Apply.
//
// Apply computes a band's rows on the engine's own workers beside the calling thread. A
// caller whose other threads would only wait while one of them calls Apply lends them here
// instead, and each computes rows of the Apply calls in progress (those of any object) until
// End. From the promise on, Apply counts the promised threads as its helpers, whether or not
// they have come yet, and starts and wakes workers of its own only for helpers still missing,
// so the cores are not asked for twice over.
//
//     CRowHelpers helpers(2);                  // two threads will lend themselves
//     std::thread a([&] { helpers.Lend(); });  // each computes rows until End
//     std::thread b([&] { helpers.Lend(); });
//     ... Apply calls on this thread ...
//     helpers.End();                           // a and b leave Lend; the object may go now
#pragma once

#include <cstdint>

#include "zup_Filter/Export.h"

class ZUP_EXPORT CRowHelpers {
 public:
  // Promises that threads threads will lend themselves.
  explicit CRowHelpers(uint32_t threads);
  // Ends, if End has not been called.
  ~CRowHelpers();
  CRowHelpers(const CRowHelpers&) = delete;
  CRowHelpers& operator=(const CRowHelpers&) = delete;

  // The calling thread computes rows until End has been called; at once after it. Once End
  // (or the destructor) has returned, no thread in Lend reads the object any more, so it may
  // be destroyed then even while those threads are still on their way out of Lend; a Lend
  // that starts after the destruction is the caller's fault, as for any destroyed object.
  void Lend();
  // Withdraws the promise, makes every Lend return, now and from now on, and waits until
  // every thread that was in Lend has stopped reading the object.
  void End();

 private:
  struct Lending;       // the engine's record of the promise
  Lending* m_pLending;  // owned; null when there was no memory for it (nothing promised)
};
