// dcxDeletePage and the fltDeletePage body: a page leaves the directory; its
// bytes, and every other byte of page data, stay where they are.
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "dcx.h"

namespace {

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
    for (uint32_t k = static_cast<uint32_t>(page); k <= count; ++k) copyBytes(entries + 4 * (k - 1), entries + 4 * k, 4);
    return dcxWriteDirectory(file, directory, 4 * count + 4);
}

}  // namespace

int32_t dcxDeletePage(KernelFile file, int32_t page) {
    uint8_t* directory = dcxReadDirectory(file);
    if (directory == nullptr) return FLT_ERR_NO_MEMORY;
    int32_t result = deleteEntry(file, directory, page);
    kernelFree(directory);
    return result;
}

int32_t dcxRemovePage(const DeleteRequest* request) {
    if (request->fileName == nullptr) return FLT_ERR_NO_FILE_NAME;
    KernelFile file = kernelOpen(request->fileName, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file == KERNEL_NO_FILE) return FLT_ERR_OPEN;
    int32_t result = dcxDeletePage(file, request->page);
    kernelClose(file);
    return result;
}
