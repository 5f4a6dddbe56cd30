// Memory files of the stand-in kernel: a buffer the host registers under a
// name of the kernel's own, which the open service then takes as it takes a
// file's name. Opened, it reads, writes, seeks and grows as a file does, and
// every failure (a name not registered, a write to a file opened for reading,
// storage that cannot grow) is reported as a file's would be, with errno set
// as the system sets it. The filter knows nothing of them. None of this is
// part of the kernel's service table; on Windows it is exported by ordinals
// 920 to 922.
#pragma once

#include <string.h>

#include "../interface/kernel.h"

enum : uint32_t {
    // room for the longest name, with its terminator
    KERNEL_MEMORY_NAME_SIZE = 32,
};

// Every memory file's name starts so, followed by a number the process never
// gives again. On Windows no file has such a name; elsewhere a file of such a
// name is reached as "./:memory:1".
#define KERNEL_MEMORY_PREFIX ":memory:"

extern "C" {
// ordinal 920: a memory file holding the size bytes at bytes (none for a size
// of 0). The bytes stay the host's and are read in place, so they must live
// until the file is removed and its last handle closed; the first write, or a
// create-open that empties the file, gives the file storage of its own and
// leaves them as they were. Its name goes to name (nameSize bytes, at least
// KERNEL_MEMORY_NAME_SIZE). Nonzero on success.
int32_t FLT_API kernelMemoryCreate(const void* bytes, uint32_t size, char* name, uint32_t nameSize);
// ordinal 921: the file's bytes as they are now, valid until the next write to
// it or its end. Nonzero when the name is registered.
int32_t FLT_API kernelMemoryView(const char* name, const uint8_t** bytes, uint32_t* size);
// ordinal 922: the name is given up, as a file is removed: opens of it fail
// from now on, and handles still open keep the bytes until they close.
// Nonzero when the name was registered.
int32_t FLT_API kernelMemoryRemove(const char* name);
}

inline bool isKernelMemoryName(const char* name) {
    return name != nullptr && strncmp(name, KERNEL_MEMORY_PREFIX, sizeof KERNEL_MEMORY_PREFIX - 1) == 0;
}
