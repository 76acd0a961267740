// FilterCatalogue.h - the built-in kernels behind Create(SystemFilter).
#pragma once

#include <cstdint>

namespace filter {

// One built-in kernel, as Create(size, weight, add, data, align) takes it.
struct CatalogueEntry {
  uint32_t size;
  uint32_t weight;
  uint32_t add;
  const int32_t* data;  // size x size coefficients, row by row
  const char* name;     // the name scripts give it ("Gauss5A"), as SystemFilter spells it
};

// The entry of catalogue value 0..49; null for every other value.
const CatalogueEntry* FindCatalogueEntry(int32_t value);
// The value of the entry named name in any case ("gauss5a"), or -1.
int32_t FindCatalogueValue(const char* name);

}  // namespace filter
