# The host components the library links against: the imaging libraries and
# the frame-rate functions. Here they are our stand-ins (stand-ins/); on
# Windows the library imports them through import libraries made from the
# .def files in exports/ (by ordinal for the imaging DLLs).
find_package(Threads REQUIRED)
add_library(ryl_host_libs INTERFACE)
function(ryl_link_host_libs)
  foreach(lib QZ_ImageProc RylImageProc RylFrmRateCalc)
    if(WIN32 AND TARGET ${lib}_imp)
      target_link_libraries(ryl_host_libs INTERFACE ${lib}_imp)
    elseif(TARGET ${lib})
      target_link_libraries(ryl_host_libs INTERFACE ${lib})
    endif()
  endforeach()
endfunction()
