# The banner carries the short commit hash of the build. The hash is taken on every
# build (not only at configure time) and the source is rewritten only when it changes.
set(VELMORADIN_GIT_SOURCE ${CMAKE_BINARY_DIR}/generated/git_version.cpp)
add_custom_target(velmoradin_git_version
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${VELMORADIN_GIT_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/cmake/WriteGitVersion.cmake
  BYPRODUCTS ${VELMORADIN_GIT_SOURCE}
  COMMENT "Reading the commit hash")
