/*
 * Scales pictures down to tiles, appends their pixels to one scratch file and later paints them,
 * with labels, into pages. Add writes the pixels and records where they lie; Shown copies one
 * page's records, LayoutFor sizes its grid, and DrawBand reads the tiles back and paints a
 * horizontal stretch of the page. Render calls DrawBand once for a whole page and SheetRows once
 * per band, so both share one geometry. Open must succeed before Add can keep a tile. One mutex
 * guards the records and the file position.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <cairo.h>

#include "files.h"
#include "text_layout.h"

namespace cli {
namespace {

constexpr uint32_t kBackground = 0xFF202020u;  // 0xAARRGGBB in memory order B, G, R, A
constexpr uint32_t kTileBackground = 0xFF000000u;
constexpr double kText[] = {240 / 255.0, 240 / 255.0, 240 / 255.0};
constexpr double kTitle[] = {255 / 255.0, 208 / 255.0, 96 / 255.0};
constexpr int kPad = 12;
constexpr int kLabelHeight = 24;
constexpr int kTitleHeight = 30;
constexpr double kLabelSize = 14;  // pixels a line
constexpr double kTitleSize = 17;
constexpr int kMaxColumns = 8;
// Distance from one tile to the next: 332 pixels across and, with the label, 276 down. The padding
// follows each tile, so LayoutFor adds just one more kPad on the left.
constexpr int kCellWidth = kTileWidth + kPad;
constexpr int kCellHeight = kTileHeight + kLabelHeight + kPad;
// The title band: everything above the first row of tiles.
constexpr int kHeadHeight = kTitleHeight + kPad;

// Text on the band in memory, which is laid out as Cairo's RGB24.
class BandText {
public:
    // Cairo draws straight into band's pixels and does not own them, so band must outlive this
    // object and keep its buffer unresized meanwhile.
    explicit BandText(Image& band)
        : surface_(cairo_image_surface_create_for_data(band.bgra.data(), CAIRO_FORMAT_RGB24,
                                                       band.width, band.height, band.width * 4)),
          cr_(cairo_create(surface_)),
          layout_(cr_) {}
    ~BandText() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    BandText(const BandText&) = delete;
    BandText& operator=(const BandText&) = delete;
    // Vertically centred on y, cut with an ellipsis to width.
    void Draw(const std::string& text, int x, double y, double size, const double* rgb, int width) {
        cairo_set_source_rgb(cr_, rgb[0], rgb[1], rgb[2]);
        layout_.Draw(text, x, y, Align::Start, Align::Center, size, width);
    }
    // Cairo may hold drawing back; this must run before the band's bytes are read.
    void Flush() { cairo_surface_flush(surface_); }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    TextLayout layout_;
};

// Needs 64-bit offsets: a full tile takes 320 * 240 * 4 = 307,200 bytes, so about 7,000 of them
// pass 2 GiB.
bool Seek(std::FILE* f, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

std::string ContactSheetName(int page, int pages, ImageFormat format) {
    if (pages <= 1) return std::string("contact-sheet.") + Extension(format);
    char name[48];
    std::snprintf(name, sizeof name, "contact-sheet-%03d.%s", page + 1, Extension(format));
    return name;
}

ContactSheet::~ContactSheet() {
    if (file_) std::fclose(file_);
}

bool ContactSheet::Open(const std::filesystem::path& dir, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Opening again starts an empty sheet. If it fails, file_ is null and Add refuses tiles.
    if (file_) std::fclose(file_);
    file_ = OpenScratchFile(dir, error);
    end_ = 0;
    tiles_.clear();
    count_ = 0;
    return file_ != nullptr;
}

bool ContactSheet::Add(int index, const Image& picture, const std::string& label,
                       std::string& error) {
    if (index < 0) {
        error = "invalid tile position";
        return false;
    }
    // Scaling happens before the lock is taken, so threads can scale at the same time. A picture
    // without pixels still becomes a tile, 0 x 0, which keeps its place and label.
    Image tile;
    if (picture.width > 0 && picture.height > 0) {
        // The tighter side decides: 1280x720 gives min(0.25, 0.33), so the tile is 320x180.
        // Smaller pictures are enlarged.
        const double f = std::min(static_cast<double>(kTileWidth) / picture.width,
                                  static_cast<double>(kTileHeight) / picture.height);
        // A very long, thin picture could round down to 0 pixels on one side.
        const int w = std::max(1, static_cast<int>(picture.width * f));
        const int h = std::max(1, static_cast<int>(picture.height * f));
        tile = Resize(picture, w, h);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) {
        error = "the contact sheet has no scratch file";
        return false;
    }
    // Tiles may come in any order; skipped positions stay not present, and Shown passes over them.
    if (static_cast<size_t>(index) >= tiles_.size()) tiles_.resize(static_cast<size_t>(index) + 1);
    Tile& t = tiles_[static_cast<size_t>(index)];
    // Adding a position again replaces its record without counting it twice; the new pixels are
    // appended and the old ones stay unused in the file.
    if (!t.present) ++count_;
    t.present = true;
    t.width = tile.width;
    t.height = tile.height;
    t.label = label;
    t.offset = end_;
    if (!tile.bgra.empty()) {
        if (!Seek(file_, end_) ||
            std::fwrite(tile.bgra.data(), 1, tile.bgra.size(), file_) != tile.bgra.size()) {
            error = std::string("cannot keep the tile: ") + std::strerror(errno);
            // Drops the record, including one it replaced. end_ has not moved, so the next tile
            // overwrites what was partly written.
            t = Tile();
            --count_;
            return false;
        }
        end_ += static_cast<int64_t>(tile.bgra.size());
    }
    return true;
}

size_t ContactSheet::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

int ContactSheet::pages() const {
    // Rounds up: 128 tiles make 1 page, 129 make 2. size() takes the mutex, so this must not be
    // called with it held.
    return static_cast<int>((size() + kTilesPerPage - 1) / kTilesPerPage);
}

ContactSheet::Layout ContactSheet::LayoutFor(int n, bool severalPages) {
    Layout l;
    // A single page is roughly square: 5 tiles give 3 columns and 2 rows, and 128 reach the limit
    // of 8 columns with 16 rows. No tiles still give one empty cell.
    l.count = n;
    l.columns = severalPages ? kMaxColumns
                             : std::clamp(static_cast<int>(std::ceil(
                                              std::sqrt(static_cast<double>(std::max(n, 1))))),
                                          1, kMaxColumns);
    l.rows = std::max(1, (n + l.columns - 1) / l.columns);
    l.width = kPad + l.columns * kCellWidth;
    l.height = kHeadHeight + l.rows * kCellHeight;
    return l;
}

std::vector<ContactSheet::Tile> ContactSheet::Shown(int page) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Tile> shown;
    // Pages count present tiles, not positions, so gaps leave no holes in the grid. The result is
    // a copy that later calls to Add do not change.
    const size_t first = static_cast<size_t>(std::max(page, 0)) * kTilesPerPage;
    size_t n = 0;
    for (const Tile& t : tiles_) {
        if (!t.present) continue;
        if (n >= first && n < first + kTilesPerPage) shown.push_back(t);
        ++n;
    }
    return shown;
}

bool ContactSheet::ReadTile(const Tile& tile, Image& out) const {
    out.width = tile.width;
    out.height = tile.height;
    out.bgra.resize(static_cast<size_t>(tile.width) * tile.height * 4);
    if (out.bgra.empty()) return true;
    // Seek and read share the file position with Add, so both stay under one lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ && Seek(file_, tile.offset) &&
           std::fread(out.bgra.data(), 1, out.bgra.size(), file_) == out.bgra.size();
}

bool ContactSheet::DrawBand(const Layout& layout, const std::vector<Tile>& tiles,
                            const std::string& title, int top, Image& band, Image& scratch) const {
    FillRect(band, 0, 0, band.width, band.height, kBackground);
    const int bottom = top + band.height;
    BandText text(band);
    if (top < kHeadHeight) {
        text.Draw(title, kPad, kTitleHeight / 2.0 + 3 - top, kTitleSize, kTitle,
                  layout.width - 2 * kPad);
    }
    // The first row of tiles that can reach into the band: top 318 gives (318 - 42) / 276 = 1.
    const int firstRow = std::max(0, (top - kHeadHeight) / kCellHeight);
    for (int row = firstRow; row < layout.rows; ++row) {
        const int y = kHeadHeight + row * kCellHeight;
        if (y >= bottom) break;
        for (int col = 0; col < layout.columns; ++col) {
            const size_t i = static_cast<size_t>(row) * layout.columns + col;
            if (i >= tiles.size()) break;
            const Tile& t = tiles[i];
            if (!ReadTile(t, scratch)) return false;
            const int x = kPad + col * kCellWidth;
            FillRect(band, x, y - top, kTileWidth, kTileHeight, kTileBackground);
            // Centres the tile on its black box: a 320x180 one leaves 30 rows above and below.
            Blit(scratch, band, x + (kTileWidth - t.width) / 2,
                 y - top + (kTileHeight - t.height) / 2);
            text.Draw(t.label, x, y - top + kTileHeight + kLabelHeight / 2.0 + 1, kLabelSize, kText,
                      kTileWidth);
        }
    }
    text.Flush();
    return true;
}

Image ContactSheet::Render(const std::string& title, int page) const {
    const std::vector<Tile> tiles = Shown(page);
    const Layout layout = LayoutFor(static_cast<int>(tiles.size()), pages() > 1);
    Image sheet(layout.width, layout.height, kBackground);
    Image scratch;
    if (!DrawBand(layout, tiles, title, 0, sheet, scratch)) return Image();
    return sheet;
}

std::unique_ptr<SheetRows> ContactSheet::Rows(const std::string& title, int page,
                                              std::function<bool()> stop) const {
    // SheetRows keeps a reference to this sheet, which must outlive it. Its constructor is
    // private, so make_unique cannot be used.
    return std::unique_ptr<SheetRows>(new SheetRows(*this, title, page, std::move(stop)));
}

SheetRows::SheetRows(const ContactSheet& sheet, std::string title, int page,
                     std::function<bool()> stop)
    : sheet_(sheet), title_(std::move(title)), stop_(std::move(stop)), tiles_(sheet.Shown(page)) {
    layout_ = ContactSheet::LayoutFor(static_cast<int>(tiles_.size()), sheet.pages() > 1);
}

// The pointer is into band_ and holds only until a row of another band is asked for. Reading
// downwards draws each band once; going back draws it again.
const uint8_t* SheetRows::Row(int y) {
    if (y < 0 || y >= layout_.height) return nullptr;
    if (bandTop_ < 0 || y < bandTop_ || y >= bandTop_ + band_.height) {
        // The title band, or one row of tiles with its labels.
        const int top = y < kHeadHeight ? 0 : y - (y - kHeadHeight) % kCellHeight;
        // Bands begin at cell borders: row 400 is (400 - 42) % 276 = 82 rows into its band, so top
        // is 318.
        const int height = y < kHeadHeight ? kHeadHeight : kCellHeight;
        if (stop_ && stop_()) return nullptr;
        if (band_.width != layout_.width || band_.height != height)
            band_ = Image(layout_.width, height);
        // Marks the band invalid while it is drawn, so that after a failure a later call cannot
        // return half-drawn rows.
        bandTop_ = -1;
        if (!sheet_.DrawBand(layout_, tiles_, title_, top, band_, scratch_)) {
            failure_ = "cannot read a tile back from the scratch file";
            return nullptr;
        }
        bandTop_ = top;
    }
    return band_.Pixel(0, y - bandTop_);
}

}  // namespace cli
