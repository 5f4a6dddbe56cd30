/*
 * Hands the filter the page being saved and tells it what an existing file holds. A save passes
 * from saveSource to beginSave, which converts the source and allocates the working copy, row
 * buffer and palette; fetchRow then reads rows from that copy, and endSave frees all three. No
 * state is kept between calls except what the handle and the out pointers carry. describeFile
 * works without a save: it passes describePage's result through describedFile, which countPages
 * also uses.
 */
#include "callbacks.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <type_traits>

#include "host/layout/layout.h"
#include "pcx/pcx_format.h"

namespace pcxhost {

// beginSave finds the record from its first member.
static_assert(std::is_standard_layout<SaveSource>::value && offsetof(SaveSource, handle) == 0,
              "a SaveSource starts with its handle");

// Copies the handle but only points at bitmap and convert, so both must outlive the save.
SaveSource saveSource(const KernelBitmap& bitmap, const DepthConversion& convert) {
    return SaveSource{bitmap.handle, &bitmap, &convert};
}

int32_t FLT_API beginSave(BitmapHandle* bitmap, BitmapHandle** workingBitmap, int32_t bitsPerPixel, uint32_t*,
                          uint8_t** rowBuffer, uint32_t, uint32_t, uint32_t, SavePalette** palette) {
    *workingBitmap = nullptr;
    *rowBuffer = nullptr;
    *palette = nullptr;
    // Valid only for the handle inside a SaveSource, as savePage passes it; a bare KernelBitmap's
    // handle has no such pointers behind it.
    const SaveSource& source = *reinterpret_cast<const SaveSource*>(bitmap);
    Bitmap working = (*source.convert)(*source.bitmap, bitsPerPixel);
    if (!working) return FLT_ERR_NO_MEMORY;
    // A resolution the header's field cannot hold would read back as another.
    for (int32_t* resolution : {&working->handle.xResolution, &working->handle.yResolution})
        *resolution = std::clamp<int32_t>(*resolution, 0, PCX_MAX_RESOLUTION);
    auto* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(working->handle.bytesPerLine)]();
    auto* entries = new (std::nothrow) SavePalette{};
    // One allocation may have succeeded alone; deleting the null one does nothing, and working
    // frees itself on return.
    if (buffer == nullptr || entries == nullptr) {
        delete[] buffer;
        delete entries;
        return FLT_ERR_NO_MEMORY;
    }
    memcpy(entries->entries, working->palette, sizeof entries->entries);
    *rowBuffer = buffer;
    *palette = entries;
    *workingBitmap = &working.release()->handle;
    return FLT_SUCCESS;
}

int32_t FLT_API fetchRow(BitmapHandle*, BitmapHandle* workingBitmap, uint8_t* rowBuffer, int32_t rowIndex, uint32_t,
                         uint32_t, uint32_t, uint32_t, SavePalette*) {
    const auto* working = reinterpret_cast<const KernelBitmap*>(workingBitmap);
    if (rowIndex < 0 || rowIndex >= workingBitmap->height) return FLT_ERR_PARAMETER;
    // Relies on rowBuffer holding bytesPerLine bytes, the size beginSave allocated.
    memcpy(rowBuffer, rowOf(*working, rowIndex), static_cast<size_t>(workingBitmap->bytesPerLine));
    return FLT_SUCCESS;
}

int32_t FLT_API endSave(BitmapHandle*, BitmapHandle** workingBitmap, uint32_t*, uint8_t** rowBuffer,
                        SavePalette** palette) {
    kernelDestroyBitmap(reinterpret_cast<KernelBitmap*>(*workingBitmap));
    delete[] * rowBuffer;
    delete *palette;
    *workingBitmap = nullptr;
    *rowBuffer = nullptr;
    *palette = nullptr;
    return FLT_SUCCESS;
}

int32_t FLT_API describeFile(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t, uint32_t) {
    if (fileName == nullptr || info == nullptr || infoSize < FILE_INFO_SIZE) return FLT_ERR_PARAMETER;
    return describedFile(fileName, describePage(fileName, 1, info), info);
}

int32_t describedFile(const char* fileName, int32_t result, FileInfo* info) {
    // A file that cannot be opened has no start to read, so that failure stands.
    if (result == FLT_SUCCESS || result == FLT_ERR_OPEN) return result;
    FileStart start = readFileStart(fileName);
    if (start.kind == FileKind::Foreign) return result;
    info->format = FORMAT_PCX;
    // A three-page DCX file with a damaged first page thus yields success and totalPages 3.
    info->totalPages = start.kind == FileKind::Dcx ? start.pageCount : 1;
    return FLT_SUCCESS;
}

}  // namespace pcxhost
