# Imported targets for the cross-built dependencies (see scripts/setup.sh).
if(NOT TARNIVELLE_DEPS)
  message(FATAL_ERROR "TARNIVELLE_DEPS is not set: run scripts/setup.sh and configure through scripts/build.sh")
endif()
# Lua is built with our patch, in a folder named after the patch's content
# (scripts/setup.sh): a changed patch needs its own build.
set(lua_patch ${CMAKE_SOURCE_DIR}/scripts/patches/lua-work.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lua_patch})
file(SHA256 ${lua_patch} lua_patch_hash)
string(SUBSTRING ${lua_patch_hash} 0 16 lua_patch_hash)
set(lua_dir lua-work-${lua_patch_hash})
# cpp-httplib's header likewise, patched (scripts/patches/httplib-server-input.patch).
set(httplib_patch ${CMAKE_SOURCE_DIR}/scripts/patches/httplib-server-input.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${httplib_patch})
file(SHA256 ${httplib_patch} httplib_patch_hash)
string(SUBSTRING ${httplib_patch_hash} 0 16 httplib_patch_hash)
set(httplib_dir httplib-${httplib_patch_hash})
foreach(f lib/libcrypto.a lib/libssl.a lib/libsodium.a ${lua_dir}/lib/liblua++.a ${lua_dir}/include/lua/lua.h
    lib/libgtest.a lib/libbenchmark.a lib/libfmt.a lib/libspdlog.a ${httplib_dir}/include/httplib.h include/sol/sol.hpp)
  if(NOT EXISTS ${TARNIVELLE_DEPS}/${f})
    message(FATAL_ERROR "${TARNIVELLE_DEPS}/${f} is missing: run scripts/setup.sh")
  endif()
endforeach()

set(deps_inc ${TARNIVELLE_DEPS}/include)

# fmt and spdlog are compiled libraries (scripts/setup.sh builds them with
# the same definitions), so an object that logs does not compile their whole
# implementation again.
add_library(dep_fmt STATIC IMPORTED)
set_target_properties(dep_fmt PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libfmt.a)
add_library(dep_spdlog STATIC IMPORTED)
set_target_properties(dep_spdlog PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libspdlog.a
  INTERFACE_LINK_LIBRARIES dep_fmt)

add_library(dep_headers INTERFACE)
# Lua's headers and the patched httplib.h first: the binding library
# includes <lua/lua.h> where it finds one, and the unpatched build's are in
# ${deps_inc}/lua too, as the unpatched httplib.h is in ${deps_inc}.
target_include_directories(dep_headers SYSTEM INTERFACE ${TARNIVELLE_DEPS}/${lua_dir}/include
  ${TARNIVELLE_DEPS}/${lua_dir}/include/lua ${TARNIVELLE_DEPS}/${httplib_dir}/include ${deps_inc})
# Wide file names: the log file's path comes from the wide-character module
# path and must reach the system as it is, whatever the game folder's script.
target_compile_definitions(dep_headers INTERFACE SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)
target_link_libraries(dep_headers INTERFACE dep_spdlog)

add_library(dep_crypto STATIC IMPORTED)
set_target_properties(dep_crypto PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libcrypto.a
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt")
add_library(dep_ssl STATIC IMPORTED)
set_target_properties(dep_ssl PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES dep_crypto)
add_library(dep_sodium STATIC IMPORTED)
set_target_properties(dep_sodium PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libsodium.a
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
# Lua compiled as C++, so that its errors unwind through C++ frames.
add_library(dep_lua STATIC IMPORTED)
set_target_properties(dep_lua PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/${lua_dir}/lib/liblua++.a)

add_library(dep_gtest STATIC IMPORTED)
set_target_properties(dep_gtest PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libgtest.a)
add_library(dep_gmock STATIC IMPORTED)
set_target_properties(dep_gmock PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libgmock.a
  INTERFACE_LINK_LIBRARIES dep_gtest)
add_library(dep_gtest_main STATIC IMPORTED)
set_target_properties(dep_gtest_main PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libgtest_main.a
  INTERFACE_LINK_LIBRARIES dep_gtest)
add_library(dep_benchmark STATIC IMPORTED)
set_target_properties(dep_benchmark PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libbenchmark.a
  INTERFACE_LINK_LIBRARIES "shlwapi" INTERFACE_COMPILE_DEFINITIONS BENCHMARK_STATIC_DEFINE)
add_library(dep_benchmark_main STATIC IMPORTED)
set_target_properties(dep_benchmark_main PROPERTIES IMPORTED_LOCATION ${TARNIVELLE_DEPS}/lib/libbenchmark_main.a
  INTERFACE_LINK_LIBRARIES dep_benchmark)
