// The function the benchmark calls: 2x + 1 behind a frame-pointer prologue,
// the most common start the interception moves.
        .intel_syntax noprefix
        .text
        .p2align 4, 0xCC
        .globl _bench_target
_bench_target:
        .byte 0x55, 0x8B, 0xEC                  // push ebp / mov ebp, esp
        .byte 0x8B, 0x45, 0x08                  // mov eax, [ebp+8]
        lea eax, [eax+eax+1]
        pop ebp
        ret
