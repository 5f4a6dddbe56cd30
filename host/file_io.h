// Low-level file reads and writes that report every failure with the
// system's reason: short transfers are continued, EINTR is retried, and a
// failure leaves strerror(errno) (e.g. "No space left on device") in problem.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace pcxhost {

// The system's text for errno as it stands now.
std::string systemReason();

// Writes all size bytes at the descriptor's position. False on failure.
bool writeAll(int fd, const void* data, size_t size, std::string* problem);

// Reads exactly size bytes at offset (the descriptor's position unchanged).
// False on failure, or when the file ends first (problem then says so).
bool readAt(int fd, uint64_t offset, void* data, size_t size, std::string* problem);

// Copies size bytes from offset in one descriptor to the other's position.
bool copyRange(int from, uint64_t offset, uint64_t size, int to, std::string* problem);

// A new file with no name in TMPDIR (or /tmp), gone with its descriptor, for
// data that is only passing through (a spooled stdin, an output bound for a
// device); the filter reaches it as /proc/self/fd/N. -1 (with the system's
// reason) when it cannot be made.
int anonymousFile(std::string* problem);

}  // namespace pcxhost
