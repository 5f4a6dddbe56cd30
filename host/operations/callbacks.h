// The host's answers to the filter's callbacks.
#pragma once

#include <functional>

#include "../../filter/filter.h"
#include "../base/bitmap.h"
#include "../base/reading.h"

namespace pcxhost {

// The source at bitsPerPixel (1, 4, 8 or 24) with its size and resolution,
// the copy the save callbacks hand the filter; null when memory runs out.
typedef std::function<Bitmap(const KernelBitmap& source, int32_t bitsPerPixel)> DepthConversion;

// A save's source as the filter is handed it: the bitmap's handle, which the
// filter reads and hands back to the callbacks, first (so that beginSave
// finds the rest from it); then the bitmap and the caller's conversion.
struct SaveSource {
    BitmapHandle handle;
    const KernelBitmap* bitmap;
    const DepthConversion* convert;
};
SaveSource saveSource(const KernelBitmap& bitmap, const DepthConversion& convert);

// SaveBeginFn, the bitmap a SaveSource's handle: the source as its
// conversion makes it at the depth asked for; a row buffer of the working
// bitmap's bytesPerLine; its palette as a SavePalette. The flags are left
// alone. FLT_ERR_NO_MEMORY when the copy cannot be made.
int32_t FLT_API beginSave(BitmapHandle* bitmap, BitmapHandle** workingBitmap, int32_t bitsPerPixel, uint32_t* flags,
                          uint8_t** rowBuffer, uint32_t one, uint32_t saveParam1, uint32_t saveParam2,
                          SavePalette** palette);

// SaveGetRowFn: row rowIndex of the working copy, as it is stored (24-bit
// pixels red first, 1-bit pixels most significant bit first, 4-bit pixels
// high nibble first). FLT_ERR_PARAMETER for a row the copy does not have.
int32_t FLT_API fetchRow(BitmapHandle* bitmap, BitmapHandle* workingBitmap, uint8_t* rowBuffer, int32_t rowIndex,
                         uint32_t rowCount, uint32_t flags, uint32_t saveParam1, uint32_t saveParam2,
                         SavePalette* palette);

// SaveEndFn: releases what beginSave made (any of it may be null) and clears
// the three pointers.
int32_t FLT_API endSave(BitmapHandle* bitmap, BitmapHandle** workingBitmap, uint32_t* flags, uint8_t** rowBuffer,
                        SavePalette** palette);

// FileInfoFn: the file's first page through fltInfo. A file that starts like
// one of this format (the DCX magic, or the PCX marker byte) is described as
// FORMAT_PCX with its page count even when that page is damaged, so the
// saver adds to it rather than starting it afresh; the count then comes from
// the directory. Otherwise the failure of fltInfo, or FLT_ERR_OPEN.
int32_t FLT_API describeFile(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t zero1, uint32_t zero2);

// What describeFile makes of the first page's description (fltInfo's result
// `described`, into info): the result, info's format and page count set from
// the file's start where the page is damaged.
int32_t describedFile(const char* fileName, int32_t described, FileInfo* info);

}  // namespace pcxhost
