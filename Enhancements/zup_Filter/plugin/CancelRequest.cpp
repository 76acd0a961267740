// CancelRequest.cpp - a cancel asked for from inside the process.
#include "zup_Filter/plugin/CancelRequest.h"

#include <atomic>

namespace {

std::atomic<bool> cancelRequested{false};

}  // namespace

void requestCancel() { cancelRequested.store(true); }

// Only read until there is a request, so that checks on many threads share the line unwritten.
bool takeCancelRequest() {
  return cancelRequested.load(std::memory_order_relaxed) && cancelRequested.exchange(false);
}

void forgetCancelRequest() { cancelRequested.store(false); }
