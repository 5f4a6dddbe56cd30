/*
 * Translates the bit mask from processorPaths into separate bools, so callers need no mask
 * constants.
 */
#include "vector_paths.h"

#include "pcx/cpu.h"

namespace pcxhost {

CodecPaths codecPaths() {
    const uint32_t paths = processorPaths();
    CodecPaths offered;
    offered.ssse3 = (paths & PATH_SSSE3) != 0;
    offered.avx2 = (paths & PATH_AVX2) != 0;
    return offered;
}

}  // namespace pcxhost
