# Flags of a file of AVX2 kernels. The code checks the CPU before calling
# into such a file; where the compiler cannot target AVX2, the file builds
# without them and must then leave its kernels out. Sets `result` to TRUE
# when the flags apply.
include(CheckCXXCompilerFlag)
function(ryl_avx2_source file result)
  check_cxx_compiler_flag(-mavx2 RYL_HAVE_MAVX2)
  if(NOT RYL_HAVE_MAVX2)
    set(${result} FALSE PARENT_SCOPE)
    return()
  endif()
  set(flags -mavx2)
  if(WIN32)
    # The Windows x64 ABI aligns the stack to 16 bytes only, and GCC does not
    # realign it for 32-byte spills; make the assembler use unaligned moves.
    list(APPEND flags -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${flags}")
  set(${result} TRUE PARENT_SCOPE)
endfunction()
