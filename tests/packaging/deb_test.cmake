# Builds the Debian package with CPack and checks it with dpkg-deb: control
# fields and dependencies (-f), file list (-c), maintainer scripts and
# shlibs (-e), and the unpacked binaries themselves (-x).
#
#   cmake -DBUILD_DIR= -DWORK_DIR= -DVERSION= -DSOVERSION= -DREADELF= -DNM= -DEXPORTS_LIST=
#         -DHAVE_CLI= [-DGZIP= -DMAN= -DMANDOC=] -DCPACK= -DDPKG_DEB= -P deb_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tmp")
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{PKG_CONFIG_PATH})

run(cpack "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")
# python3-rylscene beside it is checked by python/tests/deb_test.cmake.
file(GLOB debs "${WORK_DIR}/rylscene_*.deb")
list(LENGTH debs n)
if(NOT n EQUAL 1)
  fail("expected one .deb in ${WORK_DIR}, found: ${debs}")
endif()
set(deb "${debs}")
get_filename_component(deb_name "${deb}" NAME)
expect_equal("${deb_name}" "rylscene_${VERSION}_amd64.deb" "package file name")

# Control fields.
foreach(field Package Version Architecture Depends)
  run_capture(value "${DPKG_DEB}" -f "${deb}" ${field})
  set(field_${field} "${value}")
endforeach()
expect_equal("${field_Package}" "rylscene" "Package")
expect_equal("${field_Version}" "${VERSION}" "Version")
expect_equal("${field_Architecture}" "amd64" "Architecture")

# Unpack: the binaries decide which run-time packages are needed.
set(root "${WORK_DIR}/root")
run(extract "${DPKG_DEB}" -x "${deb}" "${root}")
expect_installed_binaries("${root}/usr")
file(GLOB elf_files LIST_DIRECTORIES false
  "${root}/usr/lib/*.so.${VERSION}" "${root}/usr/lib/rylscene/*.so.${VERSION}" "${root}/usr/bin/*")
set(needed_all "")
foreach(f IN LISTS elf_files)
  run_capture(dyn "${READELF}" -d "${f}")
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dyn}")
  foreach(e IN LISTS entries)
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" soname "${e}")
    list(APPEND needed_all "${soname}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES needed_all)

# Run-time packages every build needs, and those of the tool's image output.
set(required libc6 libstdc++6 libgcc-s1 libavformat59 libavcodec59 libavutil57 libswscale6)
if("libpng16.so.16" IN_LIST needed_all)
  list(APPEND required libpng16-16)
endif()
if("libjpeg.so.62" IN_LIST needed_all)
  list(APPEND required libjpeg62-turbo)
endif()
string(REGEX REPLACE " *\\([^)]*\\)" "" depends_names "${field_Depends}")
string(REPLACE "," ";" depends_names "${depends_names}")
string(REPLACE " " "" depends_names "${depends_names}")
foreach(p IN LISTS required)
  if(NOT p IN_LIST depends_names)
    fail("Depends lacks ${p}: ${field_Depends}")
  endif()
endforeach()
foreach(p IN LISTS depends_names)
  if(p MATCHES "-dev$|^rylscene")
    fail("Depends names ${p}: ${field_Depends}")
  endif()
endforeach()

# Every library the binaries need is either in the package or provided by
# a package that Depends names (looked up in this machine's dpkg database).
find_program(DPKG dpkg)
set(ours "")
foreach(lib IN LISTS RYL_PUBLIC_LIBS RYL_STANDIN_LIBS)
  list(APPEND ours "lib${lib}.so.${SOVERSION}")
endforeach()
if(DPKG)
  run_capture(cache /sbin/ldconfig -p)
  string(REPLACE "\n" ";" cache_lines "${cache}")
  foreach(soname IN LISTS needed_all)
    if(soname IN_LIST ours)
      continue()
    endif()
    set(path "")
    foreach(line IN LISTS cache_lines)
      string(FIND "${line}" "${soname} (" at)
      string(FIND "${line}" "x86-64" arch)
      string(FIND "${line}" " => " arrow)
      if(at GREATER -1 AND arch GREATER -1 AND arrow GREATER -1)
        math(EXPR arrow "${arrow} + 4")
        string(SUBSTRING "${line}" ${arrow} -1 path)
        break()
      endif()
    endforeach()
    if(NOT path)
      fail("${soname} is not known to the loader cache")
    endif()
    file(REAL_PATH "${path}" path)
    # With merged /usr a file may be registered under either name.
    set(candidates "${path}")
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates "${CMAKE_MATCH_1}")
    else()
      list(APPEND candidates "/usr${path}")
    endif()
    set(owner "")
    foreach(candidate IN LISTS candidates)
      execute_process(COMMAND "${DPKG}" -S "${candidate}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET)
      if(rc EQUAL 0)
        string(REGEX REPLACE "[:,].*" "" owner "${out}")
        break()
      endif()
    endforeach()
    if(NOT owner)
      fail("no installed package provides ${path} (${soname})")
    endif()
    if(NOT owner IN_LIST depends_names)
      fail("${soname} comes from ${owner}, which Depends does not name: ${field_Depends}")
    endif()
  endforeach()
endif()

# File list: everything under /usr, in the usual places.
run_capture(listing "${DPKG_DEB}" -c "${deb}")
string(REGEX MATCHALL "\\./[^ \n]*" paths "${listing}")
foreach(p IN LISTS paths)
  if(NOT p MATCHES "^\\./(usr/?.*)?$")
    fail("file outside /usr: ${p}")
  endif()
endforeach()
# (The libraries and their links were checked in the unpacked tree.)
set(expected_files "")
foreach(h rylscene.h media.h types.h unknown.h com_ptr.h ffmpeg_source.h)
  list(APPEND expected_files "./usr/include/rylscene/${h}")
endforeach()
list(APPEND expected_files
  ./usr/lib/pkgconfig/rylscene.pc ./usr/lib/pkgconfig/rylscene-ffmpeg.pc
  ./usr/lib/cmake/RylSceneSeqment/RylSceneSeqmentConfig.cmake
  ./usr/lib/cmake/RylSceneSeqment/RylSceneSeqmentConfigVersion.cmake
  ./usr/lib/cmake/RylSceneSeqment/RylSceneSeqmentTargets.cmake
  ./usr/share/doc/rylscene/host-guide.md)
if(HAVE_CLI)
  list(APPEND expected_files ./usr/bin/rylscene ./usr/share/man/man1/rylscene.1.gz)
endif()
foreach(f IN LISTS expected_files)
  if(NOT f IN_LIST paths)
    fail("the package lacks ${f}")
  endif()
endforeach()

# Maintainer scripts and shlibs: the loader cache is refreshed on install
# and removal, and packages built against ours get a versioned dependency.
run(control "${DPKG_DEB}" -e "${deb}" "${WORK_DIR}/control")
file(READ "${WORK_DIR}/control/postinst" postinst)
expect_contains("${postinst}" "ldconfig" "postinst")
file(READ "${WORK_DIR}/control/postrm" postrm)
expect_contains("${postrm}" "ldconfig" "postrm")
file(READ "${WORK_DIR}/control/shlibs" shlibs)
expect_contains("${shlibs}" "libRylSceneSeqment ${SOVERSION} rylscene (>= ${VERSION})" "shlibs")

# The unpacked tree works where it lies: the tool runs and reports the
# version with no help from LD_LIBRARY_PATH, and the pkg-config files
# resolve relative to themselves.
if(HAVE_CLI)
  run_capture(cli_version "${root}/usr/bin/rylscene" --version)
  expect_contains("${cli_version}" "${VERSION}" "rylscene --version")
  expect_loaded_from_prefix("${root}/usr/bin/rylscene" "${root}/usr")
  expect_manual_page("${root}/usr")
endif()
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  run_capture(libdir ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${root}/usr/lib/pkgconfig"
    "${PKG_CONFIG}" --variable=libdir rylscene)
  file(REAL_PATH "${libdir}" libdir)
  expect_equal("${libdir}" "${root}/usr/lib" "pkg-config libdir of the unpacked package")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "Debian package: ok")
