// The contact sheet: every scene's thumbnail in a grid, labelled with its
// scene number and start timecode, under a title line.
#ifndef RYLSCENE_CLI_CONTACT_SHEET_H
#define RYLSCENE_CLI_CONTACT_SHEET_H

#include <string>
#include <vector>

#include "image.h"

namespace cli {

constexpr int kTileWidth = 320;
constexpr int kTileHeight = 240;

struct SheetTile {
    Image picture;      // any size; scaled to the tile, aspect ratio kept
    std::string label;  // e.g. "#3  00:00:05.400"
};

class ContactSheet {
public:
    explicit ContactSheet(std::string title) : title_(std::move(title)) {}
    // Scales the picture down at once, so that a long list of scenes keeps
    // only tile-sized pictures in memory.
    void Add(const Image& picture, const std::string& label);
    size_t size() const { return tiles_.size(); }
    Image Render() const;

private:
    std::string title_;
    std::vector<SheetTile> tiles_;
};

}  // namespace cli

#endif
