// Test support of the stand-in kernel: counters, fault injection and a call
// trace, for tests, fuzz targets and benchmarks only (hosts use
// kernel_bitmap.h). None of this is part of the kernel's service table; the
// filter never calls it. It is defined by instrumentation.cpp, which only the
// kernel those programs link has (kernel/CMakeLists.txt), never the installed
// one. On Windows these are exported by ordinal from 902 on.
#pragma once

#include "kernel_bitmap.h"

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

// The bytes the kernel gathers for each file opened for writing before it
// hands them to the system.
enum : uint32_t { KERNEL_WRITE_BUFFER_DEFAULT = 256 * 1024 };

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
// ordinal 910: files opened for writing from now on gather up to `bytes`
// bytes of writes (0: KERNEL_WRITE_BUFFER_DEFAULT); 1 hands every write of
// more than a byte to the system at once.
void FLT_API kernelTestWriteBuffer(uint32_t bytes);
}
