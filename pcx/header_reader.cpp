// pcxReadHeader: the one header read of both readers.
#include "pcx_load.h"

#include "../interface/flt_result.h"

int32_t pcxReadHeader(KernelFile file, uint32_t pageStart, PcxHeader* header) {
    // A failed seek leaves the file where the read below comes up short.
    kernelSeek(file, static_cast<int32_t>(pageStart), KERNEL_SEEK_START);
    if (kernelRead(file, header, PCX_HEADER_SIZE) != static_cast<int32_t>(PCX_HEADER_SIZE)) {
        return FLT_ERR_FORMAT;
    }
    return header->manufacturer == PCX_MANUFACTURER ? FLT_SUCCESS : FLT_ERR_FORMAT;
}
