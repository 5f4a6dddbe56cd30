// The benchmark host's kernel calls on the reference kernel: its bitmaps (on
// huge pages where they are large) and its call counters.
#include "bench_kernel.h"
#include "kernel/kernel_instrumentation.h"

extern "C" {
KernelBitmap* benchCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return kernelCreateBitmap(width, height, bitsPerPixel);
}
void benchDestroyBitmap(KernelBitmap* bitmap) { kernelDestroyBitmap(bitmap); }
void benchResetWrites() { kernelTestReset(); }
uint32_t benchWrites() {
    KernelCounters counters{};
    kernelTestGetCounters(&counters);
    return counters.calls[KERNEL_SERVICE_WRITE];
}
}
