// The contact sheet: every scene's thumbnail in a grid, labelled with its
// scene number and start timecode, under a title line; in pages of at most
// kTilesPerPage tiles (some 4,500 pixels high), so that a video of thousands
// of scenes makes pages every viewer and every format can take (JPEG stops
// at 65,500 pixels a side).
#ifndef RYLSCENE_CLI_CONTACT_SHEET_H
#define RYLSCENE_CLI_CONTACT_SHEET_H

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"

namespace cli {

constexpr int kTileWidth = 320;
constexpr int kTileHeight = 240;
constexpr int kTilesPerPage = 8 * 16;

// contact-sheet.EXT when there is one page, else contact-sheet-001.EXT for
// the first (page 0) of them, and so on.
std::string ContactSheetName(int page, int pages, ImageFormat format);

class SheetRows;

// Tiles are scaled down as they come and kept in a scratch file rather than
// in memory, and the sheet is made band by band as the encoder asks for its
// rows: memory use stays the same however many scenes there are (a sheet of
// a thousand scenes is some 380 MB of pixels). The page cache keeps the
// tiles in memory in practice.
class ContactSheet {
public:
    ContactSheet() = default;
    ContactSheet(const ContactSheet&) = delete;
    ContactSheet& operator=(const ContactSheet&) = delete;
    ~ContactSheet();

    // Makes the scratch file in dir. On failure error says why.
    bool Open(const std::filesystem::path& dir, std::string& error);
    // Scales the picture to a tile, aspect ratio kept, and keeps it as the
    // tile at position index; the sheet shows the tiles in the order of
    // their positions. Any thread may call it.
    bool Add(int index, const Image& picture, const std::string& label, std::string& error);
    size_t size() const;
    // Pages the tiles fill; 0 without tiles.
    int pages() const;

    // The rows of a page (from 0) for EncodeImage. Each band of rows is made
    // when first asked for; stop is asked before each band, and true ends
    // the rows.
    std::unique_ptr<SheetRows> Rows(const std::string& title, int page = 0,
                                    std::function<bool()> stop = nullptr) const;
    // A whole page in memory at once: the plain reference that the rows are
    // checked against.
    Image Render(const std::string& title, int page = 0) const;

private:
    friend class SheetRows;
    struct Tile {
        bool present = false;
        int width = 0;
        int height = 0;
        int64_t offset = 0;  // in the scratch file, width * height * 4 bytes
        std::string label;
    };
    struct Layout {
        int count = 0;
        int columns = 1;
        int rows = 1;
        int width = 0;
        int height = 0;
    };
    // Pages of a sheet of several all have the full number of columns.
    static Layout LayoutFor(int count, bool severalPages);
    // The tiles of a page in the order the sheet shows them.
    std::vector<Tile> Shown(int page) const;
    bool ReadTile(const Tile& tile, Image& out) const;
    // Draws the part of the sheet from row top down into band.
    bool DrawBand(const Layout& layout, const std::vector<Tile>& tiles, const std::string& title,
                  int top, Image& band, Image& scratch) const;

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    int64_t end_ = 0;
    std::vector<Tile> tiles_;
    size_t count_ = 0;
};

class SheetRows final : public RowSource {
public:
    int width() const override { return layout_.width; }
    int height() const override { return layout_.height; }
    const uint8_t* Row(int y) override;
    // Why Row gave null: empty when it was told to stop.
    const std::string& failure() const { return failure_; }

private:
    friend class ContactSheet;
    SheetRows(const ContactSheet& sheet, std::string title, int page, std::function<bool()> stop);

    const ContactSheet& sheet_;
    std::string title_;
    std::function<bool()> stop_;
    ContactSheet::Layout layout_;
    std::vector<ContactSheet::Tile> tiles_;
    Image band_;
    Image scratch_;
    int bandTop_ = -1;
    std::string failure_;
};

}  // namespace cli

#endif
