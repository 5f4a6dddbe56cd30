// The instrumentation of the stand-in kernel for tests, fuzz targets and
// benchmarks: call counters, injected faults, a call trace and the size of
// the write buffers, through the hooks its services call (service_hooks.h)
// and the calls of kernel_instrumentation.h. The installed kernel has none of
// it.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "service_hooks.h"

namespace {

enum : uint32_t { TRACE_CAPACITY = 1u << 16 };

struct KernelState {
    std::mutex lock;
    int32_t filesOpen = 0;
    int32_t blocksLive = 0;
    uint32_t calls[KERNEL_SERVICE_COUNT] = {};
    uint32_t allCalls = 0;
    uint32_t faultsInjected = 0;
    bool faultArmed = false;
    uint32_t faultService = 0;
    uint32_t faultCall = 0;
    uint32_t faultKind = 0;
    // Set and cleared under the lock; read without it by every call, which
    // takes the lock only to add to a trace that is on.
    std::atomic<bool> tracing{false};
    uint32_t traceCount = 0;
    KernelTraceEntry* trace = nullptr;
    uint32_t writeBufferSize = KERNEL_WRITE_BUFFER_DEFAULT;  // for files opened from now on
};

KernelState state;

// A blocking lock rather than a spinning one: concurrent tests run many more
// threads than cores, and under a thread sanitizer spinning starves.
struct Locked {
    Locked() { state.lock.lock(); }
    ~Locked() { state.lock.unlock(); }
};

}  // namespace

namespace hooks {

// Counts the call and tells whether an injected fault hits it.
Outcome enter(uint32_t service) {
    Locked locked;
    uint32_t own = ++state.calls[service];
    uint32_t all = ++state.allCalls;
    if (!state.faultArmed) return RUN;
    uint32_t number = state.faultService == KERNEL_SERVICE_ANY ? all : own;
    if (state.faultService != KERNEL_SERVICE_ANY && state.faultService != service) return RUN;
    bool sticky = (state.faultKind & KERNEL_FAULT_STICKY) != 0;
    if (number != state.faultCall && !(sticky && number > state.faultCall)) return RUN;
    if (!sticky) state.faultArmed = false;
    ++state.faultsInjected;
    const uint32_t kind = state.faultKind & 0xFF;
    if (kind == KERNEL_FAULT_SHORT) return SHORT;
    return kind == KERNEL_FAULT_ELSEWHERE && service == KERNEL_SERVICE_SEEK ? ELSEWHERE : FAIL;
}

void record(uint32_t service, int32_t file, uint32_t arg1, uint32_t arg2, uint32_t result) {
    if (!state.tracing) return;
    Locked locked;
    if (!state.tracing) return;
    if (state.traceCount < TRACE_CAPACITY) {
        state.trace[state.traceCount] = KernelTraceEntry{service, file, arg1, arg2, result};
    }
    ++state.traceCount;
}

void countFiles(int32_t delta) {
    Locked locked;
    state.filesOpen += delta;
}

void countBlocks(int32_t delta) {
    Locked locked;
    state.blocksLive += delta;
}

uint32_t writeBufferSize() {
    Locked locked;
    return state.writeBufferSize;
}

}  // namespace hooks

extern "C" {

void FLT_API kernelTestWriteBuffer(uint32_t bytes) {
    Locked locked;
    state.writeBufferSize = bytes != 0 ? bytes : KERNEL_WRITE_BUFFER_DEFAULT;
}

void FLT_API kernelTestReset(void) {
    Locked locked;
    memset(state.calls, 0, sizeof state.calls);
    state.allCalls = 0;
    state.faultsInjected = 0;
    state.faultArmed = false;
    state.tracing = false;
    state.traceCount = 0;
}

void FLT_API kernelTestGetCounters(KernelCounters* counters) {
    Locked locked;
    counters->filesOpen = state.filesOpen;
    counters->blocksLive = state.blocksLive;
    memcpy(counters->calls, state.calls, sizeof state.calls);
    counters->allCalls = state.allCalls;
    counters->faultsInjected = state.faultsInjected;
}

void FLT_API kernelTestFailCall(uint32_t service, uint32_t callNumber, uint32_t kind) {
    Locked locked;
    state.faultArmed = true;
    state.faultService = service;
    state.faultCall = callNumber;
    state.faultKind = kind;
}

void FLT_API kernelTestTrace(uint32_t enable) {
    Locked locked;
    if (enable && state.trace == nullptr) {
        state.trace = static_cast<KernelTraceEntry*>(malloc(TRACE_CAPACITY * sizeof(KernelTraceEntry)));
    }
    state.tracing = enable != 0 && state.trace != nullptr;
    if (state.tracing) state.traceCount = 0;
}

uint32_t FLT_API kernelTestTraceGet(KernelTraceEntry* entries, uint32_t max) {
    Locked locked;
    uint32_t n = state.traceCount < TRACE_CAPACITY ? state.traceCount : TRACE_CAPACITY;
    if (n > max) n = max;
    if (n > 0) memcpy(entries, state.trace, n * sizeof(KernelTraceEntry));
    return state.traceCount;
}

}  // extern "C"
