# pip install --no-build-isolation --no-index ./python into a virtual
# environment made with --system-site-packages, offline: setup.py builds the
# project with CMake; the installed package works; pip uninstall takes every
# file away again, the shared libraries included.
#
#   cmake -DWORK_DIR= -DSOURCE_DIR= -DPYTHON= -DFFMPEG= -DREADELF= -P pip_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)

begin_package_test()
set(ENV{RYLSCENE_BUILD_DIR} "${WORK_DIR}/build")
set(ENV{PIP_DISABLE_PIP_VERSION_CHECK} 1)

set(venv "${WORK_DIR}/venv")
run(venv "${PYTHON}" -m venv --system-site-packages "${venv}")
run(pip-install "${venv}/bin/pip" install --no-build-isolation --no-index --no-cache-dir
  "${SOURCE_DIR}/python")
run_capture(site "${venv}/bin/python" -c "import sysconfig\nprint(sysconfig.get_path('platlib'))")
set(PYTHON "${venv}/bin/python")
expect_python_package("${site}" "${venv}/lib")
check_installed_package("${site}" "${venv}/lib")

run(pip-uninstall "${venv}/bin/pip" uninstall -y rylscene)
file(GLOB_RECURSE left "${venv}/lib/lib*.so*" "${site}/rylscene/*")
if(left)
  fail("pip uninstall left: ${left}")
endif()
end_package_test("pip install into a virtual environment")
