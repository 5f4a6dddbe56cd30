#include "inspect.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "host/operations/filter_host.h"
#include "pcx/pcx_format.h"

namespace pcxhost {

PageInspection inspectPage(const std::string& path, int32_t page, uint64_t maxPixels, const PageDescription* described,
                           const PageScan* scanned, bool countRows) {
    PageInspection inspection;
    inspection.page = page;
    int32_t result;
    if (described != nullptr && described->page == page) {
        result = described->result;
        inspection.info = described->info;
    } else {
        result = describeListedPage(path, page, &inspection.info);
    }
    PageScan& scan = inspection.scan;
    std::string problem;
    const bool given = scanned != nullptr && scanned->number == page;
    if (given) scan = *scanned;
    const bool read = given || scanPage(path, page, &scan, &problem, countRows);
    inspection.headerRead = read && scan.damage != PageDamage::OutsidePageData && scan.damage != PageDamage::NoHeader;
    if (read && startsBeyondEnd(scan)) {
        inspection.failure = cutPageText(page);
        inspection.failureCode = FLT_ERR_FORMAT;
        inspection.kind = HostResult::Format;
        inspection.cut = true;
    } else if (read && scan.damage == PageDamage::EmptyWindow) {
        inspection.failure = scan.problem;
        inspection.failureCode = FLT_ERR_FORMAT;
        inspection.kind = HostResult::Format;
    } else if (result != FLT_SUCCESS) {
        inspection.failure = resultLine(result);
        inspection.failureCode = result;
        inspection.kind = HostResult::Filter;
    } else if (!read) {
        inspection.failure = problem;
        inspection.kind = HostResult::File;
    } else if (std::string over = pixelLimitProblem(inspection.info.width, inspection.info.height, maxPixels);
               !over.empty()) {
        inspection.overLimit = over;
        inspection.kind = HostResult::OverLimit;
    } else if (refusesLoad(scan.damage)) {
        inspection.damage = scan.problem;
        inspection.loadable = recoverable(scan.damage);
    } else if (inspection.headerRead) {
        inspection.damage = narrowLineProblem(scan.header);
    }
    if (!inspection.damage.empty()) inspection.kind = HostResult::Damaged;
    return inspection;
}

PageInspection listedAgain(const PageInspection& first, int32_t page) {
    PageInspection again = first;
    again.page = page;
    if (again.cut) again.failure = cutPageText(page);
    return again;
}

namespace {

// The pixels a plane line's bytes hold, of a header whose fields give the line some.
int64_t lineColumns(const PageHeader& header) { return int64_t{header.planeBytesPerLine} * 8 / header.bitsPerPlane; }

}  // namespace

std::string narrowLineProblem(const PageHeader& header) {
    if (header.bitsPerPlane == 0 || header.planeBytesPerLine < 0 || header.width <= 0) return "";
    const int64_t columns = lineColumns(header);
    if (columns >= header.width) return "";
    return "its plane lines of " + std::to_string(header.planeBytesPerLine) + " bytes hold " + std::to_string(columns) +
           " of the window's " + std::to_string(header.width) + " columns";
}

LoadVerdict loadVerdict(const PageInspection& inspection, bool damagedToo) {
    if (!inspection.failure.empty()) return LoadVerdict::Failure;
    if (!inspection.overLimit.empty()) return LoadVerdict::OverLimit;
    if (!inspection.damage.empty() && (!inspection.loadable || !damagedToo)) return LoadVerdict::Damaged;
    return LoadVerdict::Load;
}

std::string damagedText(int32_t page, const std::string& damage) {
    return "page " + std::to_string(page) + " is damaged: " + damage;
}

nlohmann::ordered_json pageFields(const PageInspection& inspection) {
    nlohmann::ordered_json fields = {{"page", inspection.page}};
    if (!inspection.failure.empty()) {
        fields["error"] = inspection.failure;
        return fields;
    }
    const FileInfo& info = inspection.info;
    fields.update({{"width", info.width},
                   {"height", info.height},
                   {"bitsPerPixel", info.bitsPerPixel},
                   {"imageSize", info.imageSize},
                   {"xResolution", info.xResolution},
                   {"yResolution", info.yResolution},
                   {"compression", compressionText(info)}});
    if (inspection.headerRead) {
        // What a DOS-era page is made of, as its header says.
        const PageHeader& header = inspection.scan.header;
        fields.update({{"version", header.version},
                       {"encoding", header.encoding},
                       {"bitsPerPlane", header.bitsPerPlane},
                       {"planes", header.planes},
                       {"paletteSource", paletteSourceName(inspection.scan.palette)}});
    }
    if (!inspection.overLimit.empty()) fields["refused"] = inspection.overLimit;
    if (!inspection.damage.empty()) fields["damaged"] = inspection.damage;
    return fields;
}

namespace {

// An 8-bit page whose palette block went with the end of its data: the
// filter, finding none at the page's end, gives it the grey ramp.
bool paletteLost(const PageScan& scan) {
    const PageHeader& h = scan.header;
    return recoverable(scan.damage) && scan.palette == PaletteSource::Grey &&
           pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane));
}

// The rows from `from` down filled with the page's white: its lightest
// palette entry, or 255 in every channel of a 24-bit page, as a page whose
// end is missing is most likely paper.
void fillWithWhite(KernelBitmap* bitmap, int32_t from) {
    const int32_t bits = bitmap->handle.bitsPerPixel;
    uint8_t fill = 0xFF;
    if (bits <= 8) {
        uint32_t white = 0, lightest = 0;
        for (uint32_t i = 0; i < bitmap->paletteCount && i < (1u << bits); ++i) {
            const Rgb c = entryColour(bitmap->palette[i]);
            // Rec. 601 luma, scaled by 1000.
            const uint32_t light = 299u * c.red + 587u * c.green + 114u * c.blue;
            if (i == 0 || light > lightest) white = i, lightest = light;
        }
        // The index repeated across a byte, as many times as it fits.
        fill = 0;
        for (int32_t shift = 0; shift < 8; shift += bits) fill = uint8_t(fill | (white << shift));
    }
    // The bytes of the row's pixels; the padding to the line's length stays 0.
    const size_t bytes = (size_t(bitmap->handle.width) * size_t(bits) + 7) / 8;
    for (int32_t y = std::max(from, 0); y < bitmap->handle.height; ++y) memset(rowOf(*bitmap, y), fill, bytes);
}

}  // namespace

std::string recoveryText(const PageScan& scan) {
    if (scan.damage == PageDamage::None && !narrowLineProblem(scan.header).empty()) {
        // The filter leaves the columns past the line 0.
        return std::to_string(lineColumns(scan.header)) + " of " + std::to_string(scan.header.width) +
               " columns recovered, the rest blank";
    }
    if (!recoverable(scan.damage)) return "";
    const int32_t height = scan.header.height, whole = scan.completeRows;
    std::string text =
        std::to_string(whole) + " of " + std::to_string(height) + " row" + (height == 1 ? "" : "s") + " recovered";
    if (scan.rowsBegun > whole) text += ", row " + std::to_string(whole + 1) + " in part";
    if (scan.rowsBegun < height) text += ", the rest filled with white";
    if (paletteLost(scan)) text += "; its palette was lost: it is grey";
    return text;
}

namespace {

// loadScannedPage of the page described as info.
int32_t loadDescribedScan(const std::string& path, const PageScan& scan, const FileInfo& info, Bitmap* bitmap) {
    const int32_t rows = recoverable(scan.damage) ? scan.rowsBegun : INT32_MAX;
    int32_t result = loadDescribedPage(path, info, bitmap, rows);
    if (result == FLT_SUCCESS && rows < (*bitmap)->handle.height) fillWithWhite(bitmap->get(), rows);
    if (result != FLT_SUCCESS || scan.palette != PaletteSource::AfterRows) return result;
    uint8_t triples[3 * 256];
    if (!readPaletteBlock(path, scan, triples)) {
        bitmap->reset();
        return FLT_ERR_READ;
    }
    for (uint32_t i = 0; i < 256; ++i)
        (*bitmap)->palette[i] = paletteEntry(Rgb{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]});
    return FLT_SUCCESS;
}

}  // namespace

int32_t loadScannedPage(const std::string& path, const PageScan& scan, Bitmap* bitmap, FileInfo* info) {
    int32_t result = describeListedPage(path, scan.number, info);
    return result == FLT_SUCCESS ? loadDescribedScan(path, scan, *info, bitmap) : result;
}

int32_t loadInspectedPage(const std::string& path, const PageInspection& inspection, Bitmap* bitmap) {
    return loadDescribedScan(path, inspection.scan, inspection.info, bitmap);
}

namespace {

// Whether inspectFile loads the page to check it: its header is sound (or
// missing, for the filter to judge) and it is within the limit.
bool checkedByLoad(const PageLayout& page) {
    return page.overLimit.empty() && (page.damage == PageDamage::None || page.damage == PageDamage::NoHeader ||
                                      page.damage == PageDamage::Truncated);
}

// The result of a load of the page as the check takes it: kept as the page's
// result, the filter's text its problem when the filter refused a page the
// scan found sound or without header. Nothing for a page the check does not
// load.
void takeCheckLoad(PageLayout* page, int32_t result) {
    if (!checkedByLoad(*page)) return;
    page->result = result;
    // The filter's own word on a page it refuses says more than the scan's.
    if (result != FLT_SUCCESS && page->damage != PageDamage::Truncated) page->problem = fltResultText(result);
}

}  // namespace

bool inspectFile(const std::string& path, FileLayout* layout, const PageRunner& forEach, uint64_t maxPixels,
                 const std::function<bool(const PageLayout&)>& loadedByCaller) {
    // The scan and the measure read the one open file in turn; the loads,
    // each through the filter on its own, may run side by side.
    FileScan file(path);
    if (!file.scan(layout)) return false;
    std::vector<PageLayout>& pages = layout->pages;
    auto load = [&](size_t i) {
        PageLayout& page = pages[i];
        if (page.damage == PageDamage::None || page.damage == PageDamage::Truncated)
            page.overLimit = pixelLimitProblem(page.header.width, page.header.height, maxPixels);
        if (checkedByLoad(page) && !(loadedByCaller && loadedByCaller(page))) {
            Bitmap bitmap;
            FileInfo info{};
            takeCheckLoad(&page, loadPage(path, page.number, &bitmap, &info));
        }
    };
    // Each page once, however often it is listed: a listing again has the
    // range, and so the load, of the first.
    std::vector<size_t> first(pages.size()), distinct;
    std::map<uint32_t, size_t> listed;  // a page's offset -> its first listing
    for (size_t i = 0; i < pages.size(); ++i) {
        first[i] = listed.emplace(pages[i].range.begin, i).first->second;
        if (first[i] == i) distinct.push_back(i);
    }
    auto loadDistinct = [&](size_t k) { load(distinct[k]); };
    if (forEach)
        forEach(distinct.size(), loadDistinct);
    else
        for (size_t k = 0; k < distinct.size(); ++k) loadDistinct(k);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (first[i] == i) continue;
        pages[i].result = pages[first[i]].result;
        pages[i].overLimit = pages[first[i]].overLimit;
        pages[i].problem = pages[first[i]].problem;
    }
    return file.measure(layout);
}

}  // namespace pcxhost
