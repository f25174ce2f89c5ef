// uint32_t __cdecl CallCountingPops(const void* function, const uint32_t* arguments,
//                                   uint32_t count, int32_t* popped)
// Pushes `count` 32-bit arguments as a stdcall caller does, calls `function`
// and stores how many argument bytes it removed from the stack, then
// restores the stack whatever the function did. Returns what it returned.
    .text
    .globl _CallCountingPops
_CallCountingPops:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi         // arguments
    movl 16(%ebp), %ecx         // count
    movl %esp, %edi             // the stack before the arguments
1:  testl %ecx, %ecx            // last argument first
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  call *8(%ebp)
    movl 16(%ebp), %edx
    shll $2, %edx               // bytes pushed
    movl %edi, %ecx
    subl %esp, %ecx             // bytes left behind
    subl %ecx, %edx
    movl 20(%ebp), %ecx
    movl %edx, (%ecx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
