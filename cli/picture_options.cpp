/*
 * Turns the picture options into settings, stopping at the first bad value or clash with its
 * message in error. Clashes with --no-thumbnails come first, then the values, then clashes with
 * --library-pictures. Settings are stored as they are read, so after a false return the result may
 * be half filled.
 */
#include "picture_options.h"

#include "cli.h"
#include "text.h"

namespace cli {

bool ParsePictureOptions(const std::map<std::string, std::string>& options, bool thumbnails,
                         PictureOptions& out, std::string& error) {
    auto has = [&](const char* name) { return options.count(name) != 0; };
    // Throws for an option that was not given, so each call comes after has() for the same name.
    auto value = [&](const char* name) { return options.at(name); };
    const char* const names[] = {"images", "image-size", "image-width", "letterbox",
                                 "library-pictures"};
    for (const char* name : names) {
        if (has(name) && !thumbnails) {
            error = std::string("--") + name + " and --no-thumbnails exclude each other";
            return false;
        }
    }
    PictureSettings& s = out.settings;
    if (has("images")) {
        const auto n = ParseInteger(value("images"), 1, 100);
        if (!n) {
            error = "invalid number of images " + Quoted(value("images")) + " (1 to 100)";
            return false;
        }
        s.perScene = static_cast<int>(*n);
    }
    if (has("image-size") && has("image-width")) {
        error = "--image-size and --image-width exclude each other";
        return false;
    }
    if (has("image-size")) {
        if (!ParsePictureBox(value("image-size"), s.size.boxWidth, s.size.boxHeight)) {
            error = "invalid image size " + Quoted(value("image-size")) +
                    " (WxH, each 16 to 8192, e.g. 640x360)";
            return false;
        }
        s.size.boxGiven = true;
    }
    if (has("image-width")) {
        const auto w = ParseInteger(value("image-width"), 16, 8192);
        if (!w) {
            error = "invalid image width " + Quoted(value("image-width")) + " (16 to 8192)";
            return false;
        }
        if (has("letterbox")) {
            error = "--letterbox needs a box: give --image-size rather than --image-width";
            return false;
        }
        s.size.width = static_cast<int>(*w);
        s.size.boxWidth = s.size.width;
        // A width alone still fills the box, with the largest height --image-size accepts: 640
        // gives 640 by 8192. boxGiven is not set here.
        s.size.boxHeight = 8192;
    }
    // Set from presence alone, so leaving the option out turns it off, whereas an absent number or
    // size keeps the value already in out.
    s.size.letterbox = has("letterbox");
    out.library = has("library-pictures");
    if (out.library) {
        for (const char* name : {"images", "image-size", "image-width", "letterbox"}) {
            if (has(name)) {
                error = std::string("--library-pictures and --") + name +
                        " exclude each other (the library's pictures are its own)";
                return false;
            }
        }
    }
    return true;
}

}  // namespace cli
