/*
 * These are plain value types passed to script functions, zero by default. Their sizes are pinned
 * so that blocks built from them match the engine's.
 */
#pragma once
// Value types passed to script functions.
#include <cstdint>

#include "sdk/engine/layout.h"

namespace Classes {

struct FVector {
  float X = 0.0f;
  float Y = 0.0f;
  float Z = 0.0f;
};

struct FRotator {
  int32_t Pitch = 0;
  int32_t Yaw = 0;
  int32_t Roll = 0;
};

struct FLinearColor {
  float R = 0.0f;
  float G = 0.0f;
  float B = 0.0f;
  float A = 0.0f;
};

SDK_ASSERT_SIZE(FVector, 12);
SDK_ASSERT_SIZE(FRotator, 12);
SDK_ASSERT_SIZE(FLinearColor, 16);

}  // namespace Classes
