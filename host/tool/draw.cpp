// What the contact sheet and the layout map draw with.
#include <algorithm>

#include "tool.h"

namespace pcxtool {

// Draws pieces and text onto Leptonica images, and breaks or shortens text to a pixel width. The
// width test, which counts a margin on both sides, underlies the wrapping, breaking and
// shortening, so their lines suit the block drawer, which starts each line at that same margin and
// wraps nothing itself. The block's height comes from the same line spacing that places its lines.
void pasteAt(Pix* sheet, Pix* part, int32_t x, int32_t y) {
    pixRasterop(sheet, x, y, pixGetWidth(part), pixGetHeight(part), PIX_SRC, part, 0, 0);
}

namespace {

// The blank a line of text keeps on either side.
const int32_t TEXT_MARGIN = 2;

}  // namespace

bool textFits(const std::string& text, int32_t width, L_BMF* font) {
    l_int32 drawn = 0;
    bmfGetStringWidth(font, text.c_str(), &drawn);
    // With a margin of 2, a width of 100 takes text up to 96 pixels wide.
    return drawn + 2 * TEXT_MARGIN <= width;
}

PixPtr textBlock(const std::vector<std::string>& lines, int32_t width, L_BMF* font) {
    PixPtr strip(pixCreate(width, textHeight(lines.size(), font), 32));
    if (!strip) return nullptr;
    // pixCreate clears pixels to zero, which is black at 32 bits, so black text would not show
    // without this fill.
    pixSetAllArbitrary(strip.get(), DRAWN_WHITE);
    const int32_t step = font->lineheight + font->vertlinesep;
    for (size_t i = 0; i < lines.size(); ++i) {
        l_int32 drawn = 0, overflow = 0;
        // The y passed is the line's baseline, not its top, hence baseline1 on top of the line's
        // offset.
        pixSetTextline(strip.get(), font, lines[i].c_str(), DRAWN_BLACK, TEXT_MARGIN,
                       font->vertlinesep + int32_t(i) * step + font->baseline1, &drawn, &overflow);
    }
    return strip;
}

int32_t textHeight(size_t lines, L_BMF* font) {
    // One gap above each line and one below the last: 2 lines of height 10 with gap 4 take 2 * 14
    // + 4 = 32.
    return int32_t(lines) * (font->lineheight + font->vertlinesep) + font->vertlinesep;
}

std::vector<std::string> wrapped(const std::vector<std::string>& items, int32_t width, L_BMF* font) {
    std::vector<std::string> lines(1);
    for (const std::string& item : items) {
        std::string longer = lines.back().empty() ? item : lines.back() + "; " + item;
        // An item too wide even for an empty line stays on it, so no blank line is left before it
        // is broken below.
        if (!textFits(longer, width, font) && !lines.back().empty())
            lines.push_back(item);
        else
            lines.back() = longer;
        // An item wider than a line alone is broken as fitted breaks text.
        if (!textFits(lines.back(), width, font)) {
            std::vector<std::string> broken = fitted(lines.back(), width, font);
            lines.pop_back();
            // The last broken piece becomes the current line, so the next item may still join it.
            lines.insert(lines.end(), broken.begin(), broken.end());
        }
    }
    return lines;
}

std::vector<std::string> fitted(const std::string& text, int32_t width, L_BMF* font) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    // The <= lets empty text pass once; at ends up one past the size after the last word.
    while (at <= text.size()) {
        size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::string longer = line.empty() ? word : line + " " + word;
        if (textFits(longer, width, font)) {
            line = longer;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        // A word wider than the line: as much of it on each line as fits, a character at least.
        while (!textFits(word, width, font) && word.size() > 1) {
            // Starting one character short makes every pass shrink the word, so the loop ends.
            size_t taken = word.size() - 1;
            while (taken > 1 && !textFits(word.substr(0, taken), width, font)) --taken;
            lines.push_back(word.substr(0, taken));
            word.erase(0, taken);
        }
        line = word;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

std::string shortened(const std::string& text, const std::string& mark, int32_t width, L_BMF* font) {
    // Drops one character more from the middle each pass; the front gets the odd one, so 5 kept
    // are 3 before the dots and 2 after.
    for (size_t kept = text.size(); kept-- > 0;) {
        std::string shorter = text.substr(0, kept - kept / 2) + "..." + text.substr(text.size() - kept / 2) + mark;
        if (textFits(shorter, width, font)) return shorter;
    }
    // Not even the dots and mark fit: the mark alone is returned, unmeasured, without its leading
    // spaces.
    return mark.substr(std::min(mark.find_first_not_of(' '), mark.size()));
}

}  // namespace pcxtool
