// dcxDeleteEntry: a page leaves the directory; its bytes, and every other
// byte of page data, stay where they are.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

namespace {

// The entries that stay must lie inside the file and behind the bytes the
// deletion rewrites: a directory holding an offset past the end lists bytes
// that are not there, and a page that begins in the rewritten bytes would lose
// its header to them. Such a deletion is refused with nothing written, as a
// directory that cannot be written is.
bool keepsOffsetsInFile(KernelFile file, const uint8_t* entries, uint32_t kept, uint32_t written) {
    const uint32_t fileSize = kernelSeek(file, 0, KERNEL_SEEK_END);
    if (fileSize == KERNEL_SEEK_FAILED) return false;
    for (uint32_t k = 0; k < kept; ++k) {
        const uint32_t offset = loadLe32(entries + 4 * k);
        if (offset < written || offset >= fileSize) return false;
    }
    return true;
}

int32_t deleteEntry(KernelFile file, uint8_t* directory, int32_t page) {
    if (loadLe32(directory) != DCX_MAGIC) return FLT_ERR_SINGLE_PAGE;
    const uint32_t count = dcxCountPages(directory);
    if (count < 2) return FLT_ERR_SINGLE_PAGE;
    // A list that fills the area is refused whatever page is asked for.
    if (count == DCX_MAX_PAGES) return FLT_ERR_PAGE_RANGE;
    if (page == -1) page = static_cast<int32_t>(count);
    if (page < 1 || static_cast<uint32_t>(page) > count) return FLT_ERR_PAGE_RANGE;
    uint8_t* entries = directory + 4;
    // The later entries and the terminator move down one slot.
    for (uint32_t k = static_cast<uint32_t>(page); k <= count; ++k)
        copyBytes(entries + 4 * (k - 1), entries + 4 * k, 4);
    const uint32_t written = 4 * count + 4;
    if (!keepsOffsetsInFile(file, entries, count - 1, written)) return FLT_ERR_WRITE;
    return dcxWriteDirectory(file, directory, written);
}

}  // namespace

int32_t dcxDeleteEntry(KernelFile file, int32_t page) {
    uint8_t* directory = nullptr;
    int32_t result = dcxReadDirectory(file, &directory);
    // Unable to tell where the directory is, the deletion cannot write it.
    if (result == FLT_ERR_SEEK) return FLT_ERR_WRITE;
    if (result != FLT_SUCCESS) return result;
    result = deleteEntry(file, directory, page);
    kernelFree(directory);
    return result;
}
