// The forwarding table of the version.dll exports, and one resolver stub
// per export for the slots that are empty.
//
// An empty slot never holds null: it holds its resolver stub, which asks
// tarnivelle_resolve_export for the real function (loading the system
// library on first use) and then jumps there with the caller's stack and
// registers exactly as they arrived. So a call before start-up, after the
// release, or of a name the system library lacks still behaves.

    .section .data
    .p2align 2
    .globl _tarnivelle_forward_table
_tarnivelle_forward_table:
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
    .long resolve_\i
    .endr

    .section .rdata,"dr"
    .p2align 2
    .globl _tarnivelle_resolver_stubs
_tarnivelle_resolver_stubs:
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
    .long resolve_\i
    .endr

    .text
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
    .p2align 4
resolve_\i:
    pushl $\i
    jmp resolve_common
    .endr

    .p2align 4
resolve_common:
    // [esp] = export index, [esp+4] = the caller's return address.
    pushl %eax
    pushl %ecx
    pushl %edx
    pushl 12(%esp)
    call _tarnivelle_resolve_export     // cdecl, returns the function to run
    addl $4, %esp
    movl %eax, 12(%esp)                 // the index slot becomes the target
    popl %edx
    popl %ecx
    popl %eax
    ret                                 // into the target, stack untouched

// Stand-ins for functions the system library does not export: they fail
// the call the way the function itself reports failure, removing exactly
// the stdcall argument bytes of that function.
    .macro missing i, bytes
    .p2align 4
missing_\i:
    pushl $\i
    call _tarnivelle_export_missing     // cdecl, returns the failure value
    addl $4, %esp
    ret $\bytes
    .endm

    missing 0, 16       // GetFileVersionInfoA
    missing 1, 16       // GetFileVersionInfoByHandle
    missing 2, 20       // GetFileVersionInfoExA
    missing 3, 20       // GetFileVersionInfoExW
    missing 4, 8        // GetFileVersionInfoSizeA
    missing 5, 12       // GetFileVersionInfoSizeExA
    missing 6, 12       // GetFileVersionInfoSizeExW
    missing 7, 8        // GetFileVersionInfoSizeW
    missing 8, 16       // GetFileVersionInfoW
    missing 9, 32       // VerFindFileA
    missing 10, 32      // VerFindFileW
    missing 11, 32      // VerInstallFileA
    missing 12, 32      // VerInstallFileW
    missing 13, 12      // VerLanguageNameA
    missing 14, 12      // VerLanguageNameW
    missing 15, 16      // VerQueryValueA
    missing 16, 16      // VerQueryValueW

    .section .rdata,"dr"
    .p2align 2
    .globl _tarnivelle_missing_stubs
_tarnivelle_missing_stubs:
    .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
    .long missing_\i
    .endr
