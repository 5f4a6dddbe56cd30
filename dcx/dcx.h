// The DCX container steps over the format of dcx_format.h.
#pragma once

#include "../interface/kernel.h"
#include "dcx_format.h"

enum : uint32_t {
    // Bytes moved at a time when a gap opens.
    DCX_MOVE_CHUNK = 0x8000,
    // The page number that asks a lookup for the count of pages.
    DCX_PAGE_COUNT_REQUEST = 0xFFFF,
};

// The working copy of the directory area, shared by every operation on it:
// a zero-filled DCX_DIRECTORY_SIZE block holding what one read from offset 0
// gave. FLT_SUCCESS with *directory set; otherwise *directory is null and the
// file is not touched: FLT_ERR_NO_MEMORY when no block could be had or the
// read failed, FLT_ERR_SEEK when offset 0 could not be reached.
int32_t dcxReadDirectory(KernelFile file, uint8_t** directory);
// Pages listed: nonzero entries before the first zero among the first
// DCX_MAX_PAGES entries. The magic is not looked at.
uint32_t dcxCountPages(const uint8_t* directory);
// Writes the first size bytes of directory at offset 0: FLT_SUCCESS, or
// FLT_ERR_WRITE when the file could not be positioned or the write came up
// short.
int32_t dcxWriteDirectory(KernelFile file, const uint8_t* directory, uint32_t size);

// Locates page *page (limited to 1..DCX_MAX_PAGES, then to the pages listed);
// *page comes back as the page located. FLT_SUCCESS, or the working copy's
// failure, or FLT_ERR_SEEK when the file's size cannot be had.
int32_t dcxLocatePage(KernelFile file, int32_t* page, uint32_t* pageStart, uint32_t* pageEnd);
// Lists the end of the file, widened where the area is too short, as the page
// about to be written there, and gives that offset in *pageOffset. pageBound
// is the most bytes the page can take: a page that could pass
// KERNEL_FILE_LIMIT is refused with FLT_ERR_WRITE before anything is written,
// as is a list that would hold an offset outside the file it leaves.
int32_t dcxUpdateDirectory(KernelFile file, PageOptions* options, uint64_t pageBound, uint32_t* pageOffset);
// Moves everything from offset on up by size bytes and zeroes the gap.
int32_t dcxOpenGap(KernelFile file, uint32_t offset, uint32_t size);
// Takes the entry of page (or of the last page, for -1) out of the directory.
int32_t dcxDeleteEntry(KernelFile file, int32_t page);
