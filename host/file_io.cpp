/*
 * Loops over write and pread until the whole count has moved, since either call may transfer less
 * than it was asked for. copyRange is built on the two loops and stops at the first one that
 * fails, passing on the problem it set. Bytes already moved by then stay where they went, so after
 * a false the target is incomplete.
 */
#include "file_io.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace pcxhost {

std::string systemReason() { return strerror(errno); }

bool writeAll(int fd, const void* data, size_t size, std::string* problem) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // No progress without an error: counted as a full device rather
            // than retried for ever.
            if (written == 0) errno = ENOSPC;
            *problem = systemReason();
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool readAt(int fd, uint64_t offset, void* data, size_t size, std::string* problem) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = pread(fd, at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *problem = systemReason();
            return false;
        }
        // Zero from pread is the end of the file and sets no errno, so the reason is a fixed text.
        if (got == 0) {
            *problem = "the file ends early";
            return false;
        }
        at += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool copyRange(int from, uint64_t offset, uint64_t size, int to, std::string* problem) {
    char buffer[1 << 16];
    while (size > 0) {
        // 150000 bytes go as 65536, 65536 and 18928.
        size_t chunk = size < sizeof buffer ? static_cast<size_t>(size) : sizeof buffer;
        if (!readAt(from, offset, buffer, chunk, problem) || !writeAll(to, buffer, chunk, problem)) return false;
        offset += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace pcxhost
