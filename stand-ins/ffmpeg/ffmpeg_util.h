// Helpers of the FFmpeg media source that do not touch FFmpeg's decoding:
// the media file's descriptor, result codes and their texts.
#ifndef RYLSCENE_STANDINS_FFMPEG_UTIL_H
#define RYLSCENE_STANDINS_FFMPEG_UTIL_H

#include "rylscene/types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rylffmpeg {

// Opens the file for reading and keeps it only when what was opened is a
// regular file; *fd is the descriptor, -1 on failure. The open itself cannot
// block: a FIFO or a device put at the name is refused, whenever it got
// there, and the source reads the file it checked through this descriptor
// alone.
HRESULT OpenRegularFile(const WCHAR* widePath, const std::string& utf8Path, int* fd);
void CloseFile(int fd);
// Up to size bytes at the file position: the count, 0 at the end, or a
// negative AVERROR code.
int ReadFile(int fd, uint8_t* buffer, int size);
// lseek: the new position, or a negative AVERROR code.
int64_t SeekFile(int fd, int64_t offset, int whence);
// The size in bytes, or a negative AVERROR code.
int64_t FileSize(int fd);

// The factory's result for an error of avformat_open_input or
// avformat_find_stream_info.
HRESULT OpenErrorToHresult(int averror, bool deadlinePassed);

size_t ErrorText(HRESULT result, char* buffer, size_t size);

}  // namespace rylffmpeg

#endif
