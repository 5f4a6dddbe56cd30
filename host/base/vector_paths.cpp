#include "vector_paths.h"

#include "pcx/cpu.h"

namespace pcxhost {

bool codecUsesSsse3() { return (processorPaths() & PATH_SSSE3) != 0; }

}  // namespace pcxhost
