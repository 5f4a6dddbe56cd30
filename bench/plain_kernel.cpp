// A host kernel as plain as a host's own: one system call for every read and
// every write the filter asks for, blocks from the C library's heap (the
// process heap), and bitmaps in ordinary heap memory, no huge pages. The
// reference kernel gathers writes in a buffer and lays large bitmaps on huge
// pages; a host need not, and the filter is measured here as such a host runs
// it. In the DLL's folder of the benchmark this is QORVCORE.dll (the services
// at their ordinals); natively the program itself exports the services.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>

#include "bench_kernel.h"
#include "kernel/system_files.h"

namespace {
std::atomic<uint32_t> writes{0};
}

extern "C" {

KernelFile FLT_API kernelOpen(const char* fileName, uint32_t mode, uint32_t) {
    const uint32_t access = mode & 0xFF;
    if (fileName == nullptr || access > 2 || (mode & ~0x1FFu) != 0) return KERNEL_NO_FILE;
    int flags = SYS_BINARY | (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
    if (mode & KERNEL_MODE_CREATE) flags |= O_CREAT | O_TRUNC;
    const int file = osOpen(fileName, flags, SYS_CREATE_PERMISSION);
    return file < 0 ? KERNEL_NO_FILE : file;
}

int32_t FLT_API kernelClose(KernelFile file) { return osClose(file); }

int32_t FLT_API kernelRead(KernelFile file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(osRead(file, buffer, count < 0x7FFFFFFFu ? count : 0x7FFFFFFFu));
}

int32_t FLT_API kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
    writes.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int32_t>(osWrite(file, buffer, count < 0x7FFFFFFFu ? count : 0x7FFFFFFFu));
}

uint32_t FLT_API kernelSeek(KernelFile file, uint32_t offset, uint32_t origin) {
    SysOffset target = offset;
    if (origin == KERNEL_SEEK_END) {
        const SysOffset end = osSeek(file, 0, SEEK_END);
        target = end < 0 ? -1 : end + static_cast<int32_t>(offset);
    } else if (origin != KERNEL_SEEK_START) {
        return KERNEL_SEEK_FAILED;
    }
    if (target < 0 || target >= static_cast<SysOffset>(KERNEL_SEEK_FAILED)) return KERNEL_SEEK_FAILED;
    const SysOffset landed = osSeek(file, target, SEEK_SET);
    return landed == target ? static_cast<uint32_t>(landed) : KERNEL_SEEK_FAILED;
}

void* FLT_API kernelAllocate(uint32_t size) { return malloc(size != 0 ? size : 1); }

void FLT_API kernelFree(void* block) { free(block); }

void FLT_API kernelSetPalette(BitmapHandle* bitmap, const PaletteEntry* entries, uint32_t count) {
    auto* host = reinterpret_cast<KernelBitmap*>(bitmap);
    if (host == nullptr || entries == nullptr) return;
    host->paletteCount = count < 256 ? count : 256;
    memcpy(host->palette, entries, host->paletteCount * sizeof(PaletteEntry));
}

void FLT_API kernelReleaseBitmap(BitmapHandle* bitmap) {
    auto* host = reinterpret_cast<KernelBitmap*>(bitmap);
    if (host == nullptr) return;
    free(host->pixels);
    host->pixels = nullptr;
}

KernelBitmap* benchCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    const int64_t stride = (static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4;
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || stride * height > 0x7FFFFFFF) return nullptr;
    auto* bitmap = static_cast<KernelBitmap*>(calloc(1, sizeof(KernelBitmap)));
    if (bitmap == nullptr) return nullptr;
    // Not cleared: a host's loaded rows overwrite every byte of the image.
    bitmap->pixels = static_cast<uint8_t*>(malloc(stride * height > 0 ? size_t(stride * height) : 1));
    if (bitmap->pixels == nullptr) {
        free(bitmap);
        return nullptr;
    }
    bitmap->handle.width = width;
    bitmap->handle.height = height;
    bitmap->handle.bitsPerPixel = bitsPerPixel;
    bitmap->handle.bytesPerLine = static_cast<int32_t>(stride);
    bitmap->handle.viewPerspective = VIEW_TOP_DOWN;
    return bitmap;
}

void benchDestroyBitmap(KernelBitmap* bitmap) {
    if (bitmap == nullptr) return;
    free(bitmap->pixels);
    free(bitmap);
}

void benchResetWrites() { writes.store(0); }

uint32_t benchWrites() { return writes.load(); }
}
