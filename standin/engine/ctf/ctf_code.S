/* The visor's native DisplayObjectiveIndicator at the bytes the engine
   address table looks for; its body is in ctf_level.cpp. */
#include "standin_patterns.inc"
#include "standin_asm.inc"

        .text

/* UR_GfxVisorNative::DisplayObjectiveIndicator, this-call with twelve
   arguments on the stack, 56 bytes in all: a vector by value (12), five
   string pointers (20), a float, an int, a byte in its own slot, two
   floats (20) and a string pointer (4). The callee pops them, so a caller
   that pushed another size leaves with its stack moved. The body gets the
   visor and the address of the first argument. */
        .p2align 4, 0xCC
        .globl _standin_DisplayObjectiveIndicator
_standin_DisplayObjectiveIndicator:
TARGET vantor_urgfxvisornative_displayobjectiveindicator
        PATTERN_vantor_urgfxvisornative_displayobjectiveindicator
        lea 4(%esp), %eax
        push %eax
        push %ecx
        call _standin_display_objective_indicator_body
        add $8, %esp
        ret $56
