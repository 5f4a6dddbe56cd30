// dcxLocatePage: a page number to the byte range of that page.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

int32_t dcxLocatePage(KernelFile file, int32_t* page, uint32_t* pageStart, uint32_t* pageEnd) {
    const int32_t maxPages = static_cast<int32_t>(DCX_MAX_PAGES);
    int32_t wanted = *page < 1 ? 1 : (*page > maxPages ? maxPages : *page);

    uint8_t* directory = nullptr;
    int32_t result = dcxReadDirectory(file, &directory);
    if (result != FLT_SUCCESS) return result;
    // Without the size no page's end is known.
    const uint32_t fileSize = kernelSeek(file, 0, KERNEL_SEEK_END);
    if (fileSize == KERNEL_SEEK_FAILED) {
        kernelFree(directory);
        return FLT_ERR_SEEK;
    }

    if (loadLe32(directory) != DCX_MAGIC) {
        *page = 1;
        *pageStart = 0;
        *pageEnd = fileSize;
    } else {
        const uint8_t* entries = directory + 4;
        int32_t count = static_cast<int32_t>(dcxCountPages(directory));
        // A request beyond the list yields the last page; an empty list page 0 at offset 0.
        int32_t located = wanted < count ? wanted : count;
        uint32_t start = located > 0 ? loadLe32(entries + 4 * (located - 1)) : 0;
        // Pages end where the next one in file order starts, whatever their
        // order in the list; offsets at or past the end of the file end nothing.
        uint32_t end = fileSize;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t entry = loadLe32(entries + 4 * i);
            if (entry > start && entry < end) end = entry;
        }
        *page = located;
        *pageStart = start;
        *pageEnd = end;
    }
    kernelFree(directory);
    return FLT_SUCCESS;
}
