#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "sdk/engine/array.h"
#include "sdk/engine/layout.h"

namespace Classes {

// One entry of the engine's name table.
struct FNameEntry {
  uint8_t UnknownData00[0x08];
  int32_t Flags;  // bit 0: the text is UTF-16
  uint8_t UnknownData01[0x04];
  union {
    char AnsiName[1024];
    wchar_t WideName[1024];
  };

  bool IsWide() const { return (Flags & 1) != 0; }
  std::string ToString() const;
};

// A name: an index into the engine's name table plus an instance number
// (n > 0 stands for the suffix "_" and n - 1).
struct FName {
  int32_t Index = 0;
  int32_t Number = 0;

  FName() = default;
  explicit FName(int32_t index) : Index(index) {}
  // Finds the table index of a text, ignoring ASCII case; {0, 0} when absent.
  explicit FName(const char* text);

  // The table text of Index; Number is not applied.
  std::string ToString() const;

  // The engine's name table (entries may be null).
  static inline TRawArray<FNameEntry*>* GNames = nullptr;

  // The entry at `index`, or null when the table or the slot is absent.
  static const FNameEntry* Entry(int32_t index);
};

SDK_ASSERT_OFFSET(FNameEntry, Flags, 0x08);
SDK_ASSERT_OFFSET(FNameEntry, AnsiName, 0x10);
SDK_ASSERT_OFFSET(FNameEntry, WideName, 0x10);
SDK_ASSERT_SIZE(FName, 8);
SDK_ASSERT_OFFSET(FName, Index, 0);
SDK_ASSERT_OFFSET(FName, Number, 4);
static_assert(std::is_trivially_copyable_v<FName>);

namespace detail {
// An ASCII letter in lower case; every other byte as it is.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// stricmp-style equality: ASCII letters compare without case, other bytes exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// A table is sane when it and its Data exist and 0 < Count <= Max.
template <class T>
bool IsSane(const TRawArray<T>* table) {
  return table != nullptr && table->Data != nullptr && table->Count > 0 &&
         table->Count <= table->Max;
}
}  // namespace detail

}  // namespace Classes
