#pragma once
// What a module keeps of an engine object between calls: a reference that
// gives the object back only while it is still the object that was meant.
// The engine frees objects (a map's actors and definitions after a level
// change, a closed menu) and reuses both their memory and their slot of the
// object array, so a matching slot and address are not enough: the class
// and the name (with its instance number) must match too. A stale pointer
// is never handed out, and the object itself is read only once its slot is
// known to hold it.
#include <cstddef>
#include <cstdint>

#include "sdk/engine/object.h"

namespace Classes {

template <class T = UObject>
class TWeakObject {
 public:
  TWeakObject() = default;
  explicit TWeakObject(T* object) : object_(object) {
    if (object == nullptr) return;
    const UObject* base = object;
    index_ = base->ObjectIndex;
    name_ = base->Name;
    class_ = base->Class;
  }

  // The object, or null once its slot no longer holds it, or holds another
  // object made in the same memory.
  T* Get() const {
    const TRawArray<UObject*>* objects = UObject::GObjects;
    if (object_ == nullptr || objects == nullptr || objects->Data == nullptr || !objects->IsValidIndex(index_)) {
      return nullptr;
    }
    const UObject* held = (*objects)[index_];
    if (held != static_cast<const UObject*>(object_)) return nullptr;
    if (held->ObjectIndex != index_ || held->Class != class_ || held->Name.Index != name_.Index ||
        held->Name.Number != name_.Number) {
      return nullptr;
    }
    return object_;
  }
  // Equal to null when Get() gives nothing.
  bool operator==(std::nullptr_t) const { return Get() == nullptr; }
  // Whether this refers to `object`, alive or not; reads only the pointer.
  bool Is(const UObject* object) const { return object != nullptr && static_cast<const UObject*>(object_) == object; }
  // The pointer it was made from, alive or not; never to be read through.
  T* Pointer() const { return object_; }
  void Reset() { *this = TWeakObject(); }

 private:
  T* object_ = nullptr;
  int32_t index_ = -1;
  FName name_;
  UClass* class_ = nullptr;
};

}  // namespace Classes
