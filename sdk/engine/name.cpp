/*
 * Looks up names in the engine's name table. Entry bounds-checks an index, FNameEntry::ToString
 * reads the entry as narrow or UTF-16 text, and the text constructor finds a case-insensitive
 * match, trying indices that matched before and then scanning the table.
 */
#include "sdk/engine/name.h"

#include <set>

#include "sdk/engine/string.h"

namespace Classes {

namespace detail {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // A length mismatch settles the answer before any byte is lowered.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace detail

std::string FNameEntry::ToString() const {
  return IsWide() ? detail::NarrowWide(WideName) : std::string(AnsiName);
}

const FNameEntry* FName::Entry(int32_t index) {
  // Rejects a missing table, a missing data block or an index outside the table, so every caller
  // gets null instead of a wild read.
  if (GNames == nullptr || GNames->Data == nullptr || !GNames->IsValidIndex(index)) return nullptr;
  return GNames->Data[index];
}

std::string FName::ToString() const {
  const FNameEntry* entry = Entry(Index);
  return entry != nullptr ? entry->ToString() : std::string();
}

FName::FName(const char* text) {
  // Returning here leaves Index and Number at their defaults, which is the {0, 0} result for an
  // absent name.
  if (text == nullptr || GNames == nullptr) return;
  // Indices that matched before are tried first, so repeated lookups of the
  // same names skip the scan. Game thread only, like every name lookup.
  static std::set<int32_t> remembered;
  const std::string_view wanted(text);
  auto matches = [&](int32_t index) {
    const FNameEntry* entry = Entry(index);
    return entry != nullptr && detail::EqualsIgnoreCase(entry->ToString(), wanted);
  };
  for (int32_t index : remembered) {
    if (matches(index)) {
      Index = index;
      return;
    }
  }
  // The scan goes in index order, so the lowest matching index wins and is the one remembered.
  for (int32_t index = 0; index < GNames->Count; ++index) {
    if (matches(index)) {
      Index = index;
      remembered.insert(index);
      return;
    }
  }
}

}  // namespace Classes
