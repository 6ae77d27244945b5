# The Python package: installed by cmake --install into the interpreter's
# site-packages (RYL_PYTHON_INSTALL_DIR, see python/CMakeLists.txt) as the
# component "python", and packaged by CPack as a Debian package of its own,
# python3-rylscene, beside rylscene. Included before Install.cmake, whose
# include(CPack) reads the component settings.
if(NOT TARGET ryl_python_native)
  return()
endif()
include(GNUInstallDirs)

set(ryl_python_dir ${RYL_PYTHON_INSTALL_DIR}/rylscene)
install(TARGETS ryl_python_native LIBRARY DESTINATION ${ryl_python_dir} COMPONENT python)
install(FILES ${RYL_PYTHON_SOURCES} DESTINATION ${ryl_python_dir} COMPONENT python)
install(FILES ${CMAKE_SOURCE_DIR}/python/README.md ${CMAKE_SOURCE_DIR}/python/examples/dask_folder.py
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-rylscene COMPONENT python)

# The extension finds libRylSceneSeqment and libRylFFmpegSource in the
# installed libdir through a RUNPATH relative to its own folder, so the tree
# works wherever it is installed or unpacked.
if(IS_ABSOLUTE "${ryl_python_dir}")
  set(ryl_python_full_dir "${ryl_python_dir}")
else()
  set(ryl_python_full_dir "${CMAKE_INSTALL_PREFIX}/${ryl_python_dir}")
endif()
file(RELATIVE_PATH ryl_python_to_lib "${ryl_python_full_dir}" "${CMAKE_INSTALL_FULL_LIBDIR}")
string(REGEX REPLACE "/$" "" ryl_python_to_lib "${ryl_python_to_lib}")
set_target_properties(ryl_python_native PROPERTIES INSTALL_RPATH "$ORIGIN/${ryl_python_to_lib}")

# Debian: the library's files stay the package rylscene, the Python package
# becomes python3-rylscene, which depends on exactly the same version.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified python)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME rylscene)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rylscene)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Each package's own synopsis and description are set at packaging time,
# once the library's are known (cmake/PythonCPack.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PythonCPack.cmake)
# dpkg-shlibdeps cannot see the library in the other package, so the
# run-time dependencies are written out: what it reports for the extension
# on Debian 12 (python/tests/deb_test.cmake checks them against it).
math(EXPR ryl_python_next_minor "${RYL_PYTHON_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "rylscene (= ${PROJECT_VERSION}), python3 (>= ${RYL_PYTHON_VERSION_MAJOR}.${RYL_PYTHON_VERSION_MINOR}~), python3 (<< ${RYL_PYTHON_VERSION_MAJOR}.${ryl_python_next_minor}), python3-numpy, libc6 (>= 2.34), libgcc-s1 (>= 7), libstdc++6 (>= 11)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed, python3-pil")
