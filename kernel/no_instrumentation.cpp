// The hooks of the kernel that is installed: every call runs as asked and
// nothing is counted or recorded.
#include "service_hooks.h"

namespace hooks {

Outcome enter(uint32_t) { return RUN; }
void record(uint32_t, int32_t, uint32_t, uint32_t, uint32_t) {}
void countFiles(int32_t) {}
void countBlocks(int32_t) {}
uint32_t writeBufferSize() { return KERNEL_WRITE_BUFFER_DEFAULT; }

}  // namespace hooks
