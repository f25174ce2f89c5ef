# Links read a program's object files from a response file. The platform's
# own rules for this compiler first copy them into an archive (objects.a) and
# link that whole, a way around compilers that read no response file; with
# the product's objects in every test program, that copied them once more per
# program, most of a gigabyte in all. What is linked stays the same: every
# object, as before.
foreach(lang C CXX)
  if(NOT CMAKE_${lang}_USE_RESPONSE_FILE_FOR_OBJECTS OR NOT CMAKE_${lang}_RESPONSE_FILE_LINK_FLAG STREQUAL "@")
    continue()
  endif()
  foreach(rule CREATE_SHARED_MODULE CREATE_SHARED_LIBRARY LINK_EXECUTABLE)
    list(FILTER CMAKE_${lang}_${rule} EXCLUDE REGEX "^<CMAKE_(COMMAND|AR)> .*objects\\.a")
    string(REPLACE "-Wl,--whole-archive <OBJECT_DIR>/objects.a -Wl,--no-whole-archive" "<OBJECTS>"
      CMAKE_${lang}_${rule} "${CMAKE_${lang}_${rule}}")
  endforeach()
endforeach()
