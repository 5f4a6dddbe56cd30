/*
 * Takes decoded rows from the filter into a kernel bitmap, and asks the filter to describe a page
 * of a file.
 */
#include "reading.h"

#include <string.h>

#include "bitmap.h"
#include "filter_library.h"

namespace pcxhost {

int32_t FLT_API storeRow(uint32_t, BitmapHandle* bitmap, uint8_t* rowData, uint32_t, int32_t rowIndex, uint32_t,
                         uint32_t) {
    // The cast needs a handle that is the start of a KernelBitmap, not a free-standing one.
    auto* host = reinterpret_cast<KernelBitmap*>(bitmap);
    if (host->pixels != nullptr && rowData != nullptr && rowIndex >= 0 && rowIndex < bitmap->height &&
        bitmap->bytesPerLine > 0) {
        memcpy(rowOf(*host, rowIndex), rowData, static_cast<size_t>(bitmap->bytesPerLine));
    }
    return FLT_SUCCESS;
}

int32_t describePage(const std::string& path, int32_t page, FileInfo* info) {
    PageOptions options{};
    options.pageNumber = page;
    InfoRequest request{};
    request.fileHandle = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (request.fileHandle == KERNEL_NO_FILE) return FLT_ERR_OPEN;
    request.info = info;
    request.pageOptions = &options;
    // filter() aborts when the library cannot be loaded, so a caller that must survive that checks
    // openFilter first.
    int32_t result = filter().fltInfo(&request);
    kernelClose(request.fileHandle);
    return result;
}

}  // namespace pcxhost
