// dcxUpdateDirectory: lists the end of the file as the page about to be
// written there, by append, insert or replace.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

namespace {

inline uint8_t* entry(uint8_t* directory, uint32_t index) { return directory + 4 + 4 * index; }

// Every offset the new list keeps must lie inside the file the update
// leaves, below the new page at its end: one at or past the old end would
// list bytes that are not there once the gap moves it and the end alike (and
// in 32 bits it could wrap to somewhere inside the area). Every entry lies at
// or above room, so once moved it lies at or after the end of the area.
bool keepsOffsetsInFile(uint8_t* directory, uint32_t count, uint32_t replaced, uint32_t fileEnd) {
    for (uint32_t i = 0; i < count; ++i) {
        if (i != replaced && loadLe32(entry(directory, i)) >= fileEnd) return false;
    }
    return true;
}

int32_t update(KernelFile file, PageOptions* options, uint8_t* directory, uint64_t pageBound, uint32_t* pageOffset) {
    const uint32_t fileEnd = kernelSeek(file, 0, KERNEL_SEEK_END);
    // Without the file's size the new page's offset is unknown; nothing is written yet.
    if (fileEnd == KERNEL_SEEK_FAILED) return FLT_ERR_SEEK;
    uint32_t count;
    uint32_t room;
    if (loadLe32(directory) == DCX_MAGIC) {
        count = dcxCountPages(directory);
        room = count == 0 ? 8u : static_cast<uint32_t>(DCX_DIRECTORY_SIZE);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t offset = loadLe32(entry(directory, i));
            if (offset < room) room = offset;
        }
    } else {
        // A plain PCX file: its one page (if it has a byte) is entry 0, at 0
        // until the gap moves it.
        fillBytes(directory, 0, DCX_DIRECTORY_SIZE);
        count = fileEnd > 0 ? 1 : 0;
        room = 0;
    }

    if (static_cast<uint32_t>(options->pageNumber) > count) options->flags &= ~(PAGE_REPLACE | PAGE_INSERT);
    const bool replace = (options->flags & PAGE_REPLACE) != 0;
    if (count == DCX_MAX_PAGES && !replace) return FLT_ERR_WRITE;
    const uint32_t need = 4 * count + (replace ? 8 : 12);
    const uint32_t page = static_cast<uint32_t>(options->pageNumber);

    const uint32_t gap = need > room ? DCX_DIRECTORY_SIZE - room : 0;
    const uint64_t end = uint64_t{fileEnd} + gap;
    // A page that could end past the last position a seek reports would be
    // listed but never read back; the file is left as it was.
    if (end + pageBound > KERNEL_FILE_LIMIT) return FLT_ERR_WRITE;
    if (!keepsOffsetsInFile(directory, count, replace ? page - 1 : count, fileEnd)) return FLT_ERR_WRITE;
    if (gap > 0) {
        int32_t result = dcxOpenGap(file, room, gap);
        if (result != FLT_SUCCESS) return result;
        for (uint32_t i = 0; i < count; ++i) storeLe32(entry(directory, i), loadLe32(entry(directory, i)) + gap);
    }

    storeLe32(directory, DCX_MAGIC);
    *pageOffset = static_cast<uint32_t>(end);
    if (replace) {
        // The replaced page's bytes stay in the file, listed no more; the
        // terminator slot keeps what was read.
        storeLe32(entry(directory, page - 1), *pageOffset);
    } else {
        if (options->flags & PAGE_INSERT) {
            for (uint32_t k = count; k >= page; --k) storeLe32(entry(directory, k), loadLe32(entry(directory, k - 1)));
            storeLe32(entry(directory, page - 1), *pageOffset);
        } else {
            storeLe32(entry(directory, count), *pageOffset);
        }
        storeLe32(entry(directory, count + 1), 0);
    }
    return dcxWriteDirectory(file, directory, need);
}

}  // namespace

int32_t dcxUpdateDirectory(KernelFile file, PageOptions* options, uint64_t pageBound, uint32_t* pageOffset) {
    if (options->pageNumber < 1) options->pageNumber = 1;
    uint8_t* directory = nullptr;
    int32_t result = dcxReadDirectory(file, &directory);
    if (result != FLT_SUCCESS) return result;
    result = update(file, options, directory, pageBound, pageOffset);
    kernelFree(directory);
    return result;
}
