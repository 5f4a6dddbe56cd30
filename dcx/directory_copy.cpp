// The working copy of a directory area, shared by the page lookup, the update
// on save and the page deletion.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

int32_t dcxReadDirectory(KernelFile file, uint8_t** directory) {
    *directory = static_cast<uint8_t*>(kernelAllocate(DCX_DIRECTORY_SIZE));
    if (*directory == nullptr) return FLT_ERR_NO_MEMORY;
    // A file shorter than the area reads as if zeros followed its end.
    fillBytes(*directory, 0, DCX_DIRECTORY_SIZE);
    // Read from anywhere but offset 0, the area would be other bytes taken for
    // the directory.
    int32_t result = seekTo(file, 0) ? FLT_SUCCESS : FLT_ERR_SEEK;
    // A read that fails is no short file: taken for one, a DCX file would be
    // treated as a plain page and its directory rewritten over.
    if (result == FLT_SUCCESS && kernelRead(file, *directory, DCX_DIRECTORY_SIZE) < 0) result = FLT_ERR_NO_MEMORY;
    if (result != FLT_SUCCESS) {
        kernelFree(*directory);
        *directory = nullptr;
    }
    return result;
}

uint32_t dcxCountPages(const uint8_t* directory) {
    uint32_t count = 0;
    while (count < DCX_MAX_PAGES && loadLe32(directory + 4 + 4 * count) != 0) ++count;
    return count;
}

int32_t dcxWriteDirectory(KernelFile file, const uint8_t* directory, uint32_t size) {
    // Written anywhere but at offset 0, the directory would overwrite page data.
    if (!seekTo(file, 0)) return FLT_ERR_WRITE;
    return kernelWrite(file, directory, size) == static_cast<int32_t>(size) ? FLT_SUCCESS : FLT_ERR_WRITE;
}
