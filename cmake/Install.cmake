# Install rules, pkg-config modules, the CMake package and the Debian package.
#
# Everything takes its version from project(VERSION): the shared libraries'
# file names and SONAMEs, the .pc files, the CMake package version file and
# the .deb.
#
#   cmake --install <build> [--prefix <dir>]     install
#   cpack --config <build>/CPackConfig.cmake     build the .deb
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ryl_package_name rylscene)
set(ryl_cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/RylSceneSeqment)
set(ryl_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(ryl_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ryl_package_name})

# The library and our stand-ins for the host's libraries; the FFmpeg source
# is a library of its own for hosts without a decoder.
set(ryl_standin_targets QZ_ImageProc RylImageProc RylFrmRateCalc)
set(ryl_public_targets RylSceneSeqment)
if(TARGET RylFFmpegSource)
  list(APPEND ryl_public_targets RylFFmpegSource)
endif()
set(ryl_shared_targets ${ryl_public_targets} ${ryl_standin_targets})
if(NOT WIN32)
  # libRylSceneSeqment.so.0.1.0, SONAME libRylSceneSeqment.so.0. The SONAME
  # follows the major version: the interfaces are fixed vtable layouts, so
  # releases with one major version stay binary compatible.
  set_target_properties(${ryl_shared_targets} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# On Linux the stand-ins go to a private folder, lib/rylscene/, out of the
# loader's paths: they export unprefixed names (ImgCreate, Time2Frame) that
# no other process should bind to. The binaries that need them find them
# through a RUNPATH relative to their own place ($ORIGIN), which holds for
# any prefix the tree is installed or unpacked to. A binary that needs none
# of our libraries gets no RUNPATH. On Windows the DLLs lie beside each
# other in bin/, where the loader looks first.
set(ryl_private_subdir rylscene)
set(ryl_private_libdir ${CMAKE_INSTALL_LIBDIR}/${ryl_private_subdir})
set_target_properties(${ryl_shared_targets} PROPERTIES INSTALL_RPATH "")
if(NOT WIN32)
  set_target_properties(RylSceneSeqment PROPERTIES INSTALL_RPATH "$ORIGIN/${ryl_private_subdir}")
  # RylImageProc uses QZ_ImageProc, beside it.
  set_target_properties(RylImageProc PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

set(ryl_installed_targets ${ryl_public_targets})
if(TARGET rylscene)
  set_target_properties(rylscene PROPERTIES INSTALL_RPATH "")
  if(NOT WIN32)
    file(RELATIVE_PATH ryl_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(rylscene PROPERTIES INSTALL_RPATH "$ORIGIN/${ryl_bin_to_lib}")
  endif()
  list(APPEND ryl_installed_targets rylscene)
endif()
if(WIN32)
  list(APPEND ryl_installed_targets ${ryl_standin_targets})
else()
  install(TARGETS ${ryl_standin_targets} LIBRARY DESTINATION ${ryl_private_libdir})
endif()
install(TARGETS ${ryl_installed_targets}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The tool's manual page, compressed at build time (cli/CMakeLists.txt).
if(TARGET rylscene)
  get_target_property(ryl_man_page rylscene RYL_MAN_PAGE)
  install(FILES ${ryl_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Public headers: the whole folder, the FFmpeg source's header only with its
# library.
set(ryl_header_exclude)
if(NOT TARGET RylFFmpegSource)
  set(ryl_header_exclude PATTERN ffmpeg_source.h EXCLUDE)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/rylscene/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rylscene
  FILES_MATCHING PATTERN *.h ${ryl_header_exclude})

# pkg-config: rylscene (the library) and rylscene-ffmpeg (the FFmpeg source).
# prefix is found from the .pc file's own folder, so one build installs
# correctly wherever it goes: cmake --install --prefix, /usr/local, or /usr
# inside the package.
set(ryl_pc_modules rylscene)
if(TARGET RylFFmpegSource)
  list(APPEND ryl_pc_modules rylscene-ffmpeg)
endif()
if(IS_ABSOLUTE "${ryl_pkgconfig_dir}")
  set(RYL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ryl_pc_up /prefix/${ryl_pkgconfig_dir} /prefix)
  string(REGEX REPLACE "/$" "" ryl_pc_up "${ryl_pc_up}")
  set(RYL_PC_PREFIX "\${pcfiledir}/${ryl_pc_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(RYL_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(RYL_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(ryl_stage ${CMAKE_BINARY_DIR}/install-stage)
foreach(pc IN LISTS ryl_pc_modules)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${ryl_stage}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${ryl_stage}/pkgconfig/${pc}.pc DESTINATION ${ryl_pkgconfig_dir})
endforeach()

# CMake package: find_package(RylSceneSeqment CONFIG) gives
# RylSceneSeqment::RylSceneSeqment, RylSceneSeqment::FFmpegSource and the
# stand-ins. The targets file is written by hand rather than exported: the
# build's targets carry source-tree include paths and internal interface
# libraries that have no place in an install. It finds its files relative
# to itself, so the installed tree can be moved.
set(ryl_cmake_stage ${ryl_stage}/cmake)
configure_package_config_file(
  ${CMAKE_SOURCE_DIR}/cmake/RylSceneSeqmentConfig.cmake.in
  ${ryl_cmake_stage}/RylSceneSeqmentConfig.cmake
  INSTALL_DESTINATION ${ryl_cmake_package_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(
  ${ryl_cmake_stage}/RylSceneSeqmentConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
# One imported target per installed binary; the file names come from the
# build's own targets in a second pass ($<TARGET_FILE_NAME:...>).
set(RYL_IMPORTED_TARGETS "")
set(RYL_IMPORTED_NAMES "")
set(ryl_dep_QZ_ImageProc "")
set(ryl_dep_RylImageProc "QZ_ImageProc")
set(ryl_dep_RylFrmRateCalc "")
set(ryl_dep_RylSceneSeqment "QZ_ImageProc;RylImageProc;RylFrmRateCalc")
set(ryl_dep_RylFFmpegSource "")
foreach(t QZ_ImageProc RylImageProc RylFrmRateCalc RylSceneSeqment RylFFmpegSource)
  if(NOT TARGET ${t})
    continue()
  endif()
  set(name ${t})
  if(t STREQUAL "RylFFmpegSource")
    set(name FFmpegSource)
  endif()
  set(deps "")
  foreach(d IN LISTS ryl_dep_${t})
    list(APPEND deps RylSceneSeqment::${d})
  endforeach()
  string(APPEND RYL_IMPORTED_TARGETS
    "add_library(RylSceneSeqment::${name} SHARED IMPORTED)\n"
    "set_target_properties(RylSceneSeqment::${name} PROPERTIES\n")
  if(WIN32)
    string(APPEND RYL_IMPORTED_TARGETS
      "  IMPORTED_LOCATION \"\${_ryl_bindir}/$<TARGET_FILE_NAME:${t}>\"\n"
      "  IMPORTED_IMPLIB \"\${_ryl_libdir}/$<TARGET_LINKER_FILE_NAME:${t}>\"")
  else()
    set(dir "\${_ryl_libdir}")
    if(t IN_LIST ryl_standin_targets)
      set(dir "\${_ryl_libdir}/${ryl_private_subdir}")
    endif()
    string(APPEND RYL_IMPORTED_TARGETS
      "  IMPORTED_LOCATION \"${dir}/$<TARGET_FILE_NAME:${t}>\"\n"
      "  IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${t}>\"")
  endif()
  if(deps)
    # Libraries the library itself needs, not the host: CMake hands their
    # folder to the linker (-rpath-link) and links nothing of them.
    string(APPEND RYL_IMPORTED_TARGETS "\n  IMPORTED_LINK_DEPENDENT_LIBRARIES \"${deps}\"")
  endif()
  if(t STREQUAL "RylFFmpegSource")
    # As rylscene-ffmpeg.pc requires rylscene: a host of the source is a
    # host of the library.
    string(APPEND RYL_IMPORTED_TARGETS
      "\n  INTERFACE_LINK_LIBRARIES \"RylSceneSeqment::RylSceneSeqment\"")
  endif()
  if(t STREQUAL "RylSceneSeqment" OR t STREQUAL "RylFFmpegSource")
    string(APPEND RYL_IMPORTED_TARGETS "\n  INTERFACE_INCLUDE_DIRECTORIES \"\${_ryl_includedir}\"")
  endif()
  string(APPEND RYL_IMPORTED_TARGETS ")\n\n")
  list(APPEND RYL_IMPORTED_NAMES ${name})
endforeach()
if(TARGET rylscene)
  string(APPEND RYL_IMPORTED_TARGETS
    "add_executable(RylSceneSeqment::rylscene IMPORTED)\n"
    "set_target_properties(RylSceneSeqment::rylscene PROPERTIES\n"
    "  IMPORTED_LOCATION \"\${_ryl_bindir}/$<TARGET_FILE_NAME:rylscene>\")\n")
  list(APPEND RYL_IMPORTED_NAMES rylscene)
endif()
string(REPLACE ";" " " RYL_IMPORTED_NAMES "${RYL_IMPORTED_NAMES}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/RylSceneSeqmentTargets.cmake.in
  ${ryl_cmake_stage}/RylSceneSeqmentTargets.cmake.gen @ONLY)
# Second pass for the file names ($<TARGET_FILE_NAME:...>, SONAMEs).
file(GENERATE OUTPUT ${ryl_cmake_stage}/RylSceneSeqmentTargets.cmake
  INPUT ${ryl_cmake_stage}/RylSceneSeqmentTargets.cmake.gen)
install(FILES
  ${ryl_cmake_stage}/RylSceneSeqmentConfig.cmake
  ${ryl_cmake_stage}/RylSceneSeqmentConfigVersion.cmake
  ${ryl_cmake_stage}/RylSceneSeqmentTargets.cmake
  DESTINATION ${ryl_cmake_package_dir})

# Documentation for integrators.
install(FILES
  ${CMAKE_SOURCE_DIR}/docs/host-guide.md
  ${CMAKE_SOURCE_DIR}/docs/examples/host_example.cpp
  ${CMAKE_SOURCE_DIR}/examples/c_host.c
  ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${ryl_doc_dir})

# Debian package (cpack -G DEB): one package with the libraries, the tool,
# headers, pkg-config and CMake files, installing to /usr.
set(RYL_PACKAGE_CONTACT "RylSceneSeqment maintainers <rylscene-maintainers@lists.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME ${ryl_package_name})
set(CPACK_PACKAGE_VENDOR "RylSceneSeqment")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RYL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scene detection and thumbnails for video-editing hosts")
set(CPACK_PACKAGE_DESCRIPTION
  "A native library that cuts a video into scenes by comparing the luma histograms of\n"
  "successive frames, writes a letterboxed thumbnail per scene and extracts single\n"
  "thumbnails, spoken to through COM-style interfaces. Includes an FFmpeg-backed media\n"
  "source, stand-in imaging and frame-rate libraries, the rylscene command-line tool,\n"
  "headers, pkg-config modules and a CMake package.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ${ryl_package_name})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' shlibs file, and with it the ldconfig calls in postinst and
# postrm, so the loader finds them right after installation.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(RYL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RYL_DPKG_SHLIBDEPS)
  # Exact run-time dependencies with their minimum versions, read from the
  # binaries. Our own libraries lie in the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR} ${ryl_private_libdir})
else()
  # Without dpkg-dev: what dpkg-shlibdeps finds for these binaries on Debian 12.
  set(ryl_depends "libc6 (>= 2.34), libgcc-s1 (>= 7), libstdc++6 (>= 12)")
  if(TARGET RylFFmpegSource)
    string(APPEND ryl_depends ", libavcodec59 (>= 7:5.0), libavformat59 (>= 7:5.0)"
                              ", libavutil57 (>= 7:5.0), libswscale6 (>= 7:5.0)"
                              ", libyuv0 (>= 0.0~git20221206)")
  endif()
  if(TARGET rylscene)
    # The tool writes PNG and JPEG pictures.
    string(APPEND ryl_depends ", libjpeg62-turbo (>= 1.3.1), libpng16-16 (>= 1.6.2-1)")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ryl_depends}")
endif()
include(CPack)
