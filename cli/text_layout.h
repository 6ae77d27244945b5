// Text set with Pango on a Cairo surface: the one font set-up of the tool's
// pictures (the statistics plot, the contact sheet's labels). DejaVu Sans
// first; fontconfig finds the glyphs it lacks in the other installed fonts,
// so names in any script show as they are.
#ifndef RYLSCENE_CLI_TEXT_LAYOUT_H
#define RYLSCENE_CLI_TEXT_LAYOUT_H

#include <string>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace cli {

enum class Align { Start, Center, End };

class TextLayout {
public:
    explicit TextLayout(cairo_t* cr);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // The text's size in pixels at size pixels a line.
    void Measure(const std::string& text, double size, double& w, double& h);
    // Characters of text that no installed font has a glyph for (drawn as
    // boxes).
    int MissingGlyphs(const std::string& text, double size);
    // At (x, y), aligned in both directions; maxWidth > 0 ellipsizes. In the
    // surface's current source colour.
    void Draw(const std::string& text, double x, double y, Align ax, Align ay, double size,
              double maxWidth = -1, double angle = 0);

private:
    void Set(const std::string& text, double size, double maxWidth);

    cairo_t* cr_;
    PangoLayout* layout_;
};

// Frees the font caches that Pango, Cairo and fontconfig keep for the life
// of the process once text was drawn. For the very end of a program (leak
// checkers count the caches otherwise); no text may be drawn after it. Does
// nothing when no text was drawn.
void ReleaseFonts();

}  // namespace cli

#endif
