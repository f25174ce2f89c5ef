/*
 * Converts between the engine's UTF-16 strings and std::string and builds FRawString buffers
 * through EngineRealloc. Assign sets Count and Max to the length plus the NUL, or to zero when
 * allocation fails. Intern hands out one shared raw string per distinct text, guarded by a mutex.
 */
#include "sdk/engine/string.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <limits>
#include <locale>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace Classes {

namespace detail {

std::string NarrowWide(const wchar_t* text) {
  if (text == nullptr) return {};
  const size_t length = std::wcslen(text);
  std::string result(length, '\0');
  // The current locale's ctype facet narrows each unit; any unit it cannot narrow becomes '?', so
  // the length stays unchanged.
  std::use_facet<std::ctype<wchar_t>>(std::locale()).narrow(text, text + length, '?', result.data());
  return result;
}

std::wstring WidenBytes(const std::string& text) {
  std::wstring result(text.size(), L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    // Each byte becomes exactly one unit, so the wide length equals the byte length.
    result[i] = static_cast<wchar_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
  }
  return result;
}

namespace {

// Fills a fresh engine buffer with `length` units and a NUL; null on failure.
wchar_t* AllocateUnits(const wchar_t* units, size_t length) {
  auto* data = static_cast<wchar_t*>(EngineRealloc(nullptr, (length + 1) * sizeof(wchar_t)));
  if (data == nullptr) return nullptr;
  std::memcpy(data, units, length * sizeof(wchar_t));
  // The NUL sits past the copied units; it is counted in Count by Assign but not in length.
  data[length] = L'\0';
  return data;
}

void Assign(FRawString& target, const wchar_t* units, size_t length) {
  target.Data = AllocateUnits(units, length);
  // For "abc", Count and Max become 4, the units plus the NUL; after a failed allocation both are
  // 0 with Data null.
  const auto count = target.Data != nullptr ? static_cast<int32_t>(length + 1) : 0;
  target.Count = count;
  target.Max = count;
}

}  // namespace
}  // namespace detail

std::string FRawString::ToString() const { return detail::NarrowWide(Data); }

int32_t FRawString::ParseNumber() const {
  // A null buffer parses as 0 instead of throwing.
  if (Data == nullptr) return 0;
  const std::wstring text(Data);
  wchar_t* end = nullptr;
  errno = 0;
  // Base 10 parsing stops at the first non-digit, so "42abc" gives 42.
  const long long value = std::wcstoll(text.c_str(), &end, 10);
  // No digits at all, as in "abc", throws the same exception type as std::stoi.
  if (end == text.c_str()) throw std::invalid_argument("invalid stoi argument");
  // "3000000000" fits in a long long but not in an int32, so it also throws out_of_range.
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

void FRawString::CopyFrom(const FRawString& other) {
  // The buffer is grown only when it is too small; a large enough buffer is reused as it is.
  if (Max < other.Count) {
    auto* grown = static_cast<wchar_t*>(
        detail::EngineRealloc(Data, static_cast<size_t>(other.Count) * sizeof(wchar_t)));
    // On a failed reallocation the target keeps its old buffer, Count and Max untouched.
    if (grown == nullptr) return;
    Data = grown;
  }
  // Max is set to the copied Count even when the buffer kept a larger capacity.
  Count = Max = other.Count;
  if (other.Count > 0) {
    std::memcpy(Data, other.Data, static_cast<size_t>(other.Count) * sizeof(wchar_t));
  }
}

FString::FString(const wchar_t* text) {
  // Null or empty text leaves raw_ default, with no buffer allocated.
  if (text == nullptr || *text == L'\0') return;
  detail::Assign(raw_, text, std::wcslen(text));
}

FString::FString(const std::string& text) {
  const std::wstring wide = detail::WidenBytes(text);
  // Unlike the wide constructor, empty text still allocates a buffer holding only the NUL, with
  // Count 1.
  detail::Assign(raw_, wide.c_str(), wide.size());
}

const FRawString* FString::Intern(const std::wstring& text) {
  // Values are raw strings: the table never frees the engine buffers, and a
  // node-based map keeps each one at its address for the life of the process.
  static std::mutex mutex;
  static std::unordered_map<std::wstring, FRawString> table;
  static const FRawString empty{};

  std::lock_guard lock(mutex);
  // A repeated text gets the same address back, with no new allocation.
  if (auto it = table.find(text); it != table.end()) return &it->second;
  FRawString value;
  // Empty text is stored as a default raw string with no buffer.
  if (!text.empty()) {
    detail::Assign(value, text.c_str(), text.size());
    // A failed allocation is not remembered, so a later call can still succeed.
    if (value.Data == nullptr) return &empty;
  }
  // The pointer stays valid because the map is node-based and entries are never erased.
  return &table.emplace(text, value).first->second;
}

const FRawString* FString::Intern(const std::string& text) {
  // The bytes are widened one unit each before the lookup, so the key is the widened text.
  return Intern(detail::WidenBytes(text));
}

const FRawString* FString::Intern(const FRawString& text) {
  // A null buffer interns as the empty text.
  return Intern(text.Data != nullptr ? std::wstring(text.Data) : std::wstring());
}

}  // namespace Classes
