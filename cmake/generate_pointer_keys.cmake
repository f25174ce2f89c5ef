# Generates the engine address keys from the engine address table, so code
# names a row by a constant and a row that is renamed or removed fails to
# compile where it is read.
#
#   cmake -DTABLE=pointer_table.inc -DOUTPUT=tarnivelle_pointer_keys.h -P ...
#
# One enumerator of tarnivelle::ptr::Key per row, in table order (its value is
# the row's index), named by the key with "." as "_".
file(STRINGS "${TABLE}" rows REGEX "^TARNIVELLE_POINTER\\(")
set(keys "")
set(count 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^TARNIVELLE_POINTER\\(\"([a-z0-9_.]+)\", ")
    message(FATAL_ERROR "unreadable table row: ${row}")
  endif()
  string(REPLACE "." "_" name "${CMAKE_MATCH_1}")
  string(APPEND keys "  ${name},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no rows in ${TABLE}")
endif()
# The header names the table by its file name only: a full path would differ
# between two clones of the repository, and the compiler cache would have to
# preprocess every file that includes it again to find its object.
get_filename_component(table_name "${TABLE}" NAME)
file(WRITE "${OUTPUT}" "// Generated from the engine address table (${table_name}); do not edit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tarnivelle::ptr {

enum class Key : std::uint16_t {
${keys}};
using enum Key;

inline constexpr std::size_t kRowCount = ${count};

}  // namespace tarnivelle::ptr
")
