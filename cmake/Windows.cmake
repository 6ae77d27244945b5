# Windows-only parts of the build: import libraries for the host DLLs and
# the way tests run under Wine when cross-compiling.

# --- Import libraries for the host DLLs ------------------------------------
# The library imports QZ_ImageProc.dll and RylImageProc.dll by ordinal, as
# the host's own DLLs are reached, and RylFrmRateCalc.dll by name. The import
# libraries are made with dlltool from the .def files in exports/ (the same
# files the stand-in DLLs are linked with, so the ordinals cannot drift). For
# binding by ordinal dlltool needs NONAME on each entry; the stand-ins still
# export the names too, which costs nothing and helps when debugging.
find_program(RYL_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool REQUIRED)
get_filename_component(ryl_dlltool_dir ${RYL_DLLTOOL} DIRECTORY)
string(REGEX REPLACE "dlltool(\\.exe)?$" "as" ryl_as_name ${RYL_DLLTOOL})
find_program(RYL_MINGW_AS NAMES ${ryl_as_name} x86_64-w64-mingw32-as HINTS ${ryl_dlltool_dir})

function(ryl_add_import_lib name by_ordinal)
  set(src_def ${CMAKE_SOURCE_DIR}/exports/${name}.def)
  set(imp_def ${CMAKE_BINARY_DIR}/exports/${name}_imp.def)
  set(imp_lib ${CMAKE_BINARY_DIR}/lib/lib${name}_imp.a)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src_def})
  file(READ ${src_def} def)
  if(by_ordinal)
    # "  Name @N" -> "  Name @N NONAME"; entries without an ordinal stay.
    string(REGEX REPLACE "(@[0-9]+)[ \t]*(\n|$)" "\\1 NONAME\\2" def "${def}")
  endif()
  # Rewritten only when it changes, so a new configure relinks nothing.
  file(WRITE ${imp_def}.new "${def}")
  configure_file(${imp_def}.new ${imp_def} COPYONLY)
  set(as_option)
  if(RYL_MINGW_AS)
    set(as_option --as ${RYL_MINGW_AS})
  endif()
  add_custom_command(OUTPUT ${imp_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${RYL_DLLTOOL} ${as_option} --machine i386:x86-64 --input-def ${imp_def}
            --dllname ${name}.dll --output-lib ${imp_lib}
    DEPENDS ${imp_def}
    COMMENT "Import library for ${name}.dll"
    VERBATIM)
  add_custom_target(${name}_implib DEPENDS ${imp_lib})
  add_library(${name}_imp INTERFACE)
  target_link_libraries(${name}_imp INTERFACE ${imp_lib})
  add_dependencies(${name}_imp ${name}_implib)
endfunction()

ryl_add_import_lib(QZ_ImageProc TRUE)
ryl_add_import_lib(RylImageProc TRUE)
ryl_add_import_lib(RylFrmRateCalc FALSE)

# Whoever links an import library also needs the DLL beside it to run. The
# stand-in DLLs are defined later (stand-ins/), hence the deferred call.
function(ryl_windows_finish)
  foreach(name QZ_ImageProc RylImageProc RylFrmRateCalc)
    if(TARGET ${name})
      add_dependencies(${name}_imp ${name})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ryl_windows_finish)

# --- Running tests under Wine ----------------------------------------------
# Test programs and the C host run through a wrapper that uses a Wine prefix
# of this build folder, no display and no Wine debug output. Wine takes TEMP
# and TMP from the prefix's registry rather than from the environment, so
# the wrapper hands the private temporary folder of the test runner to a
# small launcher (tests/windows/wine_launcher.c) that sets it for the test.
if(CMAKE_CROSSCOMPILING)
  find_program(RYL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  find_program(RYL_WINEBOOT NAMES wineboot NO_CMAKE_FIND_ROOT_PATH)
  find_program(RYL_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(RYL_WINE)
    set(RYL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for running the tests")
    set(RYL_WINE_LAUNCHER ${RYL_OUT}/ryl_wine_launcher.exe)
    set(RYL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/WindowsWineRun.sh.in ${RYL_WINE_RUN}
      @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RYL_WINE_RUN})
    set(RYL_TEST_RUNNER ${RYL_WINE_RUN})
  else()
    message(WARNING "wine not found: the Windows tests can be built but not run")
  endif()
endif()
