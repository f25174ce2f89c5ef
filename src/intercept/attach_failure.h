#pragma once
// Why DetourAttach refused a function, kept as a value for the caller to log:
// the rule that refused it and, when the code itself was the reason, which
// instruction (its address and bytes).
//
//   if (txn.Attach(Real_X, &Mine_X) != NO_ERROR) {
//     if (auto why = tarnivelle::intercept::LastAttachFailure()) log(why->Describe());
//   }
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "intercept/relocator.h"

namespace tarnivelle::intercept {

enum class AttachRule : std::uint8_t {
  NoTransaction,       // the calling thread has no open transaction
  NullArgument,        // no pointer, no function in it, or no detour
  AlreadyIntercepted,  // the function, or a trampoline of ours, is intercepted or queued
  NotExecutable,       // the start is not in executable memory
  NoTrampolineMemory,  // no memory left for a trampoline
  UnknownInstruction,  // the decoder does not know an instruction that must move
  EndsBeforeJump,      // the function ends before the 5-byte jump would
  JumpIntoMovedBytes,  // a branch lands inside the bytes the jump replaces
};

struct AttachFailure {
  LONG error = NO_ERROR;  // what DetourAttach returned
  AttachRule rule = AttachRule::NoTransaction;
  const void* function = nullptr;     // the start that would have been patched
  const void* instruction = nullptr;  // the refused instruction; null for other rules
  // The instruction's bytes; for an unknown one, the bytes from its address on.
  std::array<std::uint8_t, kMaxInstructionLength> bytes{};
  std::uint8_t byte_count = 0;

  static AttachFailure Refused(LONG error, AttachRule rule, const void* function);
  // Code that cannot be relocated: names the refused instruction and its
  // bytes, of which `readable` may be read from `code` on.
  static AttachFailure Unrelocatable(const std::uint8_t* code, std::size_t readable,
                                     const Relocation& relocation);

  // One line for a log, e.g. "function 0x00401000: instruction at 0x00401002
  // (C5 F8 77 C3): not known to the decoder (error 13)".
  std::string Describe() const;
};

// The first refused DetourAttach on this thread since it last began a
// transaction; empty when none was refused. It outlives the transaction's
// commit or abort, so a caller can ask after either.
std::optional<AttachFailure> LastAttachFailure();

}  // namespace tarnivelle::intercept
