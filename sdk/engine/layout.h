#pragma once
// Engine layouts are the contract with the host: every offset is pinned at
// compile time. The engine's class views use single inheritance, which GCC
// lays out predictably, so offsetof is safe on them despite the warning.
#include <cstddef>

#define SDK_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")

#define SDK_ASSERT_OFFSET(type, field, offset)                                   \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
      static_assert(offsetof(type, field) == (offset), #type "::" #field " offset");     \
  _Pragma("GCC diagnostic pop")
