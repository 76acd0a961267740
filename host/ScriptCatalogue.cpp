/*
 * Copies the engine's built-in kernels into fresh Lua tables, walking the entry numbers up from 0
 * and storing each kernel's table under both its number and its name.
 */
#include "ScriptCatalogue.h"

#include <cstdint>

#include "zup_Filter/filter/FilterCatalogue.h"

namespace {

// Expects the table on top of the stack; the pushed value moves it to -2, and lua_setfield pops
// the value again.
void SetNumber(lua_State* L, const char* key, lua_Number value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

// One entry as its own table, on top of the stack.
void PushEntry(lua_State* L, int32_t number, const filter::CatalogueEntry& entry) {
  lua_createtable(L, 0, 6);
  SetNumber(L, "number", number);
  lua_pushstring(L, entry.name);
  lua_setfield(L, -2, "name");
  SetNumber(L, "size", entry.size);
  SetNumber(L, "weight", entry.weight);
  SetNumber(L, "add", entry.add);
  // The kernel is square: size 3 gives 9 coefficients.
  const int count = static_cast<int>(entry.size * entry.size);
  lua_createtable(L, count, 0);
  for (int i = 0; i < count; ++i) {
    lua_pushnumber(L, entry.data[i]);
    // Lua sequences start at 1, so data[0] becomes coefficients[1].
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "coefficients");
}

}  // namespace

void PushCatalogue(lua_State* L) {
  lua_newtable(L);  // catalogue
  // The first null ends the walk, so an entry after a gap in the numbers would be left out.
  for (int32_t number = 0;; ++number) {
    const filter::CatalogueEntry* entry = filter::FindCatalogueEntry(number);
    if (entry == nullptr) break;
    PushEntry(L, number, *entry);      // catalogue entry
    // Each store below pops one reference, so the entry is pushed twice.
    lua_pushvalue(L, -1);              // catalogue entry entry
    lua_setfield(L, -3, entry->name);  // catalogue entry
    lua_rawseti(L, -2, number);        // catalogue
  }
}
