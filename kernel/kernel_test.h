// Test and host support of the stand-in kernel: bitmaps as the set-palette and
// release-bitmap services expect them, counters, fault injection and a call
// trace. None of this is part of the kernel's service table; the filter never
// calls it. On Windows these are exported by ordinal from 900 on.
#pragma once

#include <memory>

#include "../interface/kernel.h"

// A host bitmap as the stand-in kernel knows it: the descriptor first, so a
// BitmapHandle* handed to set-palette or release-bitmap is a KernelBitmap*.
struct KernelBitmap {
    BitmapHandle handle;
    uint8_t* pixels;  // handle.height rows of handle.bytesPerLine bytes
    uint32_t paletteCount;
    PaletteEntry palette[256];
};

// Owns a bitmap from kernelTestCreateBitmap.
struct KernelBitmapDeleter {
    void operator()(KernelBitmap* bitmap) const;
};
typedef std::unique_ptr<KernelBitmap, KernelBitmapDeleter> KernelBitmapPtr;

// A colour as hosts compare pixels: red, green, blue.
struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb& other) const {
        return red == other.red && green == other.green && blue == other.blue;
    }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
};

enum KernelService : uint32_t {
    KERNEL_SERVICE_OPEN,
    KERNEL_SERVICE_CLOSE,
    KERNEL_SERVICE_READ,
    KERNEL_SERVICE_WRITE,
    KERNEL_SERVICE_SEEK,
    KERNEL_SERVICE_ALLOCATE,
    KERNEL_SERVICE_FREE,
    KERNEL_SERVICE_SET_PALETTE,
    KERNEL_SERVICE_RELEASE_BITMAP,
    KERNEL_SERVICE_COUNT,
    // counts calls of every service together, in the order they are made
    KERNEL_SERVICE_ANY = KERNEL_SERVICE_COUNT,
};

enum KernelFault : uint32_t {
    // the way the service fails: open -1, allocate null, read -1, write 0,
    // seek -1 with the position unchanged
    KERNEL_FAULT_FAIL = 0,
    // read and write move half the bytes asked for (none for a count of 1)
    // and report that; other services fail as above
    KERNEL_FAULT_SHORT = 1,
    // a seek from the start lands one byte past the position asked for and
    // reports where it landed; every other call fails as above
    KERNEL_FAULT_ELSEWHERE = 2,
    // added to any of these: the call and every later call of the service fail
    KERNEL_FAULT_STICKY = 0x100,
};

struct KernelCounters {
    int32_t filesOpen;
    int32_t blocksLive;
    uint32_t calls[KERNEL_SERVICE_COUNT];  // since the last reset
    uint32_t allCalls;                     // all services, since the last reset
    uint32_t faultsInjected;
};

struct KernelTraceEntry {
    uint32_t service;
    int32_t file;
    uint32_t arg1;  // open: mode; read, write: count; seek: offset; allocate: size
    uint32_t arg2;  // open: permission; seek: origin
    uint32_t result;
};

extern "C" {
// ordinal 900: a zeroed bitmap with bytesPerLine = the row padded to 4 bytes.
KernelBitmap* FLT_API kernelTestCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
// ordinal 901
void FLT_API kernelTestDestroyBitmap(KernelBitmap* bitmap);
// ordinal 902: call counts, faults and the trace start afresh; files open and
// blocks live are state and stay.
void FLT_API kernelTestReset(void);
// ordinal 903
void FLT_API kernelTestGetCounters(KernelCounters* counters);
// ordinal 904: call number callNumber (from 1, since the reset) of the service,
// or of all services with KERNEL_SERVICE_ANY, fails as kind says.
void FLT_API kernelTestFailCall(uint32_t service, uint32_t callNumber, uint32_t kind);
// ordinal 905: recording starts (nonzero) or stops; starting empties the trace.
void FLT_API kernelTestTrace(uint32_t enable);
// ordinal 906: copies up to max entries; returns how many were recorded in all.
uint32_t FLT_API kernelTestTraceGet(KernelTraceEntry* entries, uint32_t max);
}

inline void KernelBitmapDeleter::operator()(KernelBitmap* bitmap) const { kernelTestDestroyBitmap(bitmap); }
