// BitmapHolder.cpp - the owning payload of an LBitmapData value.
#include "zup_Filter/bitmap/BitmapHolder.h"

BitmapHolder::~BitmapHolder() { ReleaseBitmapData(record_); }

void BitmapHolder::Release() {
  ReleaseBitmapData(record_);
  record_ = nullptr;
}
