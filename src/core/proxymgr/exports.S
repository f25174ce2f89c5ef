// The seventeen exports of version.dll. Each is a bare indirect jump through
// its slot of the forwarding table: no prologue, so the caller's arguments,
// stack and return address reach the system's function untouched and it
// returns straight to the caller.

    .text
    .macro forward name, slot
    .p2align 4
    .globl _\name
_\name:
    jmp *(_tarnivelle_forward_table + 4 * \slot)
    .endm

    forward GetFileVersionInfoA, 0
    forward GetFileVersionInfoByHandle, 1
    forward GetFileVersionInfoExA, 2
    forward GetFileVersionInfoExW, 3
    forward GetFileVersionInfoSizeA, 4
    forward GetFileVersionInfoSizeExA, 5
    forward GetFileVersionInfoSizeExW, 6
    forward GetFileVersionInfoSizeW, 7
    forward GetFileVersionInfoW, 8
    forward VerFindFileA, 9
    forward VerFindFileW, 10
    forward VerInstallFileA, 11
    forward VerInstallFileW, 12
    forward VerLanguageNameA, 13
    forward VerLanguageNameW, 14
    forward VerQueryValueA, 15
    forward VerQueryValueW, 16
