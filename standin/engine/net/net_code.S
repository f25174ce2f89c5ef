/* The engine's travel and login functions at the bytes the engine address
   table looks for; their bodies are in net.cpp. */
#include "standin_patterns.inc"
#include "standin_asm.inc"

        .text

/* UGameEngine::Browse(FURL by value, FString* error), this-call: the body
   gets the engine, the URL's address on the stack and the error pointer. */
        .p2align 4, 0xCC
        .globl _standin_Browse
_standin_Browse:
TARGET unreal_ugameengine_browse
        PATTERN_unreal_ugameengine_browse
        mov %esp, %edx
        pushl 0x48(%edx)
        lea 4(%edx), %eax
        push %eax
        push %ecx
        call _standin_browse_body
        add $12, %esp
        ret $0x48

/* UNetConnection::Close(), this-call. */
        .p2align 4, 0xCC
        .globl _standin_UNetConnection_Close
_standin_UNetConnection_Close:
TARGET unreal_unetconnection_close
        PATTERN_unreal_unetconnection_close
        push %ecx
        call _standin_close_body
        add $4, %esp
        ret

/* Two plain functions found by a pattern inside them: the entry jumps to
   the body, the pattern's bytes after it never run. */
.macro NET_OFFSET_FUNCTION name, key, distance, body
        .p2align 4, 0xCC
        .globl \name
\name:
TARGET \key
        .byte 0x55,0x8B,0xEC,0x5D             /* push ebp; mov ebp, esp; pop ebp */
        JMP32 \body
        .fill \distance - 9, 1, 0xCC
.endm

/* SendLogin(connection, response, URL, player id), cdecl. */
NET_OFFSET_FUNCTION _standin_SendLogin, unreal_control_sendlogin, 123, _standin_send_login_body
        PATTERN_unreal_control_sendlogin _standin_net_send_slot

/* appGetOnlineChallengeResponse(connection), cdecl. */
NET_OFFSET_FUNCTION _standin_GetOnlineChallengeResponse, unreal_appgetonlinechallengeresponse, 81, _standin_challenge_response_body
        PATTERN_unreal_appgetonlinechallengeresponse

        .data
        .p2align 2
_standin_net_send_slot:
        .long _standin_send_login_body
