# Checks that every test of a build folder that runs under Wine waits for
# Wine's session (the fixture "wine_session", tests/CMakeLists.txt): a test
# program (run through scripts/wine.sh, or wine itself) or a road
# (scripts/roads.sh). One
# without it fails only when ctest starts right after Wine's server exited.
#   cmake -DBUILD_DIR=<build folder> -P check_wine_session.cmake
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} --show-only=json-v1
  RESULT_VARIABLE code OUTPUT_VARIABLE json ERROR_VARIABLE error)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${error}")
endif()

string(JSON count LENGTH "${json}" tests)
set(checked 0)
set(missing "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  string(JSON command ERROR_VARIABLE no_command GET "${json}" tests ${i} command)
  if(no_command OR NOT command MATCHES "/wine\"|scripts/(wine|roads)\\.sh")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  set(required "")
  string(JSON properties ERROR_VARIABLE no_properties GET "${json}" tests ${i} properties)
  if(NOT no_properties)
    string(JSON properties_count LENGTH "${properties}")
    math(EXPR properties_last "${properties_count} - 1")
    foreach(j RANGE ${properties_last})
      string(JSON property GET "${properties}" ${j} name)
      if(property STREQUAL "FIXTURES_REQUIRED")
        string(JSON required GET "${properties}" ${j} value)
      endif()
    endforeach()
  endif()
  if(NOT required MATCHES "\"wine_session\"")
    list(APPEND missing ${name})
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no test of ${BUILD_DIR} runs under Wine: the check looks for the wrong command")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "these tests run under Wine without the fixture wine_session: ${missing}")
endif()
message(STATUS "all ${checked} tests that run under Wine wait for its session")
