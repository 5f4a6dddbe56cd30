// pcxReadHeader: the one header read of both readers.
#include "../interface/flt_result.h"
#include "pcx_load.h"

int32_t pcxReadHeader(KernelFile file, uint32_t pageStart, PcxHeader* header) {
    // Read from anywhere else, the header would be some other page's bytes.
    if (!seekTo(file, pageStart)) return FLT_ERR_SEEK;
    if (kernelRead(file, header, PCX_HEADER_SIZE) != static_cast<int32_t>(PCX_HEADER_SIZE)) {
        return FLT_ERR_FORMAT;
    }
    return header->manufacturer == PCX_MANUFACTURER ? FLT_SUCCESS : FLT_ERR_FORMAT;
}
