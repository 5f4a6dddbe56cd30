// dcxLocatePage: a page number to the byte range of that page.
#include "dcx.h"

#include "../interface/bytes.h"
#include "../interface/flt_result.h"

int32_t dcxLocatePage(KernelFile file, int32_t* page, uint32_t* pageStart, uint32_t* pageEnd) {
    int32_t wanted = *page < 1 ? 1 : (*page > static_cast<int32_t>(DCX_MAX_PAGES) ? static_cast<int32_t>(DCX_MAX_PAGES) : *page);

    auto* directory = static_cast<uint8_t*>(kernelAllocate(DCX_DIRECTORY_SIZE));
    if (directory == nullptr) return FLT_ERR_NO_MEMORY;
    kernelSeek(file, 0, KERNEL_SEEK_START);
    // A file shorter than the area reads as if zeros followed its end: its
    // missing entries are terminators.
    fillBytes(directory, 0, DCX_DIRECTORY_SIZE);
    kernelRead(file, directory, DCX_DIRECTORY_SIZE);
    uint32_t fileSize = kernelSeek(file, 0, KERNEL_SEEK_END);

    if (loadLe32(directory) != DCX_MAGIC) {
        *page = 1;
        *pageStart = 0;
        *pageEnd = fileSize;
    } else {
        const uint8_t* entries = directory + 4;
        uint32_t start = 0;
        int32_t taken = 0;
        for (; taken < wanted; ++taken) {
            uint32_t entry = loadLe32(entries + 4 * taken);
            if (entry == 0) break;
            start = entry;
        }
        *page = taken;
        *pageStart = start;
        // Pages end where the next one in file order starts, whatever their
        // order in the list; offsets at or past the end of the file end nothing.
        uint32_t end = fileSize;
        for (uint32_t i = 0; i < DCX_MAX_PAGES; ++i) {
            uint32_t entry = loadLe32(entries + 4 * i);
            if (entry == 0) break;
            if (entry > start && entry < end) end = entry;
        }
        *pageEnd = end;
    }
    kernelFree(directory);
    return FLT_SUCCESS;
}
