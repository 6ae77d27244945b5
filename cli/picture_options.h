// The detect options that choose each scene's pictures: how many, from
// which frames, how big, and where they come from.
#ifndef RYLSCENE_CLI_PICTURE_OPTIONS_H
#define RYLSCENE_CLI_PICTURE_OPTIONS_H

#include <map>
#include <string>

#include "scene_pictures.h"

namespace cli {

struct PictureOptions {
    PictureSettings settings;
    // Each scene's first frame as the library pictures it, 800 x 600 with
    // bars, instead of pictures from the decoded frames.
    bool library = false;
};

// From the parsed options (by long name): --images, --image-size,
// --image-width, --letterbox, --library-pictures. thumbnails: whether any
// are written at all. On a bad value or a bad combination returns false
// with error set.
bool ParsePictureOptions(const std::map<std::string, std::string>& options, bool thumbnails,
                         PictureOptions& out, std::string& error);

}  // namespace cli

#endif
