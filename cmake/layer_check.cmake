# Proves that the layers refuse an include in the wrong direction: each probe
# is one include, compiled with the include set that one layer hands to its
# own sources and to the layers above it. The same file must build where the
# header belongs and stop at that include where it does not. Built by ctest
# only, one after the other, in this build folder; a probe waits for no
# layer's objects, only for the generated headers.
set(layer_probes ${CMAKE_CURRENT_LIST_DIR}/layer_probes)

function(tarnivelle_layer_probe name source layer)
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${layer_probes}/${source})
  foreach(requirement INCLUDE_DIRECTORIES COMPILE_DEFINITIONS)
    set_property(TARGET ${name} PROPERTY ${requirement}
      $<TARGET_PROPERTY:tarnivelle_${layer}_objects,INTERFACE_${requirement}>)
  endforeach()
  add_dependencies(${name} tarnivelle_pointer_keys)
endfunction()

tarnivelle_layer_probe(layer_probe_managers_in_managers managers_header.cpp managers)
tarnivelle_layer_probe(layer_probe_managers_in_sdk managers_header.cpp sdk)
tarnivelle_layer_probe(layer_probe_intercept_in_intercept intercept_header.cpp intercept)
tarnivelle_layer_probe(layer_probe_intercept_in_modules intercept_header.cpp modules)

add_test(NAME layer_boundaries
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
    "-DMUST_BUILD=layer_probe_managers_in_managers|layer_probe_intercept_in_intercept"
    "-DMUST_NOT_FIND=layer_probe_managers_in_sdk=core/ptrmgr/ptrmgr.h|layer_probe_intercept_in_modules=intercept/detours.h"
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set_tests_properties(layer_boundaries PROPERTIES TIMEOUT 300)
