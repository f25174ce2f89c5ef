#pragma once
// The engine's dynamic array in two forms. TRawArray is the 12-byte layout
// itself: it sits in engine objects and parameter blocks, copies its three
// fields and frees nothing. TArray owns its buffer and frees it through the
// engine allocator; it is move-only, so one buffer is never freed twice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "sdk/engine/globals.h"
#include "sdk/engine/layout.h"

namespace Classes {

template <class T>
struct TRawArray {
  T* Data = nullptr;
  int32_t Count = 0;
  int32_t Max = 0;

  int32_t Num() const { return Count; }

  template <class I>
    requires std::is_integral_v<I>
  bool IsValidIndex(I index) const {
    return std::cmp_greater_equal(index, 0) && std::cmp_less(index, Count);
  }

  T& operator[](int32_t index) { return Data[index]; }
  const T& operator[](int32_t index) const { return Data[index]; }

  // Appends a copy of `element` in place, growing a full buffer through the
  // engine allocator to twice its capacity (at least 4 elements), so many
  // appends cost few reallocations. False, with the array exactly as it was,
  // when the allocator gives nothing.
  bool Append(const T& element);
};

template <class T>
bool TRawArray<T>::Append(const T& element) {
  // The engine moves a buffer it reallocates byte by byte.
  static_assert(std::is_trivially_copyable_v<T>, "engine arrays hold trivially copyable elements");
  const T copy = element;  // `element` may live in the buffer that moves
  if (Count >= Max) {
    constexpr int32_t kMaxCapacity = static_cast<int32_t>(
        std::min<std::size_t>(std::numeric_limits<int32_t>::max(), std::numeric_limits<std::size_t>::max() / sizeof(T)));
    const int32_t used = Count > Max ? Count : Max;
    if (used >= kMaxCapacity) return false;
    const int32_t capacity = used > kMaxCapacity / 2 ? kMaxCapacity : std::max(4, used * 2);
    void* grown = detail::EngineRealloc(Data, static_cast<std::size_t>(capacity) * sizeof(T));
    if (grown == nullptr) return false;
    Data = static_cast<T*>(grown);
    Max = capacity;
  }
  Data[Count++] = copy;
  return true;
}

// An owning form of a raw layout: frees Data through the engine on
// destruction and can only be moved. It holds the layout instead of being
// one, so no reference to an owner passes for a raw value: nothing can be
// adopted from it or assigned through it, and a buffer has one owner.
template <class RawForm>
class TOwned {
 public:
  TOwned() = default;
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
  TOwned(TOwned&& other) noexcept : raw_(std::exchange(other.raw_, RawForm{})) {}
  TOwned& operator=(TOwned&& other) noexcept {
    if (this != &other) {
      detail::EngineFree(raw_.Data);
      raw_ = std::exchange(other.raw_, RawForm{});
    }
    return *this;
  }
  ~TOwned() { detail::EngineFree(raw_.Data); }

  // The layout, to read or to pass where the engine reads one. The buffer
  // stays this owner's.
  const RawForm& Raw() const { return raw_; }

 protected:
  // Takes over the buffer and empties `adopted`, so the same value cannot
  // be taken over twice.
  explicit TOwned(RawForm&& adopted) noexcept : raw_(std::exchange(adopted, RawForm{})) {}

  RawForm raw_;
};

template <class T>
class TArray : public TOwned<TRawArray<T>> {
 public:
  TArray() = default;
  // Takes over a buffer the engine allocated for the caller.
  static TArray Adopt(TRawArray<T>&& returned) { return TArray(std::move(returned)); }

 private:
  explicit TArray(TRawArray<T>&& adopted) : TOwned<TRawArray<T>>(std::move(adopted)) {}
};

SDK_ASSERT_SIZE(TRawArray<int32_t>, 12);
SDK_ASSERT_OFFSET(TRawArray<int32_t>, Data, 0);
SDK_ASSERT_OFFSET(TRawArray<int32_t>, Count, 4);
SDK_ASSERT_OFFSET(TRawArray<int32_t>, Max, 8);
SDK_ASSERT_SIZE(TArray<int32_t>, 12);
static_assert(std::is_trivially_copyable_v<TRawArray<int32_t>>);
static_assert(!std::is_copy_constructible_v<TArray<int32_t>>);

}  // namespace Classes
