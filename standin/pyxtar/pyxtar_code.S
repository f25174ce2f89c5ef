/* The service library's token string and service-address function at the
   bytes the engine address table looks for. */
#include "standin_patterns.inc"
#include "standin_asm.inc"

ENGINE_GLOBAL vantor_pyxtar_api_token, _standin_pyxtar_token, 24

        .text
ENGINE_FUNCTION vantor_pyxtar_api_pyxtarcorebase_getpyxtaruri, _standin_pyxtar_get_uri_body, _standin_pyxtar_GetPyxtarUri

/* Code that hands the token string to a call; never run. */
        .p2align 4, 0xCC
_standin_pyxtar_token_reference:
        PATTERN_vantor_pyxtar_api_token _standin_pyxtar_token
        .long _standin_pyxtar_nop - . - 4
_standin_pyxtar_nop:
        ret
