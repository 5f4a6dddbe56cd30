// The stand-in host kernel: files through the operating system, blocks from
// the system heap, palettes stored in the host's KernelBitmap. Each service
// reports to the hooks of service_hooks.h, which count, trace and inject
// faults only in the kernel that tests link.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <unordered_map>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "kernel_memory.h"
#include "memory_files.h"
#include "service_hooks.h"
#include "system_files.h"

namespace {

// The system's file calls, or a memory file's where the name or handle is one.
int sysOpen(const char* name, int flags, int permission) {
    return isKernelMemoryName(name) ? memoryfiles::open(name, flags) : osOpen(name, flags, permission);
}
int sysClose(int file) { return memoryfiles::isHandle(file) ? memoryfiles::close(file) : osClose(file); }
int64_t sysRead(int file, void* to, uint32_t count) {
    return memoryfiles::isHandle(file) ? memoryfiles::read(file, to, count) : osRead(file, to, count);
}
int64_t sysWrite(int file, const void* from, uint32_t count) {
    return memoryfiles::isHandle(file) ? memoryfiles::write(file, from, count) : osWrite(file, from, count);
}
SysOffset sysSeek(int file, SysOffset offset, int whence) {
    return memoryfiles::isHandle(file) ? memoryfiles::seek(file, offset, whence) : osSeek(file, offset, whence);
}

// Writes to a file opened for writing are gathered and handed to the system
// a buffer at a time: a save writes every plane line alone, and a system call
// for each cost more than coding it. The buffer is emptied before a seek, a
// read and the close, so positions and reads see every write; a failure of
// the system's write is reported by the call that empties the buffer.
struct WriteBuffer {
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
};

struct WriteBuffers {
    std::mutex lock;
    // The files opened for writing; each is used by one caller at a time.
    std::unordered_map<KernelFile, WriteBuffer> files;
};

WriteBuffers writeBuffers;

// All of count bytes to the system; false when it takes none of some of them.
bool writeOut(KernelFile file, const uint8_t* bytes, uint32_t count) {
    for (uint32_t put = 0; put < count;) {
        auto n = sysWrite(file, bytes + put, count - put);
        if (n <= 0) return false;
        put += static_cast<uint32_t>(n);
    }
    return true;
}

void startBuffer(KernelFile file) {
    std::lock_guard<std::mutex> hold(writeBuffers.lock);
    WriteBuffer& buffer = writeBuffers.files[file];
    buffer.capacity = hooks::writeBufferSize();
    buffer.used = 0;
    free(buffer.bytes);
    buffer.bytes = static_cast<uint8_t*>(malloc(buffer.capacity));
    // Without memory for it, the file is written unbuffered.
    if (buffer.bytes == nullptr) buffer.capacity = 0;
}

// The file's buffer, or null for a file that is not buffered.
WriteBuffer* bufferOf(KernelFile file) {
    std::lock_guard<std::mutex> hold(writeBuffers.lock);
    auto found = writeBuffers.files.find(file);
    return found != writeBuffers.files.end() && found->second.capacity > 0 ? &found->second : nullptr;
}

// Hands what the buffer holds to the system. What it refuses is dropped, so
// the failure is reported once, by the call that met it.
bool flushWrites(KernelFile file) {
    WriteBuffer* buffer = bufferOf(file);
    if (buffer == nullptr || buffer->used == 0) return true;
    const bool written = writeOut(file, buffer->bytes, buffer->used);
    buffer->used = 0;
    return written;
}

// Flushes and forgets the file's buffer; false when the flush failed.
bool endBuffer(KernelFile file) {
    const bool flushed = flushWrites(file);
    std::lock_guard<std::mutex> hold(writeBuffers.lock);
    auto found = writeBuffers.files.find(file);
    if (found != writeBuffers.files.end()) {
        free(found->second.bytes);
        writeBuffers.files.erase(found);
    }
    return flushed;
}

// kernelWrite's work after the fault injection: count bytes, buffered where
// the file is; the bytes taken, or -1 when none could be.
int32_t bufferedWrite(KernelFile file, const uint8_t* bytes, uint32_t count) {
    WriteBuffer* buffer = bufferOf(file);
    if (buffer != nullptr && count <= buffer->capacity - buffer->used) {
        memcpy(buffer->bytes + buffer->used, bytes, count);
        buffer->used += count;
        return static_cast<int32_t>(count);
    }
    if (!flushWrites(file)) return -1;
    if (buffer != nullptr && count < buffer->capacity) return bufferedWrite(file, bytes, count);
    uint32_t put = 0;
    while (put < count) {
        auto n = sysWrite(file, bytes + put, count - put);
        if (n <= 0) break;
        put += static_cast<uint32_t>(n);
    }
    return put == 0 && count > 0 ? -1 : static_cast<int32_t>(put);
}

// Zeroed pixels for a bitmap. One of half a huge page or more is laid on
// huge pages where the system has them for the asking: a host's fresh bitmap
// is otherwise faulted in a small page at a time as the rows arrive, which
// cost a load about as much as decoding it (a 1-bit page of 3000 x 3000
// loads in 0.6 ms instead of 1.0). Freed with free().
void* bitmapPixels(size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const size_t HUGE_PAGE = size_t{2} << 20;
    if (bytes >= HUGE_PAGE / 2) {
        void* pixels = nullptr;
        const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        if (posix_memalign(&pixels, HUGE_PAGE, rounded) != 0) return nullptr;
        madvise(pixels, rounded, MADV_HUGEPAGE);
        memset(pixels, 0, bytes);
        return pixels;
    }
#endif
    return calloc(bytes > 0 ? bytes : 1, 1);
}

}  // namespace

extern "C" {

KernelFile FLT_API kernelOpen(const char* fileName, uint32_t mode, uint32_t permission) {
    KernelFile file = KERNEL_NO_FILE;
    if (hooks::enter(KERNEL_SERVICE_OPEN) == hooks::RUN && fileName != nullptr) {
        uint32_t access = mode & 0xFF;
        int flags = SYS_BINARY | (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR);
        // A created file is also emptied, so that a page written from offset 0
        // ends the file.
        if (mode & KERNEL_MODE_CREATE) flags |= O_CREAT | O_TRUNC;
        if (access <= 2 && (mode & ~0x1FFu) == 0) file = sysOpen(fileName, flags, SYS_CREATE_PERMISSION);
        if (file < 0) file = KERNEL_NO_FILE;
        if (file != KERNEL_NO_FILE && access != 0) startBuffer(file);
    }
    if (file != KERNEL_NO_FILE) hooks::countFiles(1);
    hooks::record(KERNEL_SERVICE_OPEN, file, mode, permission, static_cast<uint32_t>(file));
    return file;
}

int32_t FLT_API kernelClose(KernelFile file) {
    hooks::enter(KERNEL_SERVICE_CLOSE);
    const bool flushed = file < 0 || endBuffer(file);
    int32_t result = file >= 0 ? sysClose(file) : -1;
    if (result == 0) hooks::countFiles(-1);
    if (!flushed) result = -1;
    hooks::record(KERNEL_SERVICE_CLOSE, file, 0, 0, static_cast<uint32_t>(result));
    return result;
}

int32_t FLT_API kernelRead(KernelFile file, void* buffer, uint32_t count) {
    hooks::Outcome outcome = hooks::enter(KERNEL_SERVICE_READ);
    int32_t result = -1;
    if (outcome != hooks::FAIL && flushWrites(file)) {
        uint32_t want = outcome == hooks::SHORT ? count / 2 : count;
        if (want > 0x7FFFFFFFu) want = 0x7FFFFFFFu;
        // A read from a file ends only at its end: gather what partial reads give.
        uint32_t got = 0;
        while (got < want) {
            auto n = sysRead(file, static_cast<uint8_t*>(buffer) + got, want - got);
            if (n <= 0) {
                if (n < 0 && got == 0) got = 0xFFFFFFFFu;
                break;
            }
            got += static_cast<uint32_t>(n);
        }
        result = static_cast<int32_t>(got);
    }
    hooks::record(KERNEL_SERVICE_READ, file, count, 0, static_cast<uint32_t>(result));
    return result;
}

int32_t FLT_API kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
    hooks::Outcome outcome = hooks::enter(KERNEL_SERVICE_WRITE);
    int32_t result = 0;
    if (outcome != hooks::FAIL) {
        uint32_t want = outcome == hooks::SHORT ? count / 2 : count;
        if (want > 0x7FFFFFFFu) want = 0x7FFFFFFFu;
        result = bufferedWrite(file, static_cast<const uint8_t*>(buffer), want);
    }
    hooks::record(KERNEL_SERVICE_WRITE, file, count, 0, static_cast<uint32_t>(result));
    return result;
}

uint32_t FLT_API kernelSeek(KernelFile file, uint32_t offset, uint32_t origin) {
    uint32_t result = KERNEL_SEEK_FAILED;
    const hooks::Outcome outcome = hooks::enter(KERNEL_SERVICE_SEEK);
    const bool elsewhere = outcome == hooks::ELSEWHERE && origin == KERNEL_SEEK_START;
    if (flushWrites(file) && (outcome == hooks::RUN || elsewhere) &&
        (origin == KERNEL_SEEK_START || origin == KERNEL_SEEK_END)) {
        // From the start the offset is unsigned; from the end it is signed.
        SysOffset target = offset;
        if (origin == KERNEL_SEEK_END) {
            SysOffset end = sysSeek(file, 0, SEEK_END);
            target = end < 0 ? -1 : end + static_cast<int32_t>(offset);
        }
        if (elsewhere) ++target;
        // Positions are unsigned 32-bit and the all-ones value means failure.
        if (target >= 0 && target < static_cast<SysOffset>(KERNEL_SEEK_FAILED)) {
            SysOffset landed = sysSeek(file, target, SEEK_SET);
            if (landed == target) result = static_cast<uint32_t>(landed);
        }
    }
    hooks::record(KERNEL_SERVICE_SEEK, file, offset, origin, result);
    return result;
}

void* FLT_API kernelAllocate(uint32_t size) {
    void* block = nullptr;
    if (hooks::enter(KERNEL_SERVICE_ALLOCATE) == hooks::RUN) block = malloc(size != 0 ? size : 1);
    if (block != nullptr) hooks::countBlocks(1);
    hooks::record(KERNEL_SERVICE_ALLOCATE, -1, size, 0, block != nullptr);
    return block;
}

void FLT_API kernelFree(void* block) {
    hooks::enter(KERNEL_SERVICE_FREE);
    if (block != nullptr) {
        free(block);
        hooks::countBlocks(-1);
    }
    hooks::record(KERNEL_SERVICE_FREE, -1, 0, 0, 0);
}

void FLT_API kernelSetPalette(BitmapHandle* bitmap, const PaletteEntry* entries, uint32_t count) {
    hooks::enter(KERNEL_SERVICE_SET_PALETTE);
    auto* host = reinterpret_cast<KernelBitmap*>(bitmap);
    if (host != nullptr && entries != nullptr) {
        uint32_t n = count < 256 ? count : 256;
        memcpy(host->palette, entries, n * sizeof(PaletteEntry));
        host->paletteCount = n;
    }
    hooks::record(KERNEL_SERVICE_SET_PALETTE, -1, count, 0, 0);
}

void FLT_API kernelReleaseBitmap(BitmapHandle* bitmap) {
    hooks::enter(KERNEL_SERVICE_RELEASE_BITMAP);
    auto* host = reinterpret_cast<KernelBitmap*>(bitmap);
    if (host != nullptr) {
        free(host->pixels);
        host->pixels = nullptr;
    }
    hooks::record(KERNEL_SERVICE_RELEASE_BITMAP, -1, 0, 0, 0);
}

KernelBitmap* FLT_API kernelCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    auto* bitmap = static_cast<KernelBitmap*>(calloc(1, sizeof(KernelBitmap)));
    if (bitmap == nullptr) return nullptr;
    int64_t stride = ((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4;
    int64_t bytes = stride * height;
    if (width < 0 || height < 0 || bitsPerPixel <= 0 || stride > 0x7FFFFFFF || bytes > 0x7FFFFFFF) {
        free(bitmap);
        return nullptr;
    }
    bitmap->pixels = static_cast<uint8_t*>(bitmapPixels(static_cast<size_t>(bytes)));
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

void FLT_API kernelDestroyBitmap(KernelBitmap* bitmap) {
    if (bitmap == nullptr) return;
    free(bitmap->pixels);
    free(bitmap);
}

}  // extern "C"
