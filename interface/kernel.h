// Bindings of the host kernel's services. On the shipping DLL each one is
// imported from QORVCORE.dll by ordinal (see kernel/qorvcore_imports.def).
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
// KERNEL_SEEK_FAILED. A position before the start of the file is refused.
uint32_t FLT_API kernelSeek(KernelFile file, int32_t offset, uint32_t origin);
// ordinal 282: a block, or null.
void* FLT_API kernelAllocate(uint32_t size);
// ordinal 283
void FLT_API kernelFree(void* block);
// ordinal 126: the bitmap takes the palette.
void FLT_API kernelSetPalette(BitmapHandle* bitmap, const PaletteEntry* entries, uint32_t count);
// ordinal 125: releases the bitmap's pixels.
void FLT_API kernelReleaseBitmap(BitmapHandle* bitmap);
}
