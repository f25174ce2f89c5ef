#pragma once
// A table from engine-address key to where the stand-in placed that row.
#include <cstring>
#include <span>

namespace standin {

struct TargetAddress {
  const char* key;
  const void* address;
};

inline const void* FindTarget(std::span<const TargetAddress> table, const char* key) {
  for (const TargetAddress& target : table) {
    if (std::strcmp(target.key, key) == 0) return target.address;
  }
  return nullptr;
}

}  // namespace standin
