// Function starts the interception layer must move. Bytes whose encoding
// matters (the engine's prologues, branch forms) are written out with .byte
// so the assembler cannot pick another form.
//
// Calling shapes (see function_starts.h):
//   cdecl   int f(int x)          fs_frame ... fs_stack_realign, fs_app_malloc
//   fastcall int f(int x in ecx)  fs_jcc_short ... fs_loop
//   fs_guarded_main               cdecl int(int, int, int, int)
//   fs_process_event              thiscall void(obj, fn, params, result)
//   fs_process_internal           thiscall void(obj, frame, result)
        .intel_syntax noprefix
        .text

#include "support/asm_func.inc"

// Pieces of the engine's SEH frames, byte for byte.
        .macro SEH_FRAME_BEGIN
        .byte 0x6A, 0xFF                        // push -1
        .byte 0x68                              // push handler
        .long _fs_seh_handler
        .byte 0x64, 0xA1                        // mov eax, fs:[0]
        .long 0
        .byte 0x50                              // push eax
        .endm

        .macro LOAD_COOKIE
        .byte 0xA1                              // mov eax, [cookie]
        .long _fs_security_cookie
        .endm

        .macro SEH_HEAD_FROM_EAX
        .byte 0x64, 0xA3                        // mov fs:[0], eax
        .long 0
        .endm

        .macro SEH_HEAD_FROM_ECX
        .byte 0x64, 0x89, 0x0D                  // mov fs:[0], ecx
        .long 0
        .endm

// ------------------------------------------------------------ engine shapes

// GuardedMain: SEH frame, stack cookie, a call, then a + b + c + d.
FUNC fs_guarded_main
        SEH_FRAME_BEGIN
        .byte 0x83, 0xEC, 0x18                  // sub esp, 0x18
        .byte 0x53, 0x56, 0x57                  // push ebx / esi / edi
        LOAD_COOKIE
        .byte 0x33, 0xC4                        // xor eax, esp
        .byte 0x50                              // push eax
        .byte 0x8D, 0x44, 0x24, 0x28            // lea eax, [esp+0x28]
        SEH_HEAD_FROM_EAX
        .byte 0xE8                              // call fs_touch
        .long _fs_touch - . - 4
        .byte 0x8D, 0x44, 0x24, 0x10            // lea eax, [esp+0x10]
        mov eax, [esp+0x38]
        add eax, [esp+0x3C]
        add eax, [esp+0x40]
        add eax, [esp+0x44]
        mov ecx, [esp+0x28]
        SEH_HEAD_FROM_ECX
        pop ecx
        pop edi
        pop esi
        pop ebx
        add esp, 0x24
        ret

// UObject::ProcessEvent: *result = fn->value + *params + this->value.
FUNC fs_process_event
        .byte 0x55                              // push ebp
        .byte 0x8B, 0xEC                        // mov ebp, esp
        SEH_FRAME_BEGIN
        .byte 0x83, 0xEC, 0x54                  // sub esp, 0x54
        LOAD_COOKIE
        .byte 0x33, 0xC5                        // xor eax, ebp
        .byte 0x89, 0x45, 0xF0                  // mov [ebp-0x10], eax
        .byte 0x53                              // push ebx
        push esi
        push edi
        .byte 0x8D, 0x45, 0xF4                  // lea eax, [ebp-0xC]
        SEH_HEAD_FROM_EAX
        mov eax, [ebp+8]
        mov eax, [eax]
        mov edx, [ebp+0xC]
        add eax, [edx]
        add eax, [ecx+4]                        // this->value
        mov edx, [ebp+0x10]
        mov [edx], eax
        mov ecx, [ebp-0xC]
        SEH_HEAD_FROM_ECX
        pop edi
        pop esi
        pop ebx
        mov esp, ebp
        pop ebp
        ret 12

// UObject::ProcessInternal: calls this->vtable[0x12C/4](frame->Node,
// frame->code, 0) and stores its result plus Node->field_84 in *result.
FUNC fs_process_internal
        SEH_FRAME_BEGIN
        .byte 0x83, 0xEC, 0x5C                  // sub esp, 0x5C
        LOAD_COOKIE
        .byte 0x33, 0xC4                        // xor eax, esp
        .byte 0x89, 0x44, 0x24, 0x58            // mov [esp+0x58], eax
        .byte 0x53, 0x55, 0x56, 0x57            // push ebx / ebp / esi / edi
        LOAD_COOKIE
        .byte 0x33, 0xC4                        // xor eax, esp
        .byte 0x50                              // push eax
        .byte 0x8D, 0x44, 0x24, 0x70            // lea eax, [esp+0x70]
        SEH_HEAD_FROM_EAX
        .byte 0x8B, 0xB4, 0x24, 0x80, 0, 0, 0   // mov esi, [esp+0x80]   frame
        .byte 0x8B, 0x46, 0x10                  // mov eax, [esi+0x10]   Node
        .byte 0x8B, 0xA8, 0x84, 0, 0, 0         // mov ebp, [eax+0x84]
        .byte 0x8B, 0x9C, 0x24, 0x84, 0, 0, 0   // mov ebx, [esp+0x84]   result
        .byte 0x8B, 0xF9                        // mov edi, ecx
        .byte 0x8B, 0x4E, 0x1C                  // mov ecx, [esi+0x1C]
        .byte 0x8B, 0x17                        // mov edx, [edi]
        .byte 0x8B, 0x92, 0x2C, 0x01, 0, 0      // mov edx, [edx+0x12C]
        .byte 0x6A, 0x00                        // push 0
        .byte 0x51                              // push ecx
        .byte 0x50                              // push eax
        .byte 0x8B, 0xCF                        // mov ecx, edi
        call edx
        add eax, ebp
        mov [ebx], eax
        mov ecx, [esp+0x70]
        SEH_HEAD_FROM_ECX
        pop ecx
        pop edi
        pop esi
        pop ebp
        pop ebx
        add esp, 0x68
        ret 8

// appMalloc: lazily creates the allocator, then x + allocator->base.
FUNC fs_app_malloc
        .byte 0x8B, 0x0D                        // mov ecx, [GMalloc]
        .long _fs_gmalloc
        .byte 0x85, 0xC9                        // test ecx, ecx
        .byte 0x75, 0x0B                        // jnz have
        .byte 0xE8                              // call init
        .long _fs_init_malloc - . - 4
        .byte 0x8B, 0x0D                        // mov ecx, [GMalloc]
        .long _fs_gmalloc
        mov eax, [esp+4]                        // have:
        add eax, [ecx]
        ret

// ---------------------------------------------------- compiler prologues

// 2x through a frame-pointer frame with a local.
FUNC fs_frame
        .byte 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10
        .byte 0x8B, 0x45, 0x08, 0x89, 0x45, 0xFC, 0x03, 0x45, 0xFC, 0xC9, 0xC3

// x + 11 behind a hot-patch prologue.
FUNC fs_hotpatch
        .byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC
        .byte 0x8B, 0x45, 0x08, 0x83, 0xC0, 0x0B, 0x5D, 0xC3

// x + 13 after saving three registers.
FUNC fs_saved_registers
        .byte 0x53, 0x56, 0x57, 0x8B, 0x7C, 0x24, 0x10
        .byte 0x8D, 0x47, 0x0D, 0x5F, 0x5E, 0x5B, 0xC3

// x + 17 with a large frame (sub esp, imm32).
FUNC fs_large_frame
        .byte 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00
        .byte 0x8B, 0x84, 0x24, 0x04, 0x01, 0x00, 0x00, 0x83, 0xC0, 0x11
        .byte 0x81, 0xC4, 0x00, 0x01, 0x00, 0x00, 0xC3

// Thread id + x, read from the TEB (fs segment override, moffs operand).
FUNC fs_teb
        .byte 0x64, 0xA1, 0x24, 0x00, 0x00, 0x00
        .byte 0x03, 0x44, 0x24, 0x04, 0xC3

// x + 0x1234 (operand-size prefix with a 16-bit immediate).
FUNC fs_operand_size
        .byte 0x31, 0xC0, 0x66, 0x05, 0x34, 0x12
        .byte 0x03, 0x44, 0x24, 0x04, 0xC3

// x + 100: lock add / sub on a global that holds 100.
FUNC fs_lock
        .byte 0x8B, 0x44, 0x24, 0x04            // mov eax, [esp+4]
        .byte 0xF0, 0x01, 0x05                  // lock add [slot], eax
        .long _fs_lock_slot
        .byte 0x29, 0x05                        // sub [slot], eax
        .long _fs_lock_slot
        .byte 0x03, 0x05                        // add eax, [slot]
        .long _fs_lock_slot
        .byte 0xC3

// 2x through SSE with a rep prefix (cvtsi2ss / addss / cvttss2si).
FUNC fs_sse
        .byte 0xF3, 0x0F, 0x2A, 0x44, 0x24, 0x04
        .byte 0xF3, 0x0F, 0x58, 0xC0, 0xF3, 0x0F, 0x2C, 0xC0, 0xC3

// table[x]: SIB byte without a base register, 32-bit displacement.
FUNC fs_table
        .byte 0x8B, 0x4C, 0x24, 0x04            // mov ecx, [esp+4]
        .byte 0x8B, 0x04, 0x8D                  // mov eax, [table + ecx*4]
        .long _fs_table_data
        .byte 0xC3

// x + 5: mov [esp], imm32 (ModRM, SIB and a 32-bit immediate).
FUNC fs_store_immediate
        .byte 0x83, 0xEC, 0x08, 0xC7, 0x04, 0x24, 0x05, 0x00, 0x00, 0x00
        .byte 0x8B, 0x44, 0x24, 0x0C, 0x03, 0x04, 0x24, 0x83, 0xC4, 0x08, 0xC3

// 4x with enter (16-bit and 8-bit immediates).
FUNC fs_enter
        .byte 0xC8, 0x08, 0x00, 0x00, 0x8B, 0x45, 0x08
        .byte 0xC1, 0xE0, 0x02, 0xC9, 0xC3

// 1000x with imul r, r/m, imm32.
FUNC fs_imul
        .byte 0x69, 0x44, 0x24, 0x04, 0xE8, 0x03, 0x00, 0x00, 0xC3

// 2x through the x87 unit.
FUNC fs_x87
        .byte 0xDB, 0x44, 0x24, 0x04, 0xD8, 0xC0
        .byte 0x50, 0xDB, 0x1C, 0x24, 0x58, 0xC3

// x + 19 behind a stack-realigning prologue.
FUNC fs_stack_realign
        .byte 0x8D, 0x4C, 0x24, 0x04            // lea ecx, [esp+4]
        .byte 0x83, 0xE4, 0xF0                  // and esp, -16
        .byte 0xFF, 0x71, 0xFC                  // push [ecx-4]
        .byte 0x55, 0x89, 0xE5, 0x51            // push ebp / mov ebp, esp / push ecx
        .byte 0x8B, 0x01, 0x83, 0xC0, 0x13      // mov eax, [ecx] / add eax, 19
        .byte 0x59, 0x5D, 0x8D, 0x61, 0xFC, 0xC3

// ------------------------------------------- branches in the moved bytes
// fastcall: x in ecx.

// x == 0 ? -1 : x + 3 (jz rel8).
FUNC fs_jcc_short
        .byte 0x85, 0xC9, 0x74, 0x04            // test ecx, ecx / jz zero
        .byte 0x8D, 0x41, 0x03, 0xC3            // lea eax, [ecx+3] / ret
        .byte 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3

// x == 0 ? -1 : x + 4 (jz rel32).
FUNC fs_jcc_near
        .byte 0x85, 0xC9, 0x0F, 0x84            // test ecx, ecx / jz zero
        .long 4
        .byte 0x8D, 0x41, 0x04, 0xC3
        .byte 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3

// x + 5 after a jmp rel8 over an ud2; the jump is the last moved instruction.
FUNC fs_jmp_short
        .byte 0x31, 0xC0, 0x48, 0x40, 0xEB, 0x02, 0x0F, 0x0B
        .byte 0x8D, 0x41, 0x05, 0xC3

// x + 6 after a jmp rel32 over an ud2.
FUNC fs_jmp_near
        .byte 0x31, 0xC0, 0xE9
        .long 2
        .byte 0x0F, 0x0B, 0x8D, 0x41, 0x06, 0xC3

// 2x + 1: a call rel32 as the first instruction.
FUNC fs_call
        .byte 0xE8
        .long _fs_double_ecx - . - 4
        .byte 0x40, 0xC3

// x == 0 ? 42 : x + 7 (jecxz).
FUNC fs_jecxz
        .byte 0xE3, 0x04, 0x8D, 0x41, 0x07, 0xC3
        .byte 0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3

// x - 1 != 0 ? x + 9 : -1 (loop).
FUNC fs_loop
        .byte 0xE2, 0x06, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3
        .byte 0x8D, 0x41, 0x0A, 0xC3

// ------------------------------------------------------------- helpers

FUNC fs_seh_handler
        mov eax, 1                              // ExceptionContinueSearch
        ret

FUNC fs_touch
        lock inc dword ptr [_fs_touch_count]
        ret

FUNC fs_init_malloc
        mov dword ptr [_fs_gmalloc], OFFSET _fs_malloc_impl
        ret

FUNC fs_double_ecx
        lea eax, [ecx+ecx]
        ret

FUNC fs_landing
        mov [_fs_landing_eax], eax
        push 0
        call [__imp__ExitThread@4]

        .data
        .p2align 2
        .globl _fs_touch_count
_fs_touch_count:        .long 0
        .globl _fs_landing_eax
_fs_landing_eax:        .long 0
        .globl _fs_gmalloc
_fs_gmalloc:            .long 0
_fs_malloc_impl:        .long 1000
_fs_security_cookie:    .long 0x2B992DDF
_fs_lock_slot:          .long 100
        .globl _fs_table_data
_fs_table_data:         .long 10, 20, 30, 40, 50, 60, 70, 80
