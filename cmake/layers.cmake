# The product's layers, each an object library that sees only the headers of
# its own layer and of the layers it may use:
#
#   intercept <- base <- sdk <- managers <- modules <- main
#
# Includes are written from src/ or the project root ("core/hookmgr/hookmgr.h",
# "sdk/engine/object.h"), so a single include root could refuse none of them.
# Each layer gets an include tree of its own in the build folder instead:
# symbolic links to exactly the folders and files it exports (for example
# include/base/core/logmgr/log.h -> src/core/logmgr/log.h), made at configure
# time on the Linux host that runs the cross compiler. A layer adds its own
# tree and, through the layers it links, theirs; an include in the wrong
# direction finds no such file. A file added to a linked folder joins at once.
#
# Link a layer through tarnivelle_<layer>: its object files and those of every
# layer below it, with the usage requirements of the layers it exports. Only
# the base (its engine detour) uses the interception layer, privately, so no
# layer above it can include "intercept/...".

set(TARNIVELLE_LAYER_TREES ${CMAKE_BINARY_DIR}/include)
set(tarnivelle_src ${PROJECT_SOURCE_DIR}/src)

# tarnivelle_layer_tree(<layer> <path in the tree> <what it links to> ...)
function(tarnivelle_layer_tree layer)
  set(links)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs path target)
    set(link ${TARNIVELLE_LAYER_TREES}/${layer}/${path})
    list(APPEND links ${link})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
      if(current STREQUAL target)
        continue()
      endif()
      file(REMOVE ${link})
    elseif(EXISTS ${link})
      file(REMOVE_RECURSE ${link})  # does not follow the links inside
    endif()
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endwhile()
  # Links of an earlier configure that the layer no longer exports.
  foreach(old IN LISTS TARNIVELLE_LAYER_LINKS_${layer})
    if(NOT old IN_LIST links)
      file(REMOVE ${old})
    endif()
  endforeach()
  set(TARNIVELLE_LAYER_LINKS_${layer} "${links}" CACHE INTERNAL "")
endfunction()

# tarnivelle_add_layer(<layer> SOURCES ... [USES <layer>...] [USES_PRIVATELY <layer>...])
function(tarnivelle_add_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES;USES_PRIVATELY")
  set(objects tarnivelle_${layer}_objects)
  add_library(${objects} OBJECT ${arg_SOURCES})
  target_include_directories(${objects} PUBLIC ${TARNIVELLE_LAYER_TREES}/${layer})
  target_compile_options(${objects} PRIVATE ${TARNIVELLE_WARNINGS})

  add_library(tarnivelle_${layer} INTERFACE)
  target_link_libraries(tarnivelle_${layer} INTERFACE ${objects})
  set(closure ${objects})
  foreach(lower IN LISTS arg_USES)
    target_link_libraries(${objects} PUBLIC tarnivelle_${lower}_objects)
    target_link_libraries(tarnivelle_${layer} INTERFACE tarnivelle_${lower})
    get_target_property(below tarnivelle_${lower} TARNIVELLE_LAYER_OBJECTS)
    list(APPEND closure ${below})
  endforeach()
  foreach(lower IN LISTS arg_USES_PRIVATELY)
    target_link_libraries(${objects} PRIVATE tarnivelle_${lower}_objects)
    target_link_libraries(tarnivelle_${layer} INTERFACE $<LINK_ONLY:tarnivelle_${lower}>)
    get_target_property(below tarnivelle_${lower} TARNIVELLE_LAYER_OBJECTS)
    list(APPEND closure ${below})
  endforeach()
  # Object files reach only a target that names them itself, never one that
  # links their library through another: the handle names them all.
  list(REMOVE_DUPLICATES closure)
  set_target_properties(tarnivelle_${layer} PROPERTIES TARNIVELLE_LAYER_OBJECTS "${closure}")
  foreach(library IN LISTS closure)
    target_sources(tarnivelle_${layer} INTERFACE $<TARGET_OBJECTS:${library}>)
  endforeach()
endfunction()

# ------------------------------------------------------------ the sources
file(GLOB_RECURSE product_sources CONFIGURE_DEPENDS
  ${tarnivelle_src}/*.cpp ${tarnivelle_src}/*.S ${PROJECT_SOURCE_DIR}/sdk/*.cpp)
# The DLL's own entry point and export stubs are not part of the shared code.
set(dll_only_regex "/src/main/dllmain\\.cpp$|/src/core/proxymgr/exports\\.S$")
list(FILTER product_sources EXCLUDE REGEX "${dll_only_regex}")

set(tarnivelle_layer_regex_intercept "^${tarnivelle_src}/intercept/")
set(tarnivelle_layer_regex_base "^${tarnivelle_src}/core/(utils|detour)/")
set(tarnivelle_layer_regex_sdk "^${PROJECT_SOURCE_DIR}/sdk/")
set(tarnivelle_layer_regex_managers "^${tarnivelle_src}/core/")
set(tarnivelle_layer_regex_modules "^${tarnivelle_src}/modules/")
set(tarnivelle_layer_regex_main "^${tarnivelle_src}/main/")
set(unplaced ${product_sources})
foreach(layer intercept base sdk managers modules main)
  set(${layer}_sources ${unplaced})
  list(FILTER ${layer}_sources INCLUDE REGEX "${tarnivelle_layer_regex_${layer}}")
  list(FILTER unplaced EXCLUDE REGEX "${tarnivelle_layer_regex_${layer}}")
endforeach()
if(unplaced)
  message(FATAL_ERROR "Sources in no layer (see cmake/layers.cmake): ${unplaced}")
endif()

# ------------------------------------------------------------ the trees
tarnivelle_layer_tree(intercept intercept ${tarnivelle_src}/intercept)

# The base: the logging macros and the pacing of lines (the logging manager
# itself is a manager), the utilities and the detour helper.
set(base_headers log.h paced_lines.h)
set(base_tree core/utils ${tarnivelle_src}/core/utils)
foreach(header IN LISTS base_headers)
  list(APPEND base_tree core/logmgr/${header} ${tarnivelle_src}/core/logmgr/${header})
endforeach()
if(IS_DIRECTORY ${tarnivelle_src}/core/detour)
  list(APPEND base_tree core/detour ${tarnivelle_src}/core/detour)
endif()
tarnivelle_layer_tree(base ${base_tree})

tarnivelle_layer_tree(sdk sdk ${PROJECT_SOURCE_DIR}/sdk)

# The managers: everything else in src/core, and the engine address keys.
set(managers_tree tarnivelle_pointer_keys.h ${TARNIVELLE_POINTER_KEYS})
file(GLOB core_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${tarnivelle_src}/core/*)
foreach(entry IN LISTS core_entries)
  get_filename_component(name ${entry} NAME)
  if(name MATCHES "^(utils|detour)$")
    continue()
  elseif(name STREQUAL "logmgr")
    file(GLOB logmgr_files CONFIGURE_DEPENDS ${entry}/*.h ${entry}/*.inc)
    foreach(file IN LISTS logmgr_files)
      get_filename_component(file_name ${file} NAME)
      if(NOT file_name IN_LIST base_headers)
        list(APPEND managers_tree core/logmgr/${file_name} ${file})
      endif()
    endforeach()
  else()
    list(APPEND managers_tree core/${name} ${entry})
  endif()
endforeach()
tarnivelle_layer_tree(managers ${managers_tree})

# The version text module shows the build tag.
tarnivelle_layer_tree(modules modules ${tarnivelle_src}/modules
  tarnivelle_build_tag.h ${TARNIVELLE_GENERATED_DIR}/tarnivelle_build_tag.h)
tarnivelle_layer_tree(main main ${tarnivelle_src}/main
  tarnivelle_build_tag.h ${TARNIVELLE_GENERATED_DIR}/tarnivelle_build_tag.h)

# ------------------------------------------------------------ the layers
tarnivelle_add_layer(intercept SOURCES ${intercept_sources})
tarnivelle_add_layer(base SOURCES ${base_sources} USES_PRIVATELY intercept)
target_link_libraries(tarnivelle_base_objects PUBLIC dep_headers dep_ssl
  kernel32 user32 advapi32 shell32 ws2_32 crypt32 bcrypt)
tarnivelle_add_layer(sdk SOURCES ${sdk_sources} USES base)
tarnivelle_add_layer(managers SOURCES ${managers_sources} USES sdk)
add_dependencies(tarnivelle_managers_objects tarnivelle_pointer_keys)
target_link_libraries(tarnivelle_managers_objects PUBLIC dep_lua)
tarnivelle_add_layer(modules SOURCES ${modules_sources} USES managers)
target_link_libraries(tarnivelle_modules_objects PUBLIC dep_sodium)
tarnivelle_add_layer(main SOURCES ${main_sources} USES modules)
add_dependencies(tarnivelle_main_objects tarnivelle_build_tag)
add_dependencies(tarnivelle_modules_objects tarnivelle_build_tag)

# Everything at once, for the tests: every layer, and every header from the
# source roots (tests reach into any layer).
#
# tarnivelle_core_headers compiles against all of it without taking a single
# object file: an object library named in an interface hands over its usage
# requirements only. A static library of test helpers links it, and
# tarnivelle_core as an interface only, so the product's objects are linked
# once into each program instead of being copied into the helper's archive.
add_library(tarnivelle_core_headers INTERFACE)
target_link_libraries(tarnivelle_core_headers INTERFACE tarnivelle_main_objects dep_sodium dep_lua)
target_include_directories(tarnivelle_core_headers INTERFACE
  ${tarnivelle_src} ${PROJECT_SOURCE_DIR} ${TARNIVELLE_GENERATED_DIR})
add_library(tarnivelle_core INTERFACE)
target_link_libraries(tarnivelle_core INTERFACE tarnivelle_main tarnivelle_core_headers)
