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

function(expect_no_rpath file)
  _dynamic_section("${file}" dyn)
  expect_not_contains("${dyn}" "(RPATH)" "RPATH of ${file}")
  expect_not_contains("${dyn}" "(RUNPATH)" "RUNPATH of ${file}")
endfunction()

# A RUNPATH (never the older RPATH, which would also reach the libraries
# loaded after it) of exactly <runpath>.
function(expect_runpath file runpath)
  _dynamic_section("${file}" dyn)
  expect_not_contains("${dyn}" "(RPATH)" "RPATH of ${file}")
  string(REGEX MATCH "Library runpath: \\[[^]]*\\]" got "${dyn}")
  expect_equal("${got}" "Library runpath: [${runpath}]" "RUNPATH of ${file}")
endfunction()

# The libraries of an install and where they lie: the library and the
# FFmpeg source in the loader's folder, the stand-ins of the host's
# libraries in a private folder beside it.
set(RYL_PUBLIC_LIBS RylSceneSeqment RylFFmpegSource)
set(RYL_STANDIN_LIBS QZ_ImageProc RylImageProc RylFrmRateCalc)

# expect_installed_binaries(<prefix>): the libraries and the tool under
# <prefix> (lib/, lib/rylscene/, bin/): file names, symbolic links,
# SONAMEs, NEEDED entries, RUNPATHs relative to each binary's own place,
# and the dynamic symbols of the loader's folder. Needs VERSION, SOVERSION,
# READELF, NM, EXPORTS_LIST and HAVE_CLI.
function(expect_installed_binaries prefix)
  foreach(lib IN LISTS RYL_PUBLIC_LIBS RYL_STANDIN_LIBS)
    set(dir "${prefix}/lib")
    if(lib IN_LIST RYL_STANDIN_LIBS)
      file(GLOB strays "${dir}/lib${lib}.so*")
      if(strays)
        fail("a stand-in lies in the loader's folder: ${strays}")
      endif()
      set(dir "${prefix}/lib/rylscene")
    endif()
    set(real "${dir}/lib${lib}.so.${VERSION}")
    expect_file("${real}")
    expect_link("${dir}/lib${lib}.so.${SOVERSION}" "lib${lib}.so.${VERSION}")
    expect_link("${dir}/lib${lib}.so" "lib${lib}.so.${SOVERSION}")
    expect_soname("${real}" "lib${lib}.so.${SOVERSION}")
  endforeach()
  set(lib "${prefix}/lib/libRylSceneSeqment.so.${VERSION}")
  foreach(dep IN LISTS RYL_STANDIN_LIBS)
    expect_needed("${lib}" "lib${dep}.so.${SOVERSION}")
  endforeach()
  # A RUNPATH only where one of our libraries is needed.
  expect_runpath("${lib}" "$ORIGIN/rylscene")
  expect_runpath("${prefix}/lib/rylscene/libRylImageProc.so.${VERSION}" "$ORIGIN")
  foreach(f lib/libRylFFmpegSource lib/rylscene/libQZ_ImageProc lib/rylscene/libRylFrmRateCalc)
    expect_no_rpath("${prefix}/${f}.so.${VERSION}")
  endforeach()
  if(HAVE_CLI)
    expect_file("${prefix}/bin/rylscene")
    expect_runpath("${prefix}/bin/rylscene" "$ORIGIN/../lib")
  endif()

  # Any process may bind to what the loader's folder exports: the library
  # exports its list (the factories, and the BSTR functions hosts free its
  # strings with), the FFmpeg source names of its own prefix.
  file(STRINGS "${EXPORTS_LIST}" lines REGEX "^[A-Za-z_]")
  set(exports "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[A-Za-z_0-9]+" name "${line}")
    list(APPEND exports "${name}")
  endforeach()
  foreach(lib IN LISTS RYL_PUBLIC_LIBS)
    run_capture(symbols "${NM}" -D --defined-only "${prefix}/lib/lib${lib}.so.${VERSION}")
    string(REGEX MATCHALL "[^ \n]+\n|[^ \n]+$" names "${symbols}")
    set(found "")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      list(APPEND found "${name}")
      if(lib STREQUAL "RylSceneSeqment")
        if(NOT name IN_LIST exports)
          fail("lib${lib} exports ${name}, which ${EXPORTS_LIST} does not list")
        endif()
      elseif(NOT name MATCHES "^Ryl")
        fail("lib${lib} exports ${name}, a name without the Ryl prefix")
      endif()
    endforeach()
    if(lib STREQUAL "RylSceneSeqment")
      foreach(name IN LISTS exports)
        if(NOT name IN_LIST found)
          fail("lib${lib} does not export ${name}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# expect_loaded_from_prefix(<exe> <prefix>): the loader, left to the
# binaries' own RUNPATHs, takes each of our libraries from its folder under
# <prefix> (ldd prints the paths as the RUNPATHs spell them: compared once
# resolved).
function(expect_loaded_from_prefix exe prefix)
  run_capture(ldd_out ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd "${exe}")
  foreach(lib IN LISTS RYL_PUBLIC_LIBS RYL_STANDIN_LIBS)
    set(dir "${prefix}/lib")
    if(lib IN_LIST RYL_STANDIN_LIBS)
      set(dir "${prefix}/lib/rylscene")
    endif()
    set(soname "lib${lib}.so.${SOVERSION}")
    string(REGEX MATCH "${soname} => [^\n]*" line "${ldd_out}")
    string(REGEX REPLACE "^${soname} => (.*) \\(0x[0-9a-f]+\\)$" "\\1" got "${line}")
    if(NOT line OR NOT EXISTS "${got}")
      fail("${exe} does not find ${soname}:\n${ldd_out}")
    endif()
    file(REAL_PATH "${got}" got)
    file(REAL_PATH "${dir}/${soname}" expected)
    expect_equal("${got}" "${expected}" "${soname} loaded by ${exe}")
  endforeach()
endfunction()

# expect_manual_page(<prefix>): the tool's manual page under <prefix>
# (share/man/man1/rylscene.1.gz, compressed as Debian installs manual
# pages), for this version, and rendered by man and checked by mandoc
# without a single warning. Needs VERSION, GZIP, MAN and MANDOC.
function(expect_manual_page prefix)
  set(page "${prefix}/share/man/man1/rylscene.1.gz")
  expect_file("${page}")
  get_filename_component(work "${WORK_DIR}/man" ABSOLUTE)
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${GZIP}" -dc "${page}" OUTPUT_FILE "${work}/rylscene.1"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${page} is not a gzip file")
  endif()
  file(READ "${work}/rylscene.1" roff)
  expect_contains("${roff}" ".TH RYLSCENE 1 " "the manual page's title")
  expect_contains("${roff}" "\"RylSceneSeqment ${VERSION}\"" "the manual page's version")
  expect_not_contains("${roff}" "@" "the manual page")
  # man as a user runs it, with groff's warnings on; nothing on stderr.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 "${MAN}" --warnings -l "${page}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE shown ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    fail("man -l ${page} (${rc}):\n${warnings}")
  endif()
  foreach(section "NAME" "SYNOPSIS" "COMMANDS" "TIME" "FILES" "EXIT STATUS" "EXAMPLES")
    expect_contains("${shown}" "\n${section}\n" "the rendered manual page")
  endforeach()
  execute_process(COMMAND "${MANDOC}" -T lint -W warning "${work}/rylscene.1"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    fail("mandoc -T lint found problems in the manual page (${rc}):\n${out}${err}")
  endif()
endfunction()
