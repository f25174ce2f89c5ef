#pragma once
// A field of an engine object or parameter block at a byte offset the
// engine's layout fixes, for layouts the library does not model as a type.
#include <cstddef>
#include <cstdint>

namespace tarnivelle::utils {

template <class T, class Base>
T& FieldAt(Base* base, std::size_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(base) + offset);
}

}  // namespace tarnivelle::utils
