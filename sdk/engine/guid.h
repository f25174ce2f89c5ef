#pragma once
#include <cstdint>
#include <string>

#include "sdk/engine/layout.h"

namespace Classes {

// The engine's 128-bit identifier; also the 16-byte player identifier.
struct FGuid {
  uint32_t A = 0;
  uint32_t B = 0;
  uint32_t C = 0;
  uint32_t D = 0;

  // 36 lowercase characters, 8-4-4-4-12.
  std::string ToString() const;
};

SDK_ASSERT_SIZE(FGuid, 16);
SDK_ASSERT_OFFSET(FGuid, A, 0);
SDK_ASSERT_OFFSET(FGuid, B, 4);
SDK_ASSERT_OFFSET(FGuid, C, 8);
SDK_ASSERT_OFFSET(FGuid, D, 12);

}  // namespace Classes
