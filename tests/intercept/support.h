#pragma once
// Helpers shared by the interception tests.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"

namespace fixture {

inline bool Matches(const void* code, std::string_view pattern) {
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  for (std::size_t i = 0; i + 1 < pattern.size(); i += 2) {
    if (pattern[i] == '?') continue;
    if (bytes[i / 2] != HexDigit(pattern[i]) * 16 + HexDigit(pattern[i + 1])) return false;
  }
  return true;
}

inline std::vector<std::uint8_t> Snapshot(const void* code, std::size_t n = 32) {
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  return {bytes, bytes + n};
}

// Where a committed patch at `code` jumps to, or null when `code` holds no
// jmp rel32.
inline void* PatchTarget(const void* code) {
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  if (bytes[0] != 0xE9) return nullptr;
  std::int32_t rel = 0;
  std::memcpy(&rel, bytes + 1, sizeof(rel));
  return const_cast<std::uint8_t*>(bytes + 5 + rel);
}

// An address as descriptions print it: "0x0040A01C".
inline std::string AddressText(const void* address) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

// The page protection at `address` (PAGE_EXECUTE_READ and the like).
inline DWORD Protection(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof(info)) == 0) return 0;
  return info.Protect;
}

// Code bytes in their own read-and-execute page, as a loader would map them.
class ExecutableCode {
 public:
  explicit ExecutableCode(const std::vector<std::uint8_t>& bytes) {
    memory_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    std::memset(memory_, 0xCC, 4096);
    std::memcpy(memory_, bytes.data(), bytes.size());
    DWORD old = 0;
    VirtualProtect(memory_, 4096, PAGE_EXECUTE_READ, &old);
  }
  ~ExecutableCode() { VirtualFree(memory_, 0, MEM_RELEASE); }
  ExecutableCode(const ExecutableCode&) = delete;
  ExecutableCode& operator=(const ExecutableCode&) = delete;

  std::uint8_t* get() const { return memory_; }

 private:
  std::uint8_t* memory_ = nullptr;
};

}  // namespace fixture
