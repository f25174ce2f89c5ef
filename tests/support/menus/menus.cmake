# A module test against the stand-in's menus: the shared menu fixtures, the
# interception fixture and the stand-in engine, in a folder of its own (no
# version.dll of ours beside it for the system to load).
function(tarnivelle_add_menu_test name)
  tarnivelle_add_test(${name} ${ARGN}
    ${PROJECT_SOURCE_DIR}/tests/support/menus/menu_fixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/hookmgr/hook_fixture.cpp
    ${PROJECT_SOURCE_DIR}/tests/sdk/engine_fixture.cpp)
  target_link_libraries(${name} PRIVATE standin_engine)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${name})
endfunction()
