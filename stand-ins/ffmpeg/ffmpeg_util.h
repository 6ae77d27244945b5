// Helpers of the FFmpeg media source that do not touch FFmpeg's decoding:
// file checks, result codes and their texts.
#ifndef RYLSCENE_STANDINS_FFMPEG_UTIL_H
#define RYLSCENE_STANDINS_FFMPEG_UTIL_H

#include "rylscene/types.h"

#include <cstddef>
#include <string>

namespace rylffmpeg {

// S_OK for an existing regular file. Anything else (a directory, a FIFO
// that would block the open, a device) is refused before FFmpeg sees it.
HRESULT CheckRegularFile(const WCHAR* widePath, const std::string& utf8Path);

// The factory's result for an error of avformat_open_input or
// avformat_find_stream_info.
HRESULT OpenErrorToHresult(int averror, bool deadlinePassed);

size_t ErrorText(HRESULT result, char* buffer, size_t size);

}  // namespace rylffmpeg

#endif
