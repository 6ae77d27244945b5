# cmake --install into a scratch prefix: the package lands in the
# interpreter's site-packages below it, its extension finds the installed
# libraries through its RUNPATH, and the installed package works.
#
#   cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DPYTHON= -DPYTHON_DIR= -DLIBDIR=
#         -DREADELF= -DFFMPEG= -P install_test.cmake
include(${SOURCE_DIR}/tests/packaging/checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tmp")
unset(ENV{PYTHONPATH})
unset(ENV{LD_LIBRARY_PATH})
set(ENV{TMPDIR} "${WORK_DIR}/tmp")
set(prefix "${WORK_DIR}/prefix")
run(install ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
expect_python_package("${prefix}/${PYTHON_DIR}" "${prefix}/${LIBDIR}")
check_installed_package("${prefix}/${PYTHON_DIR}" "${prefix}/${LIBDIR}")

file(GLOB left "${WORK_DIR}/tmp/*")
if(left)
  fail("files left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "Python package install: ok")
