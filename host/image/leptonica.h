// Leptonica's declarations. It names two of its own functions (reading and
// writing convolution kernels) like the host kernel's read and write
// services; neither is used here, so they are declared under other names.
#pragma once

#define kernelRead leptonicaKernelRead
#define kernelWrite leptonicaKernelWrite
#include <leptonica/allheaders.h>
#undef kernelRead
#undef kernelWrite

// Takes ownership of bytes Leptonica allocated for the caller.
struct LeptonicaBytes {
    l_uint8* data = nullptr;
    size_t size = 0;
    ~LeptonicaBytes() { lept_free(data); }
};
