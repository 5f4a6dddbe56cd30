// Page ranges such as 2-4,7 and output patterns such as out/%f-%03d.png.
#include <ctype.h>
#include <stdio.h>

#include <sstream>

#include "dcx/dcx_format.h"
#include "tool.h"

namespace pcxtool {

bool parsePageList(const std::string& text, std::vector<int32_t>* pages) {
    pages->clear();
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        size_t dash = item.find('-');
        int32_t first = 0, last = 0;
        if (!parsePageNumber(item.substr(0, dash), &first)) return false;
        if (dash == std::string::npos)
            last = first;
        else if (!parsePageNumber(item.substr(dash + 1), &last) || last < first)
            return false;
        for (int32_t page = first; page <= last; ++page) pages->push_back(page);
    }
    return !pages->empty() && text.back() != ',';
}

bool parsePageNumber(const std::string& digits, int32_t* value) {
    return !digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos &&
           (*value = std::stoi(digits)) >= 1 && *value <= int32_t(DCX_MAX_PAGES);
}

const std::string PAGE_LIST_REFUSAL =
    "takes pages such as 3 or 2-4,7 (from 1 to " + std::to_string(DCX_MAX_PAGES) + ")";

bool selectPages(bool all, const std::string& list, int32_t total, std::vector<int32_t>* pages, int32_t* missing) {
    pages->clear();
    if (all) {
        for (int32_t page = 1; page <= total; ++page) pages->push_back(page);
        return true;
    }
    if (list.empty())
        pages->push_back(1);
    else
        parsePageList(list, pages);  // checked when parsed
    for (int32_t page : *pages)
        if (page > total) return *missing = page, false;
    return true;
}

bool parsePattern(const std::string& text, OutputPattern* pattern, std::string* problem) {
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
        if (j >= text.size() || text[j] != 'd' || j - i > 3) {
            *problem =
                "OUT may hold %d (or a width such as %03d) for the page number, %f for the input's name and "
                "%% for a percent sign, nothing else after a %";
            return false;
        }
        pattern->hasPage = true;
        i = j;
    }
    return true;
}

namespace {

// The input's name without folder or extension, for %f.
std::string inputStem(const std::string& input) {
    std::string stem = pcxhost::stemOf(input == "-" ? "stdin" : input);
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
        char number[32];
        snprintf(number, sizeof number, ("%" + text.substr(i + 1, j - i - 1) + "d").c_str(), page);
        name += number;
        i = j;
    }
    return name;
}

std::string sharedOutputProblem(const std::vector<std::string>& files, const OutputPattern& pattern) {
    if (files.size() > 1 && !pattern.hasFile)
        return "several files need %f in OUT (the input's name), e.g. out/%f-%03d.png";
    return "";
}

}  // namespace pcxtool
