# The engine address keys (tarnivelle_pointer_keys.h), generated from the
# engine address table at build time and again whenever the table changes.
set(TARNIVELLE_POINTER_KEYS ${TARNIVELLE_GENERATED_DIR}/tarnivelle_pointer_keys.h)
add_custom_command(
  OUTPUT ${TARNIVELLE_POINTER_KEYS}
  COMMAND ${CMAKE_COMMAND} -DTABLE=${PROJECT_SOURCE_DIR}/src/core/ptrmgr/pointer_table.inc
          -DOUTPUT=${TARNIVELLE_POINTER_KEYS}
          -P ${PROJECT_SOURCE_DIR}/cmake/generate_pointer_keys.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/src/core/ptrmgr/pointer_table.inc ${PROJECT_SOURCE_DIR}/cmake/generate_pointer_keys.cmake
  COMMENT "Generating the engine address keys from the engine address table")
add_custom_target(tarnivelle_pointer_keys DEPENDS ${TARNIVELLE_POINTER_KEYS})
