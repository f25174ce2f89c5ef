/*
 * A table of named instruction encodings kept as hex text. The decoder test turns each entry's
 * text into bytes with fixture::Hex and pads the buffer to 32 bytes of int3. It then checks that
 * DecodeInstruction accepts the bytes and reports a length equal to the entry's own byte count.
 * Adding a row therefore adds a check with no other edit.
 */
#pragma once
// The instructions compiled functions start with (MSVC's frames, SEH frame
// set-up, stack cookies, hot-patch points, saved registers, argument loads):
// the decoder must never refuse one of them, or the function cannot be
// detoured. Each entry is one whole instruction.
#include <array>

namespace fixture {

// Pairs a readable label with the encoding, so that a failing check can say which form the decoder
// refused.
struct PrologueForm {
  // Shown by the decoder test as the failure message. The test never parses it, so its wording has
  // no effect on the check.
  const char* name;
  // Hex text as fixture::Hex reads it: two digits per byte, with blanks skipped. Its byte count is
  // the length the decoder must report. For example, "83EC18" yields 3 bytes, so a decoded length
  // of 2 or 4 fails. The text must therefore hold exactly one whole instruction.
  const char* bytes;
};

// Class template argument deduction takes the element type and count from the entries. The test
// walks the whole array with a range for-loop, so no size needs updating.
inline constexpr std::array kPrologueForms = {
    // frames
    PrologueForm{"push ebp", "55"},
    PrologueForm{"mov ebp, esp", "8BEC"},
    PrologueForm{"mov ebp, esp (89 form)", "89E5"},
    PrologueForm{"mov edi, edi (hot-patch point)", "8BFF"},
    PrologueForm{"sub esp, imm8", "83EC18"},
    PrologueForm{"sub esp, imm32", "81EC00010000"},
    PrologueForm{"and esp, -8 (realign)", "83E4F8"},
    PrologueForm{"mov eax, imm32 (stack probe size)", "B800100000"},
    PrologueForm{"call rel32 (stack probe, helpers)", "E8FC000000"},
    PrologueForm{"enter imm16, imm8", "C8080000"},
    // structured exception handling frames
    PrologueForm{"push -1", "6AFF"},
    PrologueForm{"push imm32 (handler, scope table)", "6844332211"},
    PrologueForm{"mov eax, fs:[0]", "64A100000000"},
    PrologueForm{"mov fs:[0], eax", "64A300000000"},
    PrologueForm{"mov fs:[0], ecx", "64890D00000000"},
    PrologueForm{"mov fs:[0], esp", "64892500000000"},
    PrologueForm{"push dword fs:[0]", "64FF3500000000"},
    PrologueForm{"mov eax, fs:[0x18] (TEB)", "64A118000000"},
    PrologueForm{"mov [ebp-4], imm32 (try level)", "C745FCFEFFFFFF"},
    // stack cookie
    PrologueForm{"mov eax, [moffs] (cookie)", "A144332211"},
    PrologueForm{"mov ecx, [disp32]", "8B0D44332211"},
    PrologueForm{"xor eax, ebp", "33C5"},
    PrologueForm{"xor eax, esp", "33C4"},
    PrologueForm{"mov [ebp-0x10], eax", "8945F0"},
    PrologueForm{"mov [esp+0x58], eax", "89442458"},
    PrologueForm{"mov [ebp-0x104], eax", "8985FCFEFFFF"},
    // saved registers
    PrologueForm{"push ebx", "53"},
    PrologueForm{"push esi", "56"},
    PrologueForm{"push edi", "57"},
    PrologueForm{"push eax", "50"},
    PrologueForm{"push ecx", "51"},
    // addresses and arguments
    PrologueForm{"lea eax, [ebp-0xC]", "8D45F4"},
    PrologueForm{"lea eax, [esp+0x28]", "8D442428"},
    PrologueForm{"lea ecx, [ebp-0x100]", "8D8D00FFFFFF"},
    PrologueForm{"mov eax, [ebp+8]", "8B4508"},
    PrologueForm{"mov ecx, [ebp+0x100]", "8B8D00010000"},
    PrologueForm{"mov eax, [esp+4]", "8B442404"},
    PrologueForm{"mov esi, [esp+0x80]", "8BB42480000000"},
    PrologueForm{"mov esi, ecx (this)", "8BF1"},
    PrologueForm{"mov edi, ecx (89 form)", "89CF"},
    PrologueForm{"push dword [ebp+8]", "FF7508"},
    PrologueForm{"cmp dword [ebp+8], 0", "837D0800"},
    PrologueForm{"test ecx, ecx", "85C9"},
    PrologueForm{"xor eax, eax", "33C0"},
    PrologueForm{"xor esi, esi (31 form)", "31F6"},
    PrologueForm{"movzx eax, byte [esp+4]", "0FB6442404"},
    PrologueForm{"movss xmm0, [esp+4]", "F30F10442404"},
    PrologueForm{"movaps xmm0, [ecx]", "0F2801"},
    PrologueForm{"fld dword [esp+4]", "D9442404"},
    // thunks and padding
    PrologueForm{"jmp [moffs] (import thunk)", "FF2544332211"},
    PrologueForm{"jmp rel32 (incremental-link thunk)", "E9FC000000"},
    PrologueForm{"nop", "90"},
    PrologueForm{"nop dword [eax+eax]", "0F1F440000"},
};

}  // namespace fixture
