# cmake --install into a scratch prefix: the package lands in the
# interpreter's site-packages below it, its extension finds the installed
# libraries through its RUNPATH, and the installed package works.
#
#   cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DPYTHON= -DPYTHON_DIR= -DLIBDIR=
#         -DREADELF= -DFFMPEG= -P install_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)

begin_package_test()
set(prefix "${WORK_DIR}/prefix")
run(install ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
expect_python_package("${prefix}/${PYTHON_DIR}" "${prefix}/${LIBDIR}")
check_installed_package("${prefix}/${PYTHON_DIR}" "${prefix}/${LIBDIR}")

end_package_test("Python package install")
