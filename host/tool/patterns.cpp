// Page ranges such as 2-4,7, and what pcxtool says of output patterns such as
// out/%f-%03d.png.
#include <sstream>

#include "dcx/dcx_format.h"
#include "tool.h"

namespace pcxtool {

// Appends the pages in the order written, repeats included: "2-4,7" gives 2, 3, 4, 7 and "3,3"
// gives 3 twice. On false the vector may hold the items before the bad one.
bool parsePageList(const std::string& text, std::vector<int32_t>* pages) {
    pages->clear();
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        size_t dash = item.find('-');
        int32_t first = 0, last = 0;
        // Without a dash, substr takes the whole item. "-3" has an empty first half and is
        // refused.
        if (!parsePageNumber(item.substr(0, dash), &first)) return false;
        if (dash == std::string::npos)
            last = first;
        else if (!parsePageNumber(item.substr(dash + 1), &last) || last < first)
            return false;
        for (int32_t page = first; page <= last; ++page) pages->push_back(page);
    }
    // getline yields no empty item after a last comma, so "3," has to be caught here. Empty text
    // leaves no pages, which stops the test before back() is called.
    return !pages->empty() && text.back() != ',';
}

// The limit of four digits keeps stoi from overflowing. It runs before the conversion, and *value
// may be set even when the range test then fails.
bool parsePageNumber(const std::string& digits, int32_t* value) {
    return !digits.empty() && digits.size() <= 4 && digits.find_first_not_of("0123456789") == std::string::npos &&
           (*value = std::stoi(digits)) >= 1 && *value <= int32_t(DCX_MAX_PAGES);
}

const std::string PAGE_LIST_REFUSAL =
    "takes pages such as 3 or 2-4,7 (from 1 to " + std::to_string(DCX_MAX_PAGES) + ")";

// With all unset, an empty list means page 1, not every page; callers for whom empty means every
// page pass list.empty() as all. On false, missing is the first page in list order beyond total.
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

const char* const PATTERN_REFUSAL =
    "OUT may hold %d (or a width such as %03d) for the page number, %f for the input's name and %% for a percent "
    "sign, nothing else after a %";

std::string sharedOutputProblem(const std::vector<std::string>& files, const OutputPattern& pattern) {
    if (files.size() > 1 && !pattern.hasFile)
        return "several files need %f in OUT (the input's name), e.g. out/%f-%03d.png";
    return "";
}

}  // namespace pcxtool
