/*
 * Builds and formats the record of a refused attach. Refused fills the fields every refusal has;
 * Unrelocatable maps the relocator's error to a rule through RuleOf and copies the refused
 * instruction's bytes; Describe joins the function's address, that instruction when there is one,
 * the rule's text from RuleText and the numeric error into one log line.
 */
#include "intercept/attach_failure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnivelle::intercept {
namespace {

const char* RuleText(AttachRule rule) {
  switch (rule) {
    case AttachRule::NoTransaction:
      return "no transaction is open on this thread";
    case AttachRule::NullArgument:
      return "no function or no detour was given";
    case AttachRule::AlreadyIntercepted:
      return "it is intercepted already, or is a trampoline";
    case AttachRule::NotExecutable:
      return "it is not in executable memory";
    case AttachRule::NoTrampolineMemory:
      return "no memory is left for a trampoline";
    case AttachRule::UnknownInstruction:
      return "not known to the decoder, so it cannot be moved";
    case AttachRule::EndsBeforeJump:
      return "the function ends before the 5-byte jump would";
    case AttachRule::JumpIntoMovedBytes:
      return "a branch that lands inside the bytes the jump replaces";
  }
  // Reached only for a value that matches no enumerator.
  return "refused";
}

void AppendAddress(std::string& text, const void* address) {
  char buffer[16];
  // The cast keeps the low 32 bits, so every address prints as 0x and eight hex digits, e.g.
  // 0x00401000.
  std::snprintf(buffer, sizeof(buffer), "0x%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
  text += buffer;
}

AttachRule RuleOf(RelocateError error) {
  switch (error) {
    case RelocateError::UnknownInstruction:
      return AttachRule::UnknownInstruction;
    case RelocateError::TooShort:
      return AttachRule::EndsBeforeJump;
    // Every relocator error besides these two is reported as a branch into the moved bytes.
    default:
      return AttachRule::JumpIntoMovedBytes;
  }
}

}  // namespace

AttachFailure AttachFailure::Refused(LONG error, AttachRule rule, const void* function) {
  AttachFailure failure;
  failure.error = error;
  failure.rule = rule;
  failure.function = function;
  return failure;
}

AttachFailure AttachFailure::Unrelocatable(const std::uint8_t* code, std::size_t readable,
                                           const Relocation& relocation) {
  // Any code that cannot be relocated is reported with ERROR_INVALID_BLOCK, whatever the rule.
  AttachFailure failure = Refused(ERROR_INVALID_BLOCK, RuleOf(relocation.error), code);
  const std::uint8_t* insn = code + relocation.refused_at;
  failure.instruction = insn;
  // An instruction that could not be decoded has no known length: the bytes
  // from its address on are what tells a reader which one it is.
  std::size_t count = relocation.refused_length;
  // A decoded instruction gives its own length; otherwise as many bytes as fit, fewer when
  // readable code ends first: readable 6 and refused_at 2 copy min(4, bytes.size()).
  if (count == 0) count = std::min(readable - relocation.refused_at, failure.bytes.size());
  std::memcpy(failure.bytes.data(), insn, count);
  failure.byte_count = static_cast<std::uint8_t>(count);
  return failure;
}

std::string AttachFailure::Describe() const {
  std::string text = "function ";
  AppendAddress(text, function);
  if (instruction != nullptr) {
    text += ": instruction at ";
    AppendAddress(text, instruction);
    text += " (";
    for (std::size_t i = 0; i < byte_count; ++i) {
      char hex[4];
      // Bytes are separated by single spaces, with none before the first.
      std::snprintf(hex, sizeof(hex), i == 0 ? "%02X" : " %02X", bytes[i]);
      text += hex;
    }
    text += ")";
  }
  text += ": ";
  text += RuleText(rule);
  // The error is what DetourAttach returned, printed in decimal.
  text += " (error " + std::to_string(error) + ")";
  return text;
}

}  // namespace tarnivelle::intercept
