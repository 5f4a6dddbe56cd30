// Memory files of the stand-in kernel: a buffer the host registers under a
// name of the kernel's own, which the open service then takes as it takes a
// file's name. Opened, it reads, writes, seeks and grows as a file does, and
// every failure (a name not registered, a write to a file opened for reading,
// storage that cannot grow) is reported as a file's would be, with errno set
// as the system sets it. A memory file may also read an open descriptor of
// the host's in place of bytes. The filter knows nothing of them. None of
// this is part of the kernel's service table; on Windows it is exported by
// ordinals 920 to 924.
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
// it or its end. Nonzero when the name is registered and holds its bytes in
// memory (not one over a descriptor).
int32_t FLT_API kernelMemoryView(const char* name, const uint8_t** bytes, uint32_t* size);
// ordinal 923: a memory file that reads the host's open descriptor: each
// read is a positioned read of the descriptor's file as it is then (its size
// too), which neither moves the descriptor's position nor opens the file
// again, so it reads what the descriptor reads whatever has become of the
// file's name or mode. Read only: an open of it for writing fails (EACCES).
// The descriptor stays the host's, open until the file is removed and its
// last handle closed. Its name goes to name as kernelMemoryCreate's. Nonzero
// on success; 0 for a descriptor that is not open, and where the system has
// no positioned reads (Windows).
int32_t FLT_API kernelMemoryCreateOverDescriptor(int32_t descriptor, char* name, uint32_t nameSize);
// ordinal 924: the descriptor a memory file over one reads, for a host that
// reads it by position itself; -1 for any other name.
int32_t FLT_API kernelMemoryDescriptor(const char* name);
// ordinal 922: the name is given up, as a file is removed: opens of it fail
// from now on, and handles still open keep the bytes until they close.
// Nonzero when the name was registered.
int32_t FLT_API kernelMemoryRemove(const char* name);
}

inline bool isKernelMemoryName(const char* name) {
    return name != nullptr && strncmp(name, KERNEL_MEMORY_PREFIX, sizeof KERNEL_MEMORY_PREFIX - 1) == 0;
}
