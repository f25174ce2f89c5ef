/* The engine's matinee termination and switch parser at the bytes the
   engine address table looks for; their bodies are in coop_functions.cpp. */
#include "standin_patterns.inc"
#include "standin_asm.inc"

        .text

/* USeqAct_Interp::TermInterp(), this-call on the matinee action. */
ENGINE_FUNCTION unreal_useqact_interp_terminterp, _standin_term_interp_body, _standin_TermInterp

/* ParseParam(stream, switch, allow quoted), cdecl. */
ENGINE_FUNCTION unreal_parseparam, _standin_parse_param_body, _standin_ParseParam
