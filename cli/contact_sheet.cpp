#include "contact_sheet.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "files.h"
#include "font.h"

namespace cli {
namespace {

constexpr uint32_t kBackground = 0xFF202020u;  // 0xAARRGGBB in memory order B, G, R, A
constexpr uint32_t kTileBackground = 0xFF000000u;
constexpr uint32_t kText = 0xFFF0F0F0u;
constexpr uint32_t kTitle = 0xFFFFD060u;
constexpr int kPad = 12;
constexpr int kScale = 2;
constexpr int kLabelHeight = kGlyphHeight * kScale + 10;
constexpr int kTitleHeight = kGlyphHeight * kScale + 16;
constexpr int kMaxColumns = 8;
constexpr int kCellWidth = kTileWidth + kPad;
constexpr int kCellHeight = kTileHeight + kLabelHeight + kPad;
// The title band: everything above the first row of tiles.
constexpr int kHeadHeight = kTitleHeight + kPad;

// Cuts text to the number of glyphs that fit into width pixels.
std::string Fit(const std::string& text, int width) {
    std::string t = text;
    while (!t.empty() && TextWidth(t, kScale) > width) t.pop_back();
    return t;
}

bool Seek(std::FILE* f, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

ContactSheet::~ContactSheet() {
    if (file_) std::fclose(file_);
}

bool ContactSheet::Open(const std::filesystem::path& dir, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    Image tile;
    if (picture.width > 0 && picture.height > 0) {
        const double f = std::min(static_cast<double>(kTileWidth) / picture.width,
                                  static_cast<double>(kTileHeight) / picture.height);
        const int w = std::max(1, static_cast<int>(picture.width * f));
        const int h = std::max(1, static_cast<int>(picture.height * f));
        tile = Resize(picture, w, h);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) {
        error = "the contact sheet has no scratch file";
        return false;
    }
    if (static_cast<size_t>(index) >= tiles_.size()) tiles_.resize(static_cast<size_t>(index) + 1);
    Tile& t = tiles_[static_cast<size_t>(index)];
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

ContactSheet::Layout ContactSheet::LayoutFor(int n) {
    Layout l;
    l.count = n;
    l.columns =
        std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(n, 1))))), 1,
                   kMaxColumns);
    l.rows = std::max(1, (n + l.columns - 1) / l.columns);
    l.width = kPad + l.columns * kCellWidth;
    l.height = kHeadHeight + l.rows * kCellHeight;
    return l;
}

std::vector<ContactSheet::Tile> ContactSheet::Shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Tile> shown;
    shown.reserve(count_);
    for (const Tile& t : tiles_) {
        if (t.present) shown.push_back(t);
    }
    return shown;
}

bool ContactSheet::ReadTile(const Tile& tile, Image& out) const {
    out.width = tile.width;
    out.height = tile.height;
    out.bgra.resize(static_cast<size_t>(tile.width) * tile.height * 4);
    if (out.bgra.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ && Seek(file_, tile.offset) &&
           std::fread(out.bgra.data(), 1, out.bgra.size(), file_) == out.bgra.size();
}

bool ContactSheet::DrawBand(const Layout& layout, const std::vector<Tile>& tiles,
                            const std::string& title, int top, Image& band, Image& scratch) const {
    FillRect(band, 0, 0, band.width, band.height, kBackground);
    const int bottom = top + band.height;
    if (top < kHeadHeight) {
        DrawText(band, kPad, (kTitleHeight - kGlyphHeight * kScale) / 2 + 2 - top,
                 Fit(title, layout.width - 2 * kPad), kScale, kTitle);
    }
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
            Blit(scratch, band, x + (kTileWidth - t.width) / 2,
                 y - top + (kTileHeight - t.height) / 2);
            DrawText(band, x, y - top + kTileHeight + 5, Fit(t.label, kTileWidth), kScale, kText);
        }
    }
    return true;
}

Image ContactSheet::Render(const std::string& title) const {
    const std::vector<Tile> tiles = Shown();
    const Layout layout = LayoutFor(static_cast<int>(tiles.size()));
    Image sheet(layout.width, layout.height, kBackground);
    Image scratch;
    if (!DrawBand(layout, tiles, title, 0, sheet, scratch)) return Image();
    return sheet;
}

std::unique_ptr<SheetRows> ContactSheet::Rows(const std::string& title,
                                              std::function<bool()> stop) const {
    return std::unique_ptr<SheetRows>(new SheetRows(*this, title, std::move(stop)));
}

SheetRows::SheetRows(const ContactSheet& sheet, std::string title, std::function<bool()> stop)
    : sheet_(sheet), title_(std::move(title)), stop_(std::move(stop)), tiles_(sheet.Shown()) {
    layout_ = ContactSheet::LayoutFor(static_cast<int>(tiles_.size()));
}

const uint8_t* SheetRows::Row(int y) {
    if (y < 0 || y >= layout_.height) return nullptr;
    if (bandTop_ < 0 || y < bandTop_ || y >= bandTop_ + band_.height) {
        // The title band, or one row of tiles with its labels.
        const int top = y < kHeadHeight ? 0 : y - (y - kHeadHeight) % kCellHeight;
        const int height = y < kHeadHeight ? kHeadHeight : kCellHeight;
        if (stop_ && stop_()) return nullptr;
        if (band_.width != layout_.width || band_.height != height)
            band_ = Image(layout_.width, height);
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
