/*
 * Formats an FGuid as 8-4-4-4-12 lowercase hex, splitting B and C into halves.
 */
#include "sdk/engine/guid.h"

#include <fmt/format.h>

namespace Classes {

std::string FGuid::ToString() const {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:04x}{:08x}", A, B >> 16, B & 0xFFFF, C >> 16,
                     C & 0xFFFF, D);
}

}  // namespace Classes
