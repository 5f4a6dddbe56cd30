// Low-level file reads and writes that report every failure with the
// system's reason: short transfers are continued, EINTR is retried, and a
// failure leaves strerror(errno) (e.g. "No space left on device") in problem.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "../../interface/kernel.h"

namespace pcxhost {

// The most bytes a PCX or DCX file's unsigned 32-bit positions reach
// (KERNEL_FILE_LIMIT), as refusals name it.
inline const char FILE_LIMIT_TEXT[] = "4 GiB - 2 bytes";

// Where a writer of a whole file puts its bytes, at the position there: a
// descriptor, or a file the kernel opened (a memory file of its own, which no
// descriptor reaches), written through the kernel's write service.
struct Output {
    Output(int descriptor) : fd(descriptor) {}  // any descriptor is an output
    static Output kernel(KernelFile file) {
        Output output(-1);
        output.kernelFile = file;
        return output;
    }
    int fd;
    KernelFile kernelFile = KERNEL_NO_FILE;
};

// The system's text for errno as it stands now.
std::string systemReason();

// Writes all size bytes at the descriptor's position. False on failure.
bool writeAll(int fd, const void* data, size_t size, std::string* problem);
bool writeAll(const Output& to, const void* data, size_t size, std::string* problem);

// Reads exactly size bytes at offset (the descriptor's position unchanged).
// False on failure, or when the file ends first (problem then says so).
bool readAt(int fd, uint64_t offset, void* data, size_t size, std::string* problem);

// Copies size bytes from offset in one descriptor to the other's position.
bool copyRange(int from, uint64_t offset, uint64_t size, const Output& to, std::string* problem);

// The first size bytes of `from` as the whole of the empty file `to`, without
// passing through this process where the system can: a shared copy (a
// reflink) where the file system makes one, else only the ranges that hold
// data copied, each at its place, and the holes between and behind them left
// as holes, so that a sparse file's copy stays sparse; its position is left
// at its end. Every call checked; false (with the system's reason) on any
// failure.
bool copyWholeFile(int from, uint64_t size, int to, std::string* problem);

// A new file with no name in TMPDIR (or /tmp), gone with its descriptor, for
// data that is only passing through (a page recoded before it is copied);
// the filter reaches it as /proc/self/fd/N. -1 (with the system's
// reason) when it cannot be made.
int anonymousFile(std::string* problem);

}  // namespace pcxhost
