// Kernels that are wrong in one way each, to show that kernelcheck names the
// fault: the reference kernel, built with one service renamed reference_<name>
// (see WRONG_KERNELS in CMakeLists.txt), and that service here, wrong as the
// fault WRONG_KERNEL says.
#include "interface/kernel.h"

#define WRONG_seek_signed 1
#define WRONG_open_keeps 2
#define WRONG_open_creates 3
#define WRONG_write_status 4
#define WRONG_read_all_or_none 5
#define WRONG_allocate_zero_null 6
#define WRONG_close_cdecl 7

extern "C" {

#if WRONG_KERNEL == WRONG_seek_signed
#undef kernelSeek
// Positions taken as signed: one past 2 GiB from the start is refused.
uint32_t FLT_API kernelSeek(KernelFile file, uint32_t offset, uint32_t origin) {
    if (origin == KERNEL_SEEK_START && static_cast<int32_t>(offset) < 0) return KERNEL_SEEK_FAILED;
    return reference_kernelSeek(file, offset, origin);
}
#elif WRONG_KERNEL == WRONG_open_keeps || WRONG_KERNEL == WRONG_open_creates
#undef kernelOpen
KernelFile FLT_API kernelOpen(const char* fileName, uint32_t mode, uint32_t permission) {
#if WRONG_KERNEL == WRONG_open_keeps
    // Mode 0x102 of an existing file keeps its bytes, as mode 2 does.
    if (mode == KERNEL_MODE_CREATE_READ_WRITE) {
        const KernelFile file = reference_kernelOpen(fileName, KERNEL_MODE_READ_WRITE, permission);
        if (file != KERNEL_NO_FILE) return file;
    }
#else
    // Mode 2 of a missing file creates it, as 0x102 does.
    if (mode == KERNEL_MODE_READ_WRITE) {
        const KernelFile file = reference_kernelOpen(fileName, mode, permission);
        return file != KERNEL_NO_FILE ? file
                                      : reference_kernelOpen(fileName, KERNEL_MODE_CREATE_READ_WRITE, permission);
    }
#endif
    return reference_kernelOpen(fileName, mode, permission);
}
#elif WRONG_KERNEL == WRONG_write_status
#undef kernelWrite
// A status instead of the count: 0 when all was written.
int32_t FLT_API kernelWrite(KernelFile file, const void* buffer, uint32_t count) {
    return reference_kernelWrite(file, buffer, count) == static_cast<int32_t>(count) ? 0 : -1;
}
#elif WRONG_KERNEL == WRONG_read_all_or_none
#undef kernelRead
// A read that cannot have all it asks for fails instead of coming up short.
int32_t FLT_API kernelRead(KernelFile file, void* buffer, uint32_t count) {
    const int32_t got = reference_kernelRead(file, buffer, count);
    return got > 0 && got != static_cast<int32_t>(count) ? -1 : got;
}
#elif WRONG_KERNEL == WRONG_allocate_zero_null
#undef kernelAllocate
// No block for 0 bytes.
void* FLT_API kernelAllocate(uint32_t size) { return size == 0 ? nullptr : reference_kernelAllocate(size); }
#elif WRONG_KERNEL == WRONG_close_cdecl
#undef kernelClose
// The C convention, under the name the export table gives the service: the
// caller is left to remove the argument.
int32_t kernelClose(KernelFile file) __asm__("_kernelClose@4");
int32_t kernelClose(KernelFile file) { return reference_kernelClose(file); }
#else
#error "WRONG_KERNEL names no fault"
#endif

}  // extern "C"
