#pragma once
// The stores a commit makes to live code, to trampolines and to callers'
// pointers. Each is reported to the test observer (fault_injection.h) once
// it is made. The pages must be writable already; nothing here can fail.
#include <cstddef>
#include <cstdint>

namespace tarnivelle::intercept {

// Bytes no thread can reach yet (a trampoline) or no longer reaches.
void StoreBytes(void* at, const void* bytes, std::size_t n);

// One aligned store, ordered after every store before it.
void StorePointer(void** at, void* value);

// Replaces the first `n` bytes of a function (n >= 5) so that a thread
// entering it runs the old bytes or the new ones, never a mix of the two.
// `to_jump` tells that the new bytes begin with the jump, the old ones when
// it is false.
void ReplaceEntry(std::uint8_t* code, const std::uint8_t* image, std::size_t n, bool to_jump);

}  // namespace tarnivelle::intercept
