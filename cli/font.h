// A small built-in bitmap font (5 x 7 cells, upper-case letters, digits and
// the punctuation of timecodes and file names) for the contact sheet labels.
#ifndef RYLSCENE_CLI_FONT_H
#define RYLSCENE_CLI_FONT_H

#include <string>

#include "image.h"

namespace cli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // one blank column between glyphs

// Width in pixels of text drawn at the given scale.
int TextWidth(const std::string& text, int scale);

// Draws text with its top-left corner at (x, y), each font pixel a
// scale x scale square. Lower-case letters are drawn as upper-case,
// characters without a glyph as '?' (a UTF-8 sequence counts once, and so
// does each ill-formed part of one).
void DrawText(Image& dest, int x, int y, const std::string& text, int scale, uint32_t bgra);

}  // namespace cli

#endif
