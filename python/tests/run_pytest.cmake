# Runs pytest on some of the package's test files against the build tree,
# with a private TMPDIR that must be empty afterwards (no file of the
# library's, or of the tests', may outlive them).
#
#   cmake -DPYTHON= -DPACKAGE_DIR= -DWORK= -DTESTS="a.py;b.py" -DCLI= -DFFMPEG=
#         -P run_pytest.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp")
foreach(var TMPDIR TMP TEMP)
  set(ENV{${var}} "${WORK}/tmp")
endforeach()
set(ENV{PYTHONPATH} "${PACKAGE_DIR}")
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
set(ENV{RYLSCENE_CLI} "${CLI}")
set(ENV{RYL_FFMPEG} "${FFMPEG}")
execute_process(
  COMMAND "${PYTHON}" -m pytest -q -p no:cacheprovider --basetemp=${WORK}/pytest ${TESTS}
  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest failed: ${rc}")
endif()
file(GLOB_RECURSE left "${WORK}/tmp/*")
if(left)
  message(FATAL_ERROR "files left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE "${WORK}")
