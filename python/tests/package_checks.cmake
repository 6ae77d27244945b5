# Checks of an installed or unpacked Python package, for install_test.cmake,
# deb_test.cmake and pip_test.cmake. Expects PYTHON, READELF, FFMPEG,
# SOURCE_DIR, WORK_DIR.
include(${SOURCE_DIR}/tests/packaging/checks.cmake)

# A clean WORK_DIR with a private temporary folder, and nothing from the
# caller's environment that could lead Python or the loader to the build.
function(begin_package_test)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}/tmp")
  unset(ENV{PYTHONPATH})
  unset(ENV{LD_LIBRARY_PATH})
  set(ENV{TMPDIR} "${WORK_DIR}/tmp")
endfunction()

# The temporary folder must be empty: the package has the library keep its
# pictures in memory and writes no file. Then WORK_DIR goes.
function(end_package_test what)
  file(GLOB left "${WORK_DIR}/tmp/*")
  if(left)
    fail("files left in the temporary folder: ${left}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(STATUS "${what}: ok")
endfunction()

# The package's files, and an extension whose RUNPATH leads from its own
# folder to libdir.
function(expect_python_package site libdir)
  foreach(f __init__.py _api.py _errors.py _timecode.py dask.py _native.pyi py.typed)
    expect_file("${site}/rylscene/${f}")
  endforeach()
  file(GLOB native "${site}/rylscene/_native.*.so")
  list(LENGTH native n)
  if(NOT n EQUAL 1)
    fail("expected one extension in ${site}/rylscene, found: ${native}")
  endif()
  run_capture(dyn "${READELF}" -d "${native}")
  file(RELATIVE_PATH up "${site}/rylscene" "${libdir}")
  string(REGEX REPLACE "/$" "" up "${up}")
  expect_contains("${dyn}" "Library runpath: [$ORIGIN/${up}]" "RUNPATH of ${native}")
  expect_not_contains("${dyn}" "(RPATH)" "RPATH of ${native}")
  foreach(lib RylSceneSeqment RylFFmpegSource)
    expect_contains("${dyn}" "Shared library: [lib${lib}.so." "NEEDED of ${native}")
  endforeach()
endfunction()

# Imports the package from site and runs it on a short video with one cut,
# with nothing on LD_LIBRARY_PATH: the extension finds the library through
# its RUNPATH, the library its helpers through its own.
function(check_installed_package site libdir)
  set(video "${WORK_DIR}/two-shots.mp4")
  if(NOT EXISTS "${video}")
    run(video "${FFMPEG}" -nostdin -loglevel error -y
      -f lavfi -i "testsrc=size=320x240:rate=25:duration=1"
      -f lavfi -i "color=c=white:size=320x240:rate=25:duration=1"
      -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p"
      -c:v libx264 -preset ultrafast "${video}")
  endif()
  run_capture(out ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1
    "${PYTHON}" "${SOURCE_DIR}/python/tests/installed_check.py" "${site}" "${libdir}" "${video}")
  expect_contains("${out}" "installed package ok" "the installed package")
endfunction()
