// BitmapHolder.h - the payload of every LBitmapData value: one owning record pointer.
#pragma once

#include "zup_Filter/bitmap/BitmapData.h"

class BitmapHolder {
 public:
  explicit BitmapHolder(BitmapData* record) : record_(record) {}
  ~BitmapHolder();  // deletes the record when it still has one
  BitmapHolder(const BitmapHolder&) = delete;
  BitmapHolder& operator=(const BitmapHolder&) = delete;

  BitmapData* GetRecord() const { return record_; }
  // The record's ColorType, or -1 when the holder is empty.
  int32_t GetColorType() const { return record_ ? record_->ColorType : -1; }
  // Deletes the record and leaves the holder empty.
  void Release();

 private:
  BitmapData* record_;  // owned; null once deleted
};

static_assert(sizeof(BitmapHolder) == sizeof(void*), "an LBitmapData holds one pointer");
