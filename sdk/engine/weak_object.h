#pragma once
// What a module keeps of an engine object between calls: a reference that
// remembers the object's slot in the object array and gives the object back
// only while that slot still holds it, so an object the engine has unloaded
// (a map's actors and definitions after a level change, a closed menu) is
// never reached through a stale pointer.
#include <cstddef>
#include <cstdint>

#include "sdk/engine/object.h"

namespace Classes {

template <class T = UObject>
class TWeakObject {
 public:
  TWeakObject() = default;
  explicit TWeakObject(T* object)
      : object_(object), index_(object != nullptr ? static_cast<const UObject*>(object)->ObjectIndex : -1) {}

  // The object, or null once its slot no longer holds it. Only the slot is
  // read, never the object, until it is known to be alive.
  T* Get() const {
    const TRawArray<UObject*>* objects = UObject::GObjects;
    if (object_ == nullptr || objects == nullptr || !objects->IsValidIndex(index_)) return nullptr;
    return (*objects)[index_] == static_cast<const UObject*>(object_) ? object_ : nullptr;
  }
  // Equal to null when Get() gives nothing.
  bool operator==(std::nullptr_t) const { return Get() == nullptr; }
  // Whether this refers to `object`, alive or not; reads only the pointer.
  bool Is(const UObject* object) const { return object != nullptr && static_cast<const UObject*>(object_) == object; }
  void Reset() { *this = TWeakObject(); }

 private:
  T* object_ = nullptr;
  int32_t index_ = -1;
};

}  // namespace Classes
