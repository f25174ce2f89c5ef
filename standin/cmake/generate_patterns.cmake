# Generates the stand-in's pattern bytes from the engine address table, so the
# stand-in cannot drift from the product's patterns.
#
#   cmake -DTABLE=pointer_table.inc -DASM_OUT=patterns.inc
#         -DPROCESS_TARGETS_OUT=process_targets.inc -DMODULE_TARGETS_OUT=module_targets.inc -P ...
#
# ASM_OUT holds one GNU assembler macro per row, PATTERN_<key with "." as "_">,
# that emits the row's bytes. Each run of four "??" bytes takes one 32-bit
# argument; every other "??" byte takes a byte argument of its own, so the
# hand-written code decides what the wildcards hold.
# The target files list the rows searched in the game's executable and those
# searched in other modules, each as STANDIN_TARGET(key, modules, symbol): the
# symbol the stand-in defines where the row must resolve.
file(STRINGS "${TABLE}" rows REGEX "^TARNIVELLE_POINTER\\(")
# The table by its file name only: a full path would differ between two
# clones of the repository, and the compiler cache would have to preprocess
# every file that includes these again to find its object.
get_filename_component(table_name "${TABLE}" NAME)
set(asm "/* Generated from the engine address table (${table_name}); do not edit. */\n")
set(process_targets "// Generated from the engine address table (${table_name}); do not edit.\n")
set(module_targets "${process_targets}")
set(count 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^TARNIVELLE_POINTER\\(\"([^\"]+)\", \"([^\"]+)\", \"([^\"]+)\", (-?[0-9]+), (-?[0-9]+), ([01])\\)$")
    message(FATAL_ERROR "unreadable table row: ${row}")
  endif()
  set(key "${CMAKE_MATCH_1}")
  set(modules "${CMAKE_MATCH_2}")
  set(pattern "${CMAKE_MATCH_3}")
  string(REPLACE "." "_" name "${key}")
  string(LENGTH "${pattern}" length)
  math(EXPR bytes "${length} / 2")

  # Split into runs of fixed bytes and of wildcards.
  set(body "")
  set(params "")
  set(fixed "")
  set(wild 0)
  set(arg 0)
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE 0 ${bytes})
    set(pair "")
    if(i LESS bytes)
      math(EXPR at "${i} * 2")
      string(SUBSTRING "${pattern}" ${at} 2 pair)
    endif()
    if(NOT pair STREQUAL "??" AND wild GREATER 0)
      if(wild EQUAL 4)
        string(APPEND body "  .long \\w${arg}\n")
        list(APPEND params "w${arg}")
        math(EXPR arg "${arg} + 1")
      else()
        foreach(k RANGE 1 ${wild})
          string(APPEND body "  .byte \\w${arg}\n")
          list(APPEND params "w${arg}")
          math(EXPR arg "${arg} + 1")
        endforeach()
      endif()
      set(wild 0)
    endif()
    if(pair STREQUAL "??" OR pair STREQUAL "")
      if(NOT fixed STREQUAL "")
        string(APPEND body "  .byte ${fixed}\n")
        set(fixed "")
      endif()
      if(pair STREQUAL "??")
        math(EXPR wild "${wild} + 1")
      endif()
    else()
      if(fixed STREQUAL "")
        set(fixed "0x${pair}")
      else()
        string(APPEND fixed ",0x${pair}")
      endif()
    endif()
  endforeach()
  string(REPLACE ";" ", " params "${params}")
  string(APPEND asm "\n/* ${key} */\n.macro PATTERN_${name} ${params}\n${body}.endm\n")
  set(target "STANDIN_TARGET(\"${key}\", \"${modules}\", standin_target_${name})\n")
  string(TOLOWER "${modules}" lower_modules)
  if(lower_modules MATCHES "^\\$process")
    string(APPEND process_targets "${target}")
  else()
    string(APPEND module_targets "${target}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no rows in ${TABLE}")
endif()
file(WRITE "${ASM_OUT}" "${asm}")
file(WRITE "${PROCESS_TARGETS_OUT}" "${process_targets}")
file(WRITE "${MODULE_TARGETS_OUT}" "${module_targets}")
