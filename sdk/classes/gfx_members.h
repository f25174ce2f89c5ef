#pragma once
// Reading and writing menu members by name, for code that walks menus:
// each name becomes an interned engine string (built once per text), and a
// null object reads as nothing, so a chain of lookups needs no checks between
// its steps.
//
//   UGFxObject* list = gfx::Object(gfx::Object(panel, "mechList"), "scrollList");
#include <cstdint>
#include <string>

#include "sdk/classes/gfx.h"

namespace Classes::gfx {

inline const FRawString& Name(const std::string& text) { return *FString::Intern(text); }

inline UGFxObject* Object(UGFxObject* object, const std::string& member) {
  return object != nullptr ? object->GetObject(Name(member), UGFxObject::StaticClass()) : nullptr;
}
inline UGFxObject* Element(UGFxObject* array, int32_t index) {
  return array != nullptr ? array->GetElementObject(index, UGFxObject::StaticClass()) : nullptr;
}
inline int32_t Int(UGFxObject* object, const std::string& member) {
  return object != nullptr ? object->GetInt(Name(member)) : 0;
}
inline float Float(UGFxObject* object, const std::string& member) {
  return object != nullptr ? object->GetFloat(Name(member)) : 0.0f;
}
inline bool Bool(UGFxObject* object, const std::string& member) {
  return object != nullptr && object->GetBool(Name(member));
}
inline std::string Text(UGFxObject* object, const std::string& member) {
  return object != nullptr ? object->GetString(Name(member)).ToString() : std::string();
}

// A boolean ActionScript value (every other field zero).
inline FASValue Boolean(bool value) {
  FASValue out{};
  out.Type = AS_Boolean;
  out.B = value ? 1 : 0;
  return out;
}

}  // namespace Classes::gfx
