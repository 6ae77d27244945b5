# Runs the host guide's example on a generated video with two hard cuts and
# checks its report, the saved thumbnail and that no scene file outlives
# the scene object.
#
#   cmake -DEXAMPLE= -DFFMPEG= -DWORK_DIR= -P example_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/tmp")
set(ENV{TMPDIR} "${WORK_DIR}/tmp")

set(video "${WORK_DIR}/three-shots.mp4")
run(video "${FFMPEG}" -nostdin -loglevel error -y
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=1"
  -f lavfi -i "color=c=white:size=320x240:rate=25:duration=1"
  -f lavfi -i "color=c=0x202060:size=320x240:rate=25:duration=1"
  -filter_complex "[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p"
  -c:v libx264 -preset ultrafast "${video}")

set(bmp "${WORK_DIR}/thumb.bmp")
run_capture(out "${EXAMPLE}" "${video}" "${bmp}")
message(STATUS "${out}")
expect_contains("${out}" "3 scene(s) in 0..3000 ms:" "scene count")
foreach(start 0 1000 2000)
  string(REGEX MATCH "\n +${start} ms +\\+ +1000 ms +[^\n]+\\.bmp" line "${out}")
  if(NOT line)
    fail("no 1000 ms scene at ${start} ms in:\n${out}")
  endif()
endforeach()
expect_contains("${out}" "thumbnail at 3 s: 320 x 240, 32 bits per pixel" "extractor")
expect_contains("${out}" "\ndone" "example result")
file(READ "${bmp}" magic LIMIT 2)
expect_equal("${magic}" "BM" "saved thumbnail")

file(GLOB left "${WORK_DIR}/tmp/*")
if(left)
  fail("files left in the temporary folder: ${left}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
