# Builds the layer probes of one build folder (see layer_check.cmake).
#   BUILD_DIR      the build folder
#   MUST_BUILD     probes that must compile, separated by "|"
#   MUST_NOT_FIND  "<probe>=<header>" pairs, separated by "|": the probe must
#                  fail because its layer cannot find the header
function(build_probe probe result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
    RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" must_build "${MUST_BUILD}")
string(REPLACE "|" ";" must_not_find "${MUST_NOT_FIND}")
foreach(probe IN LISTS must_build)
  build_probe(${probe} code text)
  if(code EQUAL 0)
    message(STATUS "${probe}: builds")
  else()
    message(SEND_ERROR "${probe} should build:\n${text}")
  endif()
endforeach()
foreach(pair IN LISTS must_not_find)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 probe)
  list(GET pair 1 header)
  build_probe(${probe} code text)
  string(FIND "${text}" "${header}: No such file or directory" at)
  if(NOT code EQUAL 0 AND at GREATER -1)
    message(STATUS "${probe}: cannot include ${header}")
  else()
    message(SEND_ERROR "${probe} should stop at its include of ${header}:\n${text}")
  endif()
endforeach()
