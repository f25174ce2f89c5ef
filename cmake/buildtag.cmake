# The build tag "<branch>@<first seven hex digits of the revision>", taken
# from git at build time and written to a generated header only when it
# changes, so an unchanged tree does not rebuild.
set(TARNIVELLE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(tarnivelle_build_tag
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${TARNIVELLE_GENERATED_DIR}/tarnivelle_build_tag.h
          -P ${PROJECT_SOURCE_DIR}/cmake/write_build_tag.cmake
  BYPRODUCTS ${TARNIVELLE_GENERATED_DIR}/tarnivelle_build_tag.h
  COMMENT "Build tag")
