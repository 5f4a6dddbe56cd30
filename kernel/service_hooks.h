// What the kernel's services tell the instrumentation of tests, fuzz targets
// and benchmarks (kernel_instrumentation.h) as they run, and the one setting
// they take from it. The kernel that is installed links no_instrumentation.cpp,
// whose hooks do nothing; the programs that test it link the kernel with
// instrumentation.cpp instead (kernel/CMakeLists.txt). Internal to the kernel.
#pragma once

#include "kernel_instrumentation.h"

namespace hooks {

// What a call of a service does: as asked, or fail in one of the ways a
// fault of KernelFault makes it.
enum Outcome { RUN, FAIL, SHORT, ELSEWHERE };

// Each service calls enter first, then record with its arguments and result;
// the open, close, allocate and free services count the files and blocks
// they hand out and take back.
Outcome enter(uint32_t service);
void record(uint32_t service, int32_t file, uint32_t arg1, uint32_t arg2, uint32_t result);
void countFiles(int32_t delta);
void countBlocks(int32_t delta);
// The bytes of writes a file opened for writing from now on gathers.
uint32_t writeBufferSize();

}  // namespace hooks
