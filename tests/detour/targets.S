// Functions for the detour tests, in assembly so their bytes and calling
// conventions are exact. Each counts its calls in dt_calls.
        .intel_syntax noprefix
        .text

#include "support/asm_func.inc"

// int __cdecl (int a, int b, int c): a + b + c
FUNC dt_cdecl_sum
        push ebp
        mov ebp, esp
        inc dword ptr [_dt_calls]
        mov eax, [ebp+8]
        add eax, [ebp+12]
        add eax, [ebp+16]
        pop ebp
        ret

// int __stdcall (int a, int b): a - b
FUNC dt_stdcall_diff
        push ebp
        mov ebp, esp
        inc dword ptr [_dt_calls]
        mov eax, [ebp+8]
        sub eax, [ebp+12]
        pop ebp
        ret 8

// int __thiscall (const int* self, int k): *self * k
FUNC dt_thiscall_scale
        push ebp
        mov ebp, esp
        inc dword ptr [_dt_calls]
        mov eax, [ecx]
        imul eax, [ebp+8]
        pop ebp
        ret 4

// int __cdecl (): 0, in fewer bytes than the jump needs.
FUNC dt_too_short
        xor eax, eax
        ret

// The stack pointer as it was at the call of this function.
FUNC dt_stack_at_call
        lea eax, [esp+4]
        ret

// int dt_misaligned_call(fn, self, argc, argv, popped): calls fn with argv's
// argc values as its stack arguments (argv[0] nearest) and ecx = self, with
// the stack pointer 8 bytes off a 16-byte boundary at the call, as engine
// code may leave it. *popped receives the bytes fn took off the stack.
FUNC dt_misaligned_call
        push ebp
        mov ebp, esp
        push esi
        push edi
        mov eax, [ebp+16]
        lea edx, [eax*4]
        mov edi, esp
        sub edi, edx
        sub edi, 32
        and edi, -16
        add edi, 8
        mov esp, edi
        mov esi, [ebp+20]
        xor ecx, ecx
1:      cmp ecx, eax
        jge 2f
        mov edx, [esi+ecx*4]
        mov [edi+ecx*4], edx
        inc ecx
        jmp 1b
2:      mov ecx, [ebp+12]
        call dword ptr [ebp+8]
        mov ecx, esp
        sub ecx, edi
        mov edx, [ebp+24]
        mov [edx], ecx
        lea esp, [ebp-8]
        pop edi
        pop esi
        pop ebp
        ret

        .data
        .globl _dt_calls
_dt_calls:
        .long 0
