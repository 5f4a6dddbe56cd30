#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace pcxhost {

namespace {
const uint64_t KERNEL_COPY_CHUNK = 1 << 30;  // well within what one call takes
}  // namespace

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

bool writeAll(const Output& to, const void* data, size_t size, std::string* problem) {
    if (to.kernelFile == KERNEL_NO_FILE) return writeAll(to.fd, data, size, problem);
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Any count other than the one asked is a failure there, with errno set.
        const uint32_t chunk = uint32_t(std::min<uint64_t>(size, KERNEL_COPY_CHUNK));
        errno = 0;
        if (kernelWrite(to.kernelFile, at, chunk) != int32_t(chunk)) {
            if (errno == 0) errno = ENOSPC;
            *problem = systemReason();
            return false;
        }
        at += chunk;
        size -= chunk;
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

bool copyRange(int from, uint64_t offset, uint64_t size, const Output& to, std::string* problem) {
    // In the system where it can (no copy through this process; a shared
    // extent on file systems that have them), else through a buffer.
    loff_t at = static_cast<loff_t>(offset);
    while (size > 0 && to.kernelFile == KERNEL_NO_FILE) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, KERNEL_COPY_CHUNK));
        ssize_t copied = copy_file_range(from, &at, to.fd, nullptr, chunk, 0);
        if (copied < 0 && errno == EINTR) continue;
        bool unsupported =
            errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF;
        if (copied < 0 && !unsupported) {
            *problem = systemReason();
            return false;
        }
        // Not between these two, or the source ends: the buffer goes on and says which.
        if (copied <= 0) break;
        size -= static_cast<uint64_t>(copied);
    }
    offset = static_cast<uint64_t>(at);
    char buffer[1 << 16];
    while (size > 0) {
        size_t chunk = size < sizeof buffer ? static_cast<size_t>(size) : sizeof buffer;
        if (!readAt(from, offset, buffer, chunk, problem) || !writeAll(to, buffer, chunk, problem)) return false;
        offset += chunk;
        size -= chunk;
    }
    return true;
}

bool copyWholeFile(int from, uint64_t size, int to, std::string* problem) {
    struct stat source;
    auto failed = [&] {
        *problem = systemReason();
        return false;
    };
    if (fstat(from, &source) == 0 && uint64_t(source.st_size) == size && ioctl(to, FICLONE, from) == 0)
        return lseek(to, off_t(size), SEEK_SET) == off_t(size) || failed();
    for (uint64_t at = 0; at < size;) {
        // The next range of data, and where it ends; a file system that
        // cannot tell holes (EINVAL) has its data everywhere.
        off_t data = lseek(from, off_t(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole behind
        if (data < 0 && errno != EINVAL) return failed();
        off_t hole = data < 0 ? off_t(size) : lseek(from, data, SEEK_HOLE);
        if (data < 0) data = off_t(at);
        if (hole < 0) return failed();
        const uint64_t begin = uint64_t(data), end = std::min<uint64_t>(uint64_t(hole), size);
        if (begin >= size) break;
        if (lseek(to, data, SEEK_SET) != data) return failed();
        if (!copyRange(from, begin, end - begin, Output(to), problem)) return false;
        at = end;
    }
    // The length, with the hole that ends the file, and the position at the
    // end, as a copy written through leaves it.
    return (ftruncate(to, off_t(size)) == 0 && lseek(to, off_t(size), SEEK_SET) == off_t(size)) || failed();
}

int anonymousFile(std::string* problem) {
    const char* folder = getenv("TMPDIR");
    std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = where + "/.pcxtool-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) *problem = "no temporary file in " + where + ": " + systemReason();
    return fd;
}

}  // namespace pcxhost
