# Runs the README's minimal host (readme_host) and checks what it prints:
# the scenes of the two-shot source, and that the run of the too-short
# source ends too; no thumbnail file may outlive the scene object.
#
#   cmake -DHOST= -DWORK_DIR= -P readme_host_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ENV{TMPDIR} "${WORK_DIR}")
run_capture(out "${HOST}")
message(STATUS "${out}")
expect_contains("${out}" "== two shots\nprogress 50%\nprogress 100%\nscene 0: 0 ms, 2000 ms long\nscene 1: 2000 ms, 2000 ms long\n== too short\nprogress 100%\n== over" "README host")
file(GLOB left "${WORK_DIR}/*")
if(left)
  fail("files left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
