#pragma once
// Engine objects as script values. A value is a weak reference to the
// object (its slot, address, class and name), checked before every use: an
// object the engine has destroyed is refused with a Lua error instead of
// being read, and so is a new object that the engine made in the freed
// object's memory and gave the same slot of the array (the engine reuses
// both).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/scriptmgr/sol_config.h"
#include "sdk/engine/weak_object.h"
#include "sdk/sdk.h"

namespace tarnivelle::lua::udt_unreal_utils {

template <class T>
class ObjectRef {
 public:
  explicit ObjectRef(T* object) : object_(object) {}

  // The object while it is still the one this value was made from; null
  // once it is gone or another object has taken its place.
  T* Live() const { return object_.Get(); }
  // The object, or a Lua error in the calling script.
  T& Get() const {
    T* live = Live();
    if (live == nullptr) throw std::runtime_error("the engine object is no longer valid");
    return *live;
  }

 private:
  Classes::TWeakObject<T> object_;
};

// Engine value types that the sdk has no type for, as the engine lays
// them out.
struct FPointer {
  std::int32_t Dummy = 0;
};
struct FQWord {
  std::int32_t A = 0;
  std::int32_t B = 0;
};
struct FColor {
  std::uint8_t B = 0;
  std::uint8_t G = 0;
  std::uint8_t R = 0;
  std::uint8_t A = 0;
};
struct FVector2D {
  float X = 0.0f;
  float Y = 0.0f;
};
struct FQuat {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
  float W = 0.0f;
};
struct FPlane {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
  float W = 0.0f;
};
struct FMatrix {
  FPlane XPlane;
  FPlane YPlane;
  FPlane ZPlane;
  FPlane WPlane;
};
static_assert(sizeof(FPointer) == 4 && sizeof(FQWord) == 8 && sizeof(FColor) == 4);
static_assert(sizeof(FVector2D) == 8 && sizeof(FQuat) == 16 && sizeof(FMatrix) == 64);

// nil for a null pointer.
template <class T>
std::optional<ObjectRef<T>> Wrap(T* object) {
  if (object == nullptr) return std::nullopt;
  return ObjectRef<T>(object);
}

// "Class Package.Outer.Name", as the engine writes it, from a walk that
// stops at a cycle or an absurd depth of outers instead of running forever.
std::string SafeFullName(const Classes::UObject& object);

}  // namespace tarnivelle::lua::udt_unreal_utils
