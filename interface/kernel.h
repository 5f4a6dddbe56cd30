/* Bindings of the host kernel's services. On the shipping DLL each one is
 * imported from QORVCORE.dll by ordinal, through the import library that
 * kernel/CMakeLists.txt generates from its table of services. A host's own
 * kernel provides these nine at these ordinals; kernelcheck.exe tries one.
 * C89 and C++98 onwards, as flt_records.h. */
#pragma once

#include "flt_records.h"

/* open modes; bit 0x100 means create */
#define KERNEL_MODE_READ 0x0u
#define KERNEL_MODE_READ_WRITE 0x2u
#define KERNEL_MODE_CREATE 0x100u
#define KERNEL_MODE_CREATE_READ_WRITE 0x102u
/* permission */
#define KERNEL_PERMISSION_READ 0x100u
#define KERNEL_PERMISSION_WRITE 0x80u
/* seek origins */
#define KERNEL_SEEK_START 0u
#define KERNEL_SEEK_END 2u
/* what seek returns on failure */
#define KERNEL_SEEK_FAILED 0xFFFFFFFFu
/* the largest file: its end is the last position a seek can report */
#define KERNEL_FILE_LIMIT 0xFFFFFFFEu

/* Outside Windows the services are found by name in the whole process, where
 * another library may define the same names (the image library the host uses
 * has a kernelRead and a kernelWrite of its own, and whichever a program
 * loads first would serve the filter). There the kernel's symbols carry a
 * name of their own; the shipping DLL imports them by ordinal. */
#ifdef _WIN32
#define KERNEL_SYMBOL(name)
#else
#define KERNEL_SYMBOL(name) __asm__("qorvcore_" name)
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* ordinal 189: a handle, or -1 (a null name fails). */
KernelFile FLT_API kernelOpen(const char* fileName, uint32_t mode, uint32_t permission) KERNEL_SYMBOL("open");
/* ordinal 188 */
int32_t FLT_API kernelClose(KernelFile file) KERNEL_SYMBOL("close");
/* ordinal 190: bytes read, never more than asked; fewer only at the end of the
 * file or on failure; 0 or less means no data. */
int32_t FLT_API kernelRead(KernelFile file, void* buffer, uint32_t count) KERNEL_SYMBOL("read");
/* ordinal 192: bytes written; any other value than count is a failure. */
int32_t FLT_API kernelWrite(KernelFile file, const void* buffer, uint32_t count) KERNEL_SYMBOL("write");
/* ordinal 191: the new position from the start of the file, or
 * KERNEL_SEEK_FAILED. From the start the offset is unsigned, so any position
 * up to KERNEL_FILE_LIMIT is reached; from the end the same 32 bits are a
 * signed distance. A position before the start of the file is refused. */
uint32_t FLT_API kernelSeek(KernelFile file, uint32_t offset, uint32_t origin) KERNEL_SYMBOL("seek");
/* ordinal 282: a block, or null; a block for a size of 0 too. */
void* FLT_API kernelAllocate(uint32_t size) KERNEL_SYMBOL("allocate");
/* ordinal 283 */
void FLT_API kernelFree(void* block) KERNEL_SYMBOL("free");
/* ordinal 126: the bitmap takes the palette. */
void FLT_API kernelSetPalette(BitmapHandle* bitmap, const PaletteEntry* entries, uint32_t count)
    KERNEL_SYMBOL("set_palette");
/* ordinal 125: releases the bitmap's pixels. */
void FLT_API kernelReleaseBitmap(BitmapHandle* bitmap) KERNEL_SYMBOL("release_bitmap");
#ifdef __cplusplus
}

/* The filter's own use of seek. A seek from the start that counts only when it
 * lands where it was asked to: one that fails or lands elsewhere would have the
 * next read or write take the wrong bytes. Positions are taken in 64 bits so
 * that a sum that passes the 32-bit range is refused instead of wrapping. */
inline bool seekTo(KernelFile file, uint64_t position) {
    return position <= KERNEL_FILE_LIMIT &&
           kernelSeek(file, static_cast<uint32_t>(position), KERNEL_SEEK_START) == position;
}
#endif
