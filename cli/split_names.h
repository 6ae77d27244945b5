// Names of the clips: the template with its placeholders, made into one
// safe file name.
#ifndef RYLSCENE_CLI_SPLIT_NAMES_H
#define RYLSCENE_CLI_SPLIT_NAMES_H

#include <cstdint>
#include <string>

namespace cli {

struct ClipNameFields {
    std::string videoName;
    int number = 0;
    int numberWidth = 3;  // $SCENE_NUMBER is zero-padded to this
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
};

// The template with $NAME or ${NAME} replaced, "$$" giving "$":
//   $VIDEO_NAME    the video's name
//   $SCENE_NUMBER  the scene's number, zero-padded
//   $START_TIME, $END_TIME    hh;mm;ss.mmm (';' rather than ':', which
//                             some file systems refuse)
//   $START_FRAME, $END_FRAME  first frame of the scene, first frame after it
//   $START_PTS, $END_PTS      the times in milliseconds
// Anything else after a '$' stays as it is.
std::string ExpandClipTemplate(const std::string& nameTemplate, const ClipNameFields& fields);

// One file name that stays inside its folder: '/', '\\', control
// characters and bytes that are not UTF-8 become '_', and so does a
// leading '.', so that no name is ".", ".." or hidden. The stem is cut (at
// a character boundary) so that stem + "." + extension fits in 255 bytes;
// an empty stem becomes "_".
std::string SafeClipFileName(const std::string& stem, const std::string& extension);

// The clip's file name: the template expanded and made safe, with the
// extension. A name too long for the file system loses the end of the
// video's name first, so that the scene's own placeholders stay.
std::string ClipFileName(const std::string& nameTemplate, ClipNameFields fields,
                         const std::string& extension);

// "demo" for "dir/demo.mp4"; "video" when nothing is left.
std::string VideoStem(const std::string& path);
// "mp4" for "dir/demo.mp4"; "" without an extension.
std::string VideoExtension(const std::string& path);

// Digits of the largest scene number, at least 3.
int SceneNumberWidth(int largestNumber);

}  // namespace cli

#endif
