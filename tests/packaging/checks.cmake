cmake_minimum_required(VERSION 3.20)
# Small helpers shared by the packaging test scripts (cmake -P).

function(fail message)
  message(FATAL_ERROR "packaging: ${message}")
endfunction()

# run(<step> <command>...): runs a command, fails the test with its output
# when it does not succeed.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${step} failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# run_capture(<var> <command>...): as run, the standard output in <var>.
function(run_capture var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    fail("command failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}" OR IS_SYMLINK "${path}")
    fail("missing file ${path}")
  endif()
endfunction()

function(expect_link path target)
  if(NOT IS_SYMLINK "${path}")
    fail("${path} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${path}" got)
  if(NOT got STREQUAL target)
    fail("${path} points to ${got}, expected ${target}")
  endif()
endfunction()

function(expect_equal got expected what)
  if(NOT got STREQUAL expected)
    fail("${what}: got '${got}', expected '${expected}'")
  endif()
endfunction()

function(expect_contains text part what)
  string(FIND "${text}" "${part}" at)
  if(at EQUAL -1)
    fail("${what}: '${part}' not found in:\n${text}")
  endif()
endfunction()

function(expect_not_contains text part what)
  string(FIND "${text}" "${part}" at)
  if(NOT at EQUAL -1)
    fail("${what}: '${part}' found in:\n${text}")
  endif()
endfunction()

function(_dynamic_section file var)
  run_capture(out "${READELF}" -d "${file}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_soname file soname)
  _dynamic_section("${file}" dyn)
  expect_contains("${dyn}" "Library soname: [${soname}]" "SONAME of ${file}")
endfunction()

function(expect_needed file needed)
  _dynamic_section("${file}" dyn)
  expect_contains("${dyn}" "Shared library: [${needed}]" "NEEDED of ${file}")
endfunction()

# Installed binaries find their libraries through the loader's own paths.
function(expect_no_rpath file)
  _dynamic_section("${file}" dyn)
  expect_not_contains("${dyn}" "(RPATH)" "RPATH of ${file}")
  expect_not_contains("${dyn}" "(RUNPATH)" "RUNPATH of ${file}")
endfunction()
