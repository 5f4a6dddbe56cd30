// What the contact sheet and the layout map draw with.
#include "tool.h"

namespace pcxtool {

// Draws lines of text into white 32-bit strips and copies images onto a larger one, overwriting
// what was there. Lines from wrapped fit textBlock's strip when both get the same width and font.
void pasteAt(Pix* sheet, Pix* part, int32_t x, int32_t y) {
    pixRasterop(sheet, x, y, pixGetWidth(part), pixGetHeight(part), PIX_SRC, part, 0, 0);
}

// Null when the strip cannot be created. Two lines of height 10 with a gap of 2 take 2 * 12 + 2 =
// 26 pixels.
PixPtr textBlock(const std::vector<std::string>& lines, int32_t width, L_BMF* font) {
    const int32_t step = font->lineheight + font->vertlinesep;
    PixPtr strip(pixCreate(width, int32_t(lines.size()) * step + font->vertlinesep, 32));
    if (!strip) return nullptr;
    pixSetAllArbitrary(strip.get(), DRAWN_WHITE);
    for (size_t i = 0; i < lines.size(); ++i) {
        l_int32 drawn = 0, overflow = 0;
        pixSetTextline(strip.get(), font, lines[i].c_str(), DRAWN_BLACK, 2,
                       font->vertlinesep + int32_t(i) * step + font->baseline1, &drawn, &overflow);
    }
    return strip;
}

std::vector<std::string> wrapped(const std::vector<std::string>& items, int32_t width, L_BMF* font) {
    std::vector<std::string> lines(1);
    for (const std::string& item : items) {
        std::string longer = lines.back().empty() ? item : lines.back() + "; " + item;
        l_int32 w = 0;
        bmfGetStringWidth(font, longer.c_str(), &w);
        // An item too wide by itself still gets its own line, uncut.
        if (w + 4 > width && !lines.back().empty())
            lines.push_back(item);
        else
            lines.back() = longer;
    }
    return lines;
}

}  // namespace pcxtool
