# GoogleTest and GoogleMock for the cross build: Debian ships no MinGW
# binaries, so they are built here from Debian's source package.
set(RYL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree for cross builds")
if(NOT EXISTS ${RYL_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${RYL_GTEST_SOURCE} (Debian package googletest)")
endif()

function(ryl_add_cross_gtest)
  # Third-party code: our warning flags stay, but warnings do not fail it.
  get_directory_property(saved COMPILE_OPTIONS)
  set(opts ${saved})
  list(REMOVE_ITEM opts -Werror)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${opts}")
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${RYL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${saved}")
endfunction()
ryl_add_cross_gtest()

# The names find_package(GTest) gives in native builds.
foreach(t gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()
