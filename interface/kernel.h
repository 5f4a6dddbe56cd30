// Bindings of the host kernel's services. On the shipping DLL each one is
// imported from QORVCORE.dll by ordinal, through the import library that
// kernel/CMakeLists.txt generates from its table of services.
#pragma once

#include "flt_records.h"

enum : uint32_t {
    // open modes; bit 0x100 means create
    KERNEL_MODE_READ = 0x0,
    KERNEL_MODE_READ_WRITE = 0x2,
    KERNEL_MODE_CREATE = 0x100,
    KERNEL_MODE_CREATE_READ_WRITE = 0x102,
    // permission
    KERNEL_PERMISSION_READ = 0x100,
    KERNEL_PERMISSION_WRITE = 0x80,
    // seek origins
    KERNEL_SEEK_START = 0,
    KERNEL_SEEK_END = 2,
    // what seek returns on failure
    KERNEL_SEEK_FAILED = 0xFFFFFFFFu,
    // the largest file: its end is the last position a seek can report
    KERNEL_FILE_LIMIT = 0xFFFFFFFEu,
};

extern "C" {
// ordinal 189: a handle, or -1 (a null name fails).
KernelFile FLT_API kernelOpen(const char* fileName, uint32_t mode, uint32_t permission);
// ordinal 188
int32_t FLT_API kernelClose(KernelFile file);
// ordinal 190: bytes read, never more than asked; fewer only at the end of the
// file or on failure; 0 or less means no data.
int32_t FLT_API kernelRead(KernelFile file, void* buffer, uint32_t count);
// ordinal 192: bytes written; any other value than count is a failure.
int32_t FLT_API kernelWrite(KernelFile file, const void* buffer, uint32_t count);
// ordinal 191: the new position from the start of the file, or
// KERNEL_SEEK_FAILED. From the start the offset is unsigned, so any position
// up to KERNEL_FILE_LIMIT is reached; from the end the same 32 bits are a
// signed distance. A position before the start of the file is refused.
uint32_t FLT_API kernelSeek(KernelFile file, uint32_t offset, uint32_t origin);
// ordinal 282: a block, or null.
void* FLT_API kernelAllocate(uint32_t size);
// ordinal 283
void FLT_API kernelFree(void* block);
// ordinal 126: the bitmap takes the palette.
void FLT_API kernelSetPalette(BitmapHandle* bitmap, const PaletteEntry* entries, uint32_t count);
// ordinal 125: releases the bitmap's pixels.
void FLT_API kernelReleaseBitmap(BitmapHandle* bitmap);
}

// A seek from the start that counts only when it lands where it was asked to:
// one that fails or lands elsewhere would have the next read or write take
// the wrong bytes. Positions are taken in 64 bits so that a sum that passes
// the 32-bit range is refused instead of wrapping.
inline bool seekTo(KernelFile file, uint64_t position) {
    return position <= KERNEL_FILE_LIMIT &&
           kernelSeek(file, static_cast<uint32_t>(position), KERNEL_SEEK_START) == position;
}
