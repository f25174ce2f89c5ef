/* The stand-in engine's code and globals at the bytes the engine address
   table looks for. Every pattern comes from the generated PATTERN_<key>
   macros; what the wildcards hold is decided here. Functions the stand-in
   does not model jump to standin_unimplemented (returns 0, no stack
   arguments popped). */
#include "standin_patterns.inc"
#include "standin_asm.inc"

/* ------------------------------------------------------------- globals */

ENGINE_GLOBAL unreal_fname_names, _standin_GNames, 12
ENGINE_GLOBAL unreal_gcmdline, _standin_GCmdLine, 8192
ENGINE_GLOBAL unreal_gengine, _standin_GEngine, 4
ENGINE_GLOBAL unreal_gengineversion, _standin_GEngineVersion, 4
ENGINE_GLOBAL unreal_gengineminnetversion, _standin_GEngineMinNetVersion, 4
ENGINE_GLOBAL unreal_gworld, _standin_GWorld, 4
ENGINE_GLOBAL unreal_giseditor, _standin_GIsEditor, 4
ENGINE_GLOBAL unreal_guseseekfreepackagemap, _standin_GUseSeekFreePackageMap, 4
ENGINE_GLOBAL unreal_gpackagefilecache, _standin_GPackageFileCache, 4
ENGINE_GLOBAL unreal_uobject_gobjobjects, _standin_GObjObjects, 12
ENGINE_GLOBAL unreal_upackage_netobjectnotifies, _standin_NetObjectNotifies, 12
ENGINE_GLOBAL unreal_gpreloginconnection, _standin_GPreLoginConnection, 4

        .bss
        .p2align 2
        .globl _standin_GMalloc
_standin_GMalloc:
        .space 4

/* Virtual tables: slot 72 is ProcessEvent for every object. */
ENGINE_VTABLE _standin_UObject_VTable
ENGINE_VTABLE _standin_APlayerReplicationInfo_VTable, vantor_vtbl_aplayerreplicationinfo
ENGINE_VTABLE _standin_AR_PlayerReplicationInfo_VTable, vantor_vtbl_ar_playerreplicationinfo
ENGINE_VTABLE _standin_UOnlineSubsystemPyxtar_VTable, vantor_vtbl_uonlinesubsystempyxtar
ENGINE_VTABLE _standin_UR_MechSetup_VTable, vantor_vtbl_ur_mechsetup

        .text

/* --------------------------------------------------- functions that run */

/* GuardedMain(command line, instance, previous instance, show command), cdecl.
   Installs an exception registration record as the engine's prologue does,
   hands the four arguments to the C++ body and unlinks the record. */
        .p2align 4, 0xCC
        .globl _standin_GuardedMain
_standin_GuardedMain:
        .byte 0x6A,0xFF,0x68                  /* push -1; push handler */
        .long _standin_seh_continue_search
        .byte 0x64,0xA1,0x00,0x00,0x00,0x00   /* mov eax, fs:[0] */
        .byte 0x50,0x83,0xEC,0x18             /* push eax; sub esp, 0x18 */
        .byte 0x53,0x56,0x57,0xA1             /* push ebx/esi/edi; mov eax, [cookie] */
        .long _standin_security_cookie
        .byte 0x33,0xC4,0x50                  /* xor eax, esp; push eax */
        .byte 0x8D,0x44,0x24,0x28             /* lea eax, [esp+0x28]: the record */
        .byte 0x64,0xA3,0x00,0x00,0x00,0x00   /* mov fs:[0], eax */
        .byte 0xE8                            /* call the engine's pre-start hook */
        .long _standin_nop - . - 4
        .byte 0x8D,0x44,0x24,0x38             /* lea eax, [esp+0x38]: the arguments */
        push %eax
        call _standin_guarded_main_body
        add $4, %esp
        UNLINK_EXCEPTION_RECORD 0x28
        add $4, %esp
        pop %edi
        pop %esi
        pop %ebx
        add $0x24, %esp
        ret

/* UObject::ProcessEvent(function, parameters, result), this-call. */
        .p2align 4, 0xCC
        .globl _standin_ProcessEvent
_standin_ProcessEvent:
TARGET unreal_uobject_processevent
        PATTERN_unreal_uobject_processevent _standin_seh_continue_search, _standin_security_cookie
        pushl 0x10(%ebp)
        pushl 0x0C(%ebp)
        pushl 0x08(%ebp)
        push %ecx
        call _standin_process_event_body
        add $16, %esp
        pop %ebx
        mov %ebp, %esp
        pop %ebp
        ret $12

/* UObject::ProcessInternal(stack, result), this-call. The prologue reads
   the frame's Node, its FunctionFlags and virtual slot 75, as the engine's
   does, so the frame and the object must be real. */
        .p2align 4, 0xCC
        .globl _standin_ProcessInternal
_standin_ProcessInternal:
TARGET unreal_uobject_processinternal
        PATTERN_unreal_uobject_processinternal _standin_seh_continue_search, _standin_security_cookie, \
            0x44, 0x24, 0x58, _standin_security_cookie, 0x44, 0x24, 0x70, \
            0xB4, 0x24, 0x80, 0x00, 0x00, 0x00, 0x9C, 0x24, 0x84, 0x00, 0x00, 0x00
        /* esi = stack, ebx = result, edi = this; drop the three pushes */
        add $12, %esp
        push %ebx
        push %esi
        push %edi
        call _standin_process_internal_body
        add $12, %esp
        UNLINK_EXCEPTION_RECORD 0x70
        add $4, %esp
        pop %edi
        pop %esi
        pop %ebp
        pop %ebx
        add $0x68, %esp
        ret $8

/* appMalloc, appRealloc, appFree: one pattern, matches 0, 1 and 2. */
ALLOCATOR _standin_appMalloc, unreal_appmalloc, _standin_malloc_body
ALLOCATOR _standin_appRealloc, unreal_apprealloc, _standin_realloc_body
ALLOCATOR _standin_appFree, unreal_appfree, _standin_free_body

ENGINE_FUNCTION unreal_uobject_addtoroot, _standin_add_to_root_body, _standin_AddToRoot
ENGINE_FUNCTION unreal_ugameengine_init, _standin_game_engine_init_body, _standin_UGameEngine_Init
ENGINE_FUNCTION unreal_uwindowsclient_staticwndproc, _standin_static_wnd_proc_body@16, _standin_StaticWndProc

/* ------------------------------------------- functions found by offset */

OFFSET_FUNCTION unreal_control_sendchallenge, 114
        PATTERN_unreal_control_sendchallenge
/* The login send and the challenge response: net/net_code.S. */

/* ------------------------------------------------- the other functions */

/* GetScriptPackageNames comes first: GetNonNativeStartupPackageNames is
   the second match of the same pattern. */
ENGINE_FUNCTION app_getscriptpackagenames, _standin_get_script_package_names_body, _standin_GetScriptPackageNames
ENGINE_FUNCTION app_getnonnativestartuppackagenames, _standin_unimplemented
ENGINE_FUNCTION unreal_appinit, _standin_unimplemented
ENGINE_FUNCTION unreal_structproperty_copycompletevalue, _standin_unimplemented
ENGINE_FUNCTION unreal_fmappackagefilecache_getpackagefilelist, _standin_unimplemented
ENGINE_FUNCTION unreal_fname_init, _standin_unimplemented
ENGINE_FUNCTION unreal_gettypehash_fstring, _standin_unimplemented
ENGINE_FUNCTION unreal_furl_furl_ctor3, _standin_unimplemented
ENGINE_FUNCTION unreal_uobject_callfunction, _standin_unimplemented
ENGINE_FUNCTION unreal_uobject_savepackage, _standin_unimplemented
ENGINE_FUNCTION unreal_uobject_createpackage, _standin_unimplemented
ENGINE_FUNCTION unreal_uobject_getoutermost, _standin_unimplemented
ENGINE_FUNCTION unreal_uobject_staticconstructobject, _standin_static_construct_object_body, _standin_StaticConstructObject
ENGINE_FUNCTION unreal_gfxobject_attachmovie, _standin_unimplemented
ENGINE_FUNCTION unreal_tarray_useqact_latent_additem, _standin_unimplemented
ENGINE_FUNCTION unreal_upackagemap_addnetpackages, _standin_unimplemented
ENGINE_FUNCTION unreal_unetconnection_cleanup, _standin_unimplemented
ENGINE_FUNCTION unreal_ugameengine_constructnetdriver, _standin_unimplemented
ENGINE_FUNCTION unreal_ugameengine_spawnserveractors, _standin_unimplemented
ENGINE_FUNCTION unreal_unetdriver_initlisten, _standin_unimplemented
ENGINE_FUNCTION unreal_utcpnetdriver_initlisten, _standin_unimplemented
ENGINE_FUNCTION unreal_uworld_getgameinfo, _standin_unimplemented
ENGINE_FUNCTION unreal_uworld_getworldinfo, _standin_unimplemented
ENGINE_FUNCTION unreal_uworld_setgameinfo, _standin_unimplemented
ENGINE_FUNCTION unreal_uworld_beginplay, _standin_unimplemented
ENGINE_FUNCTION unreal_umaterialinstanceconstant_setscalarparametervalue, _standin_unimplemented
ENGINE_FUNCTION unreal_umaterialinstanceconstant_settextureparametervalue, _standin_unimplemented
ENGINE_FUNCTION unreal_umaterialinstanceconstant_setvectorparametervalue, _standin_unimplemented
ENGINE_FUNCTION unreal_ugameviewportclient_setshowflags, _standin_unimplemented
ENGINE_FUNCTION vantor_uonlinesubsystempyxtar_unlockachievementobject, _standin_unimplemented
ENGINE_FUNCTION vantor_uonlineunlockedachievementcollection_isunlocked, _standin_unimplemented
ENGINE_FUNCTION vantor_uonlineunlockedachievementcollection_getunlockedachievement, _standin_unimplemented
ENGINE_FUNCTION vantor_ar_deathmatch_writeplayeronlinestats, _standin_unimplemented
ENGINE_FUNCTION vantor_ar_deathmatch_writeonlinestats, _standin_unimplemented
ENGINE_FUNCTION vantor_rdeathmatch_onreadonlinestatscomplete, _standin_unimplemented
ENGINE_FUNCTION vantor_rgamepoints_scorepoints, _standin_unimplemented
ENGINE_FUNCTION vantor_rdeathmatch_rateplayerstart, _standin_unimplemented
ENGINE_FUNCTION vantor_rdeathmatch_isplayerstartenabled, _standin_unimplemented
ENGINE_FUNCTION vantor_rdeathmatch_chooseplayerstart, _standin_unimplemented
ENGINE_FUNCTION vantor_upartybeaconhost_addpartyreservationentry, _standin_unimplemented
ENGINE_FUNCTION vantor_upartybeaconhostpyxtar_handleplayerlogout, _standin_unimplemented
ENGINE_FUNCTION vantor_upartybeaconhostpyxtar_newplayeradded, _standin_unimplemented
ENGINE_FUNCTION vantor_upartybeaconhostpyxtar_getteamassignment, _standin_unimplemented
ENGINE_FUNCTION vantor_upartybeaconhostpyxtar_rebalanceteamassignment, _standin_unimplemented
ENGINE_FUNCTION vantor_uonlinesubsystempyxtar_isserverlistingcreated, _standin_unimplemented
ENGINE_FUNCTION vantor_uonlinesubsystempyxtar_updateserverpilotlevel, _standin_unimplemented
ENGINE_FUNCTION vantor_urgfxvisornative_setindicatoractivetest, _standin_unimplemented
ENGINE_FUNCTION vantor_urgfxvisornative_updateactorradarindicator, _standin_unimplemented
ENGINE_FUNCTION vantor_urgfxvisornative_displaypawnindicator, _standin_unimplemented
ENGINE_FUNCTION vantor_urmechsetup_isitemindexvalid, _standin_is_item_index_valid_body, _standin_IsItemIndexValid
ENGINE_FUNCTION vantor_fracturelog_insert, _standin_unimplemented
ENGINE_FUNCTION vantor_fracturelog_jumpto, _standin_unimplemented

/* ------------------------------ code that names the globals, never run */

        .p2align 4, 0xCC
_standin_global_references:
        PATTERN_unreal_fname_names 0x10, _standin_GNames+4, 0x08, _standin_GNames
        PATTERN_unreal_gcmdline _standin_GCmdLine
        PATTERN_unreal_gengine _standin_GEngine
        PATTERN_unreal_gengineversion _standin_GEngineVersion
        .byte 0x10
        PATTERN_unreal_gengineminnetversion _standin_GEngineMinNetVersion
        PATTERN_unreal_gworld _standin_GWorld
        PATTERN_unreal_giseditor _standin_GIsEditor
        PATTERN_unreal_guseseekfreepackagemap _standin_GUseSeekFreePackageMap
        PATTERN_unreal_gpackagefilecache _standin_GPackageFileCache
        PATTERN_unreal_uobject_gobjobjects _standin_GObjObjects
        PATTERN_unreal_upackage_netobjectnotifies _standin_NetObjectNotifies
        PATTERN_unreal_gpreloginconnection _standin_GPreLoginConnection
        PATTERN_vantor_vtbl_aplayerreplicationinfo _standin_APlayerReplicationInfo_VTable
        PATTERN_vantor_vtbl_ar_playerreplicationinfo _standin_AR_PlayerReplicationInfo_VTable
        PATTERN_vantor_vtbl_ur_mechsetup _standin_UR_MechSetup_VTable
        ret

/* Four constructors set a virtual table with the same code; the online
   subsystem's is the fourth (match index 3). */
VTABLE_CONSTRUCTOR _standin_UObject_VTable
VTABLE_CONSTRUCTOR _standin_APlayerReplicationInfo_VTable
VTABLE_CONSTRUCTOR _standin_AR_PlayerReplicationInfo_VTable
VTABLE_CONSTRUCTOR _standin_UOnlineSubsystemPyxtar_VTable

/* ------------------------------------------------------------- helpers */

        .p2align 4, 0xCC
        .globl _standin_unimplemented
_standin_unimplemented:
        xor %eax, %eax
_standin_nop:
        ret

/* The exception handler of the engine's frames: never handles anything. */
        .p2align 4, 0xCC
_standin_seh_continue_search:
        mov $1, %eax
        ret

        .data
        .p2align 2
_standin_security_cookie:
        .long 0xBB40E64E
_standin_unimplemented_pointer:
        .long _standin_unimplemented
