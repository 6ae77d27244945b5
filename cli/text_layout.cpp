#include "text_layout.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

namespace cli {
namespace {
constexpr const char* kFont = "DejaVu Sans";
// Whether the caches were filled.
std::atomic<bool> g_used{false};
}  // namespace

TextLayout::TextLayout(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr)) {
    g_used = true;
}

TextLayout::~TextLayout() { g_object_unref(layout_); }

void TextLayout::Measure(const std::string& text, double size, double& w, double& h) {
    Set(text, size, -1);
    int pw, ph;
    pango_layout_get_pixel_size(layout_, &pw, &ph);
    w = pw;
    h = ph;
}

int TextLayout::MissingGlyphs(const std::string& text, double size) {
    Set(text, size, -1);
    return pango_layout_get_unknown_glyphs_count(layout_);
}

void TextLayout::Draw(const std::string& text, double x, double y, Align ax, Align ay, double size,
                      double maxWidth, double angle) {
    Set(text, size, maxWidth);
    int pw, ph;
    pango_layout_get_pixel_size(layout_, &pw, &ph);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, angle);
    const double dx = ax == Align::Start ? 0 : ax == Align::Center ? -pw / 2.0 : -pw;
    const double dy = ay == Align::Start ? 0 : ay == Align::Center ? -ph / 2.0 : -ph;
    cairo_move_to(cr_, dx, dy);
    pango_cairo_update_layout(cr_, layout_);
    pango_cairo_show_layout(cr_, layout_);
    cairo_restore(cr_);
}

void TextLayout::Set(const std::string& text, double size, double maxWidth) {
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFont);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    // Pango wants UTF-8; anything else is shown, not refused.
    std::string valid;
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
        valid = text;
    } else {
        gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        valid = fixed;
        g_free(fixed);
    }
    pango_layout_set_text(layout_, valid.c_str(), -1);
    pango_layout_set_width(layout_, maxWidth > 0 ? static_cast<int>(maxWidth * PANGO_SCALE) : -1);
    pango_layout_set_ellipsize(layout_, maxWidth > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
}

void ReleaseFonts() {
    if (!g_used.exchange(false)) return;
    // Pango sorts the fonts for a text on a thread of its own, which keeps
    // the font map alive until it is done; only once the map is gone are no
    // fonts in use, and may the caches go (Cairo and fontconfig assert
    // that). A map still held after a while is left with its caches.
    static std::atomic<bool> gone;
    gone = false;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    g_object_weak_ref(
        G_OBJECT(map), [](gpointer, GObject*) { gone = true; }, nullptr);
    pango_cairo_font_map_set_default(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!gone) return;
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace cli
