#include "inspect.h"

#include "host/filter/filter_host.h"

namespace pcxhost {

int32_t loadScannedPage(const std::string& path, const PageScan& scan, Bitmap* bitmap, FileInfo* info) {
    const int32_t rows = recoverable(scan.damage) ? scan.rowsBegun : INT32_MAX;
    int32_t result = loadPage(path, scan.number, bitmap, info, rows);
    if (result != FLT_SUCCESS || scan.palette != PaletteSource::AfterRows) return result;
    uint8_t triples[3 * 256];
    if (!readPaletteAfterRows(path, scan, triples)) {
        bitmap->reset();
        return FLT_ERR_READ;
    }
    for (uint32_t i = 0; i < 256; ++i)
        (*bitmap)->palette[i] = paletteEntry(Rgb{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]});
    return FLT_SUCCESS;
}

bool examineFile(const std::string& path, FileLayout* layout, const PageRunner& forEach, uint64_t maxPixels) {
    // The scan and the measure read the one open file in turn; the loads,
    // each through the filter on its own, may run side by side.
    FileScan file(path);
    if (!file.scan(layout)) return false;
    std::vector<PageLayout>& pages = layout->pages;
    auto load = [&](size_t i) {
        PageLayout& page = pages[i];
        if (page.damage == PageDamage::None || page.damage == PageDamage::Truncated)
            page.overLimit = pixelLimitProblem(page.header.width, page.header.height, maxPixels);
        if (page.overLimit.empty() && (page.damage == PageDamage::None || page.damage == PageDamage::NoHeader ||
                                       page.damage == PageDamage::Truncated)) {
            Bitmap bitmap;
            FileInfo info{};
            page.result = loadPage(path, page.number, &bitmap, &info);
            // The filter's own word on a page it refuses says more than the scan's.
            if (page.result != FLT_SUCCESS && page.damage != PageDamage::Truncated)
                page.problem = fltResultText(page.result);
        }
    };
    if (forEach)
        forEach(pages.size(), load);
    else
        for (size_t i = 0; i < pages.size(); ++i) load(i);
    return file.measure(layout);
}

}  // namespace pcxhost
