// Output patterns, the one rule of how pcxtool and the Python batch name the
// outputs of an input's pages: the text as it stands but for its fields, %d
// (or a width of one or two digits, %03d) for the page number, %f for the
// input's name without folder or extension, %% for a percent sign.
#pragma once

#include <stdint.h>

#include <string>

namespace pcxhost {

struct OutputPattern {
    std::string text;
    bool hasPage = false, hasFile = false;
};

// The pattern of text; false for a % followed by anything but those fields
// (each front end says so in its own words).
bool parsePattern(const std::string& text, OutputPattern* pattern);

// The name of page `page` of the input: %f its name without folder or
// extension ("stdin" for -, "page" for a name that has none), %d the page.
std::string expandPattern(const OutputPattern& pattern, const std::string& input, int32_t page);

}  // namespace pcxhost
