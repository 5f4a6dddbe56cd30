/*
 * Checks an output name pattern and expands it into a file name. parsePattern walks the text once,
 * field by field, and records which fields occur; expandPattern walks the same text again and
 * copies or replaces each piece. The second walk does not check the width or the closing d again,
 * so it depends on a pattern that parsePattern accepted.
 */
#include "patterns.h"

#include <ctype.h>
#include <stdio.h>

#include "host/image/image_io.h"

namespace pcxhost {

bool parsePattern(const std::string& text, OutputPattern* pattern) {
    *pattern = OutputPattern{text};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '%' || text[j] == 'f')) {
            pattern->hasFile |= text[j] == 'f';
            i = j;
            continue;
        }
        while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // j - i counts the percent sign and the digits, so %03d gives 3 and passes, while %003d
        // gives 4 and is refused.
        if (j >= text.size() || text[j] != 'd' || j - i > 3) return false;
        pattern->hasPage = true;
        i = j;
    }
    return true;
}

namespace {

// The input's name without folder or extension, for %f.
std::string inputStem(const std::string& input) {
    std::string stem = stemOf(input == "-" ? "stdin" : input);
    return stem.empty() ? "page" : stem;
}

}  // namespace

std::string expandPattern(const OutputPattern& pattern, const std::string& input, int32_t page) {
    const std::string& text = pattern.text;
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            name += text[i];
            continue;
        }
        size_t j = i + 1;
        if (text[j] == '%' || text[j] == 'f') {
            name += text[j] == '%' ? std::string("%") : inputStem(input);
            i = j;
            continue;
        }
        while (isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // A width has at most two digits: the number fills at most 99 characters.
        char number[100];
        // The width is passed on as written, leading zero included: %03d with page 7 gives 007.
        snprintf(number, sizeof number, ("%" + text.substr(i + 1, j - i - 1) + "d").c_str(), page);
        name += number;
        i = j;
    }
    return name;
}

}  // namespace pcxhost
