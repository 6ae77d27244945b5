#include "contact_sheet.h"

#include <algorithm>
#include <cmath>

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

// Cuts text to the number of glyphs that fit into width pixels.
std::string Fit(const std::string& text, int width) {
    std::string t = text;
    while (!t.empty() && TextWidth(t, kScale) > width) t.pop_back();
    return t;
}

}  // namespace

void ContactSheet::Add(const Image& picture, const std::string& label) {
    SheetTile tile;
    tile.label = label;
    if (picture.width > 0 && picture.height > 0) {
        const double f = std::min(static_cast<double>(kTileWidth) / picture.width,
                                  static_cast<double>(kTileHeight) / picture.height);
        const int w = std::max(1, static_cast<int>(picture.width * f));
        const int h = std::max(1, static_cast<int>(picture.height * f));
        tile.picture = Resize(picture, w, h);
    }
    tiles_.push_back(std::move(tile));
}

Image ContactSheet::Render() const {
    const int n = static_cast<int>(tiles_.size());
    const int columns =
        std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(n, 1))))), 1,
                   kMaxColumns);
    const int rows = std::max(1, (n + columns - 1) / columns);
    const int cellW = kTileWidth + kPad;
    const int cellH = kTileHeight + kLabelHeight + kPad;
    const int width = kPad + columns * cellW;
    const int height = kTitleHeight + kPad + rows * cellH;
    Image sheet(width, height, kBackground);
    DrawText(sheet, kPad, (kTitleHeight - kGlyphHeight * kScale) / 2 + 2,
             Fit(title_, width - 2 * kPad), kScale, kTitle);
    for (int i = 0; i < n; ++i) {
        const SheetTile& t = tiles_[i];
        const int x = kPad + (i % columns) * cellW;
        const int y = kTitleHeight + kPad + (i / columns) * cellH;
        FillRect(sheet, x, y, kTileWidth, kTileHeight, kTileBackground);
        Blit(t.picture, sheet, x + (kTileWidth - t.picture.width) / 2,
             y + (kTileHeight - t.picture.height) / 2);
        DrawText(sheet, x, y + kTileHeight + 5, Fit(t.label, kTileWidth), kScale, kText);
    }
    return sheet;
}

}  // namespace cli
