// What the editor files say about the media beyond its picture: its sound,
// so that editors lay the audio beside the cuts, and its own timecode, so
// that source times are the frames' timecode as the editor reads it.
#ifndef RYLSCENE_CLI_MEDIA_FACTS_H
#define RYLSCENE_CLI_MEDIA_FACTS_H

#include <string>

namespace cli {

struct MediaFacts {
    int audioChannels = 0;  // of the first audio stream; 0: no sound
    int audioSampleRate = 0;
    std::string timecode;  // the container's start timecode label, e.g. 01:00:00:00; empty: none
};

// Opens the file as the media source does (regular files only, its
// container whitelist, no other file or protocol). A file it cannot read
// gives no facts: the editor files then describe the picture alone.
MediaFacts ReadMediaFacts(const std::string& path);

}  // namespace cli

#endif
