#pragma once
// The engine's wide string (UTF-16, Count and Max include the NUL). As with
// arrays, FRawString is the 12-byte layout used inside engine objects and
// parameter blocks and frees nothing; FString owns its buffer and shows it
// only through Raw().
#include <cstdint>
#include <string>

#include "sdk/engine/array.h"

namespace Classes {

struct FRawString : TRawArray<wchar_t> {
  bool IsValid() const { return Data != nullptr; }

  // Units up to the first NUL, each narrowed through the global locale ('?'
  // where there is no narrow form). Null Data gives the empty text.
  std::string ToString() const;

  // Parsed as a base-10 int the way std::stoi reads a wide string. Null Data
  // gives 0. Throws std::invalid_argument("invalid stoi argument") without
  // digits and std::out_of_range("stoi argument out of range") outside int32.
  int32_t ParseNumber() const;

  // Copies other's units into this engine string, growing the buffer through
  // the engine when it is too small; a failed growth leaves it untouched.
  void CopyFrom(const FRawString& other);
};

class FString : public TOwned<FRawString> {
 public:
  FString() = default;
  // Null or empty text gives the Data-null form.
  explicit FString(const wchar_t* text);
  // Each byte becomes one unit by sign extension (no UTF-8 decoding); an
  // empty text gives a buffer holding only the NUL.
  explicit FString(const std::string& text);

  // Takes over the buffer of a string returned by value from a script call,
  // emptying the returned value.
  static FString Adopt(FRawString&& returned) { return FString(std::move(returned)); }

  bool IsValid() const { return raw_.IsValid(); }
  std::string ToString() const { return raw_.ToString(); }
  int32_t ParseNumber() const { return raw_.ParseNumber(); }
  // The buffer is kept or grown in place and stays this string's.
  void CopyFrom(const FRawString& other) { raw_.CopyFrom(other); }

  // Stable engine strings for texts the engine keeps or that are passed over
  // and over: one per text for the life of the process, never freed.
  static const FRawString* Intern(const std::wstring& text);
  static const FRawString* Intern(const std::string& text);
  static const FRawString* Intern(const FRawString& text);

 private:
  explicit FString(FRawString&& adopted) : TOwned<FRawString>(std::move(adopted)) {}
};

SDK_ASSERT_SIZE(FRawString, 12);
SDK_ASSERT_SIZE(FString, 12);
static_assert(sizeof(wchar_t) == 2, "engine strings are UTF-16");
static_assert(std::is_trivially_copyable_v<FRawString>);
static_assert(!std::is_copy_constructible_v<FString>);

namespace detail {
// The narrowing used by every engine text: global locale, '?' for misses.
std::string NarrowWide(const wchar_t* text);
// Sign-extends each byte to one UTF-16 unit.
std::wstring WidenBytes(const std::string& text);
}  // namespace detail

}  // namespace Classes
