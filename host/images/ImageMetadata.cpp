/*
 * Copies bytes into a metadata string, turning the exceptions for memory and length into false and
 * an empty block.
 */
#include "ImageMetadata.h"

#include <new>
#include <stdexcept>

bool SetBlock(std::string* block, const void* data, size_t size) {
  try {
    block->assign(static_cast<const char*>(data), size);
    return true;
  } catch (const std::bad_alloc&) {
    block->clear();
    return false;
  } catch (const std::length_error&) {
    block->clear();
    return false;
  }
}
