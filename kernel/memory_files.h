// The kernel's memory files behind its file services: the open, close, read,
// write and seek calls the kernel makes of the system, taken by memory files
// for their names and handles. Arguments and results are the system calls'
// (open flags, SEEK_SET and SEEK_END, -1 with errno on failure).
#pragma once

#include <stdint.h>

namespace memoryfiles {

bool isHandle(int handle);
int open(const char* name, int flags);
int close(int handle);
int64_t read(int handle, void* to, uint32_t count);
int64_t write(int handle, const void* from, uint32_t count);
int64_t seek(int handle, int64_t offset, int whence);

}  // namespace memoryfiles
