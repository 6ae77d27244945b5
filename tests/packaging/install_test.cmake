# Installs the build into a scratch prefix and builds an outside host
# against it twice, through pkg-config and through the CMake package, then
# runs both on a generated video; none of it with LD_LIBRARY_PATH.
#
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DVERSION= -DSOVERSION=
#         -DFFMPEG= -DPKG_CONFIG= -DREADELF= -DNM= -DEXPORTS_LIST= -DCXX=
#         -DGENERATOR= -DHAVE_CLI= [-DGZIP= -DMAN= -DMANDOC=]
#         -P install_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tmp")
set(prefix "${WORK_DIR}/prefix")
# Nothing from the caller's environment may lead the consumers back to the
# build tree.
unset(ENV{CMAKE_PREFIX_PATH})
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{LD_LIBRARY_PATH})
set(ENV{TMPDIR} "${WORK_DIR}/tmp")

run(install ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# The installed tree.
expect_installed_binaries("${prefix}")
foreach(h rylscene.h media.h types.h unknown.h com_ptr.h ffmpeg_source.h)
  expect_file("${prefix}/include/rylscene/${h}")
endforeach()
foreach(f lib/pkgconfig/rylscene.pc lib/pkgconfig/rylscene-ffmpeg.pc
          lib/cmake/RylSceneSeqment/RylSceneSeqmentConfig.cmake
          lib/cmake/RylSceneSeqment/RylSceneSeqmentConfigVersion.cmake
          lib/cmake/RylSceneSeqment/RylSceneSeqmentTargets.cmake
          share/doc/rylscene/host-guide.md)
  expect_file("${prefix}/${f}")
endforeach()
# No file of the install may point back into the build or source tree.
file(GLOB_RECURSE text_files "${prefix}/lib/pkgconfig/*" "${prefix}/lib/cmake/*")
foreach(f IN LISTS text_files)
  file(READ "${f}" content)
  string(FIND "${content}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    fail("${f} names the build tree")
  endif()
endforeach()

# Nothing below sets LD_LIBRARY_PATH: every binary finds our libraries
# through its own RUNPATH (the stand-ins through the library's), as it
# would in /usr/lib. The tool starts where it is installed.
set(run_env "TMPDIR=${WORK_DIR}/tmp")
if(HAVE_CLI)
  run_capture(cli_version ${CMAKE_COMMAND} -E env ${run_env} "${prefix}/bin/rylscene" --version)
  expect_contains("${cli_version}" "${VERSION}" "rylscene --version")
  expect_manual_page("${prefix}")
endif()

# A short video with one hard cut at 1 s.
set(video "${WORK_DIR}/two-shots.mp4")
run(video "${FFMPEG}" -nostdin -loglevel error -y
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=1"
  -f lavfi -i "color=c=white:size=320x240:rate=25:duration=1"
  -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p"
  -c:v libx264 -preset ultrafast "${video}")

# pkg-config.
set(pc_env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig")
run_capture(pc_version ${CMAKE_COMMAND} -E env ${pc_env} "${PKG_CONFIG}" --modversion rylscene)
expect_equal("${pc_version}" "${VERSION}" "pkg-config --modversion rylscene")
run_capture(pc_version ${CMAKE_COMMAND} -E env ${pc_env} "${PKG_CONFIG}" --modversion rylscene-ffmpeg)
expect_equal("${pc_version}" "${VERSION}" "pkg-config --modversion rylscene-ffmpeg")
run_capture(pc_flags ${CMAKE_COMMAND} -E env ${pc_env} "${PKG_CONFIG}" --cflags --libs rylscene-ffmpeg)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
# The documented link line, with the host's own RUNPATH to the prefix (a
# private prefix is on no loader path).
run_capture(pc_libdir ${CMAKE_COMMAND} -E env ${pc_env} "${PKG_CONFIG}" --variable=libdir rylscene)
run(pkgconfig-build
  "${CXX}" -std=c++20 -Wall -Wextra -Werror "${CONSUMER_DIR}/consumer.cpp" ${pc_flags}
  "-Wl,-rpath,${pc_libdir}" -o "${WORK_DIR}/consumer-pkgconfig")

# CMake package.
run(cmake-configure ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer-cmake"
  -G "${GENERATOR}" -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_PREFIX_PATH=${prefix}"
  -DRYL_EXPECTED_VERSION=${VERSION} -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
run(cmake-build ${CMAKE_COMMAND} --build "${WORK_DIR}/consumer-cmake")

foreach(exe "${WORK_DIR}/consumer-pkgconfig" "${WORK_DIR}/consumer-cmake/consumer")
  run_capture(out ${CMAKE_COMMAND} -E env ${run_env} "${exe}" "${video}")
  expect_contains("${out}" "consumer ok" "${exe}")
  expect_loaded_from_prefix("${exe}" "${prefix}")
endforeach()

# The tree still works once moved: every RUNPATH is relative.
if(HAVE_CLI)
  file(RENAME "${prefix}" "${prefix}-moved")
  run_capture(cli_version ${CMAKE_COMMAND} -E env ${run_env} "${prefix}-moved/bin/rylscene" --version)
  expect_contains("${cli_version}" "${VERSION}" "moved rylscene --version")
  expect_loaded_from_prefix("${prefix}-moved/bin/rylscene" "${prefix}-moved")
endif()

file(GLOB left "${WORK_DIR}/tmp/*")
if(left)
  fail("files left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "install and both consumers: ok")
