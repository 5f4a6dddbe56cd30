// Reading a page into a host bitmap with no image library: the row callback
// and the page's description. The testing library shares these with the host.
#pragma once

#include <string>

#include "../../filter/filter.h"

namespace pcxhost {

// RowCallback: copies the row, bytesPerLine bytes, into the KernelBitmap's
// pixels at its index; rows outside the bitmap (or after the kernel released
// its pixels) are dropped. Always FLT_SUCCESS: the host takes every row it is
// given.
int32_t FLT_API storeRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags, int32_t rowIndex,
                         uint32_t rowCount, uint32_t callbackParam);

// fltInfo on page `page`, the file opened through the kernel (mode 0,
// permission 0x100) and closed again. FLT_ERR_OPEN when it cannot be opened.
int32_t describePage(const std::string& path, int32_t page, FileInfo* info);

}  // namespace pcxhost
