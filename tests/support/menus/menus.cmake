# A module test against the stand-in's menus: the shared menu fixtures, the
# interception fixture and the stand-in engine (tarnivelle_test_host), in a
# folder of its own (no version.dll of ours beside it for the system to load).
function(tarnivelle_add_menu_test name)
  tarnivelle_add_test(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tarnivelle_test_host)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${name})
endfunction()
