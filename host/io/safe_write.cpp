#include "safe_write.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

#include "file_io.h"
#include "kernel/kernel_memory.h"
#include "pending_names.h"
#include "signals.h"

namespace fs = std::filesystem;

namespace pcxhost {

namespace {

// The process's umask, read without changing it where the kernel shows it:
// setting it to read it would, for that moment, give files that other
// threads create the wrong mode. Read for every new file, not once: a
// program using the library may tighten its umask between two saves.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t newFileMode() { return 0666 & ~processUmask(); }

// The descriptor that a name of one of the process's own descriptors names;
// -1 for any other name.
int ownDescriptor(const std::string& named) {
    if (named == "/dev/stdout") return STDOUT_FILENO;
    if (named == "/dev/stderr") return STDERR_FILENO;
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (named.compare(0, prefix.size(), prefix) != 0) continue;
        std::string digits = named.substr(prefix.size());
        if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos)
            return std::stoi(digits);
    }
    return -1;
}

// What is written to rather than replaced.
bool directKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// A target refused for what it is, no call having failed.
bool refused(HostFailure* failure) {
    if (failure != nullptr) *failure = HostFailure{HostResult::File};
    return false;
}

}  // namespace

bool findTarget(const std::string& named, Target* target, std::string* problem, HostFailure* failure) {
    *target = Target{};
    target->path = named;
    target->fd = ownDescriptor(named);
    if (target->fd >= 0) {
        if (fstat(target->fd, &target->status) != 0) return systemFailure(problem, failure);
        target->exists = target->direct = true;
        return true;
    }
    struct stat link {};
    if (lstat(named.c_str(), &link) != 0) {
        if (errno != ENOENT) return systemFailure(problem, failure);
        if (fs::path(named).filename().empty()) {
            errno = EISDIR;
            return systemFailure(problem, failure);
        }
        return true;
    }
    // Opened by the name as given: the links of /proc/self/fd reach pipes
    // that no path names.
    if (stat(named.c_str(), &target->status) == 0 && directKind(target->status.st_mode)) {
        target->exists = target->direct = true;
        return true;
    }
    if (S_ISLNK(link.st_mode)) {
        char* resolved = realpath(named.c_str(), nullptr);
        if (resolved == nullptr) {
            if (errno != ENOENT) return systemFailure(problem, failure);
            *problem = "a symbolic link to a file that does not exist";
            return refused(failure);
        }
        target->path = resolved;
        free(resolved);
    }
    if (stat(target->path.c_str(), &target->status) != 0) return systemFailure(problem, failure);
    if (S_ISDIR(target->status.st_mode)) {
        errno = EISDIR;
        return systemFailure(problem, failure);
    }
    if (!S_ISREG(target->status.st_mode)) {
        *problem = "not a regular file, nor a device or pipe to write to";
        return refused(failure);
    }
    target->exists = true;
    return true;
}

HostResult overwriteRefusal(const Target& target, bool force, std::string* problem) {
    problem->clear();
    if (force || !target.exists || target.direct) return HostResult::Success;
    if (target.status.st_nlink > 1) {
        *problem = "it has " + std::to_string(target.status.st_nlink) +
                   " hard links; writing it would part this name from the others, which would keep the old content";
        return HostResult::HardLinks;
    }
    if (access(target.path.c_str(), W_OK) == 0 || errno != EACCES) return HostResult::Success;
    *problem = systemReason() + ": this user may not write it";
    return HostResult::NotWritable;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x {
    }, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string folderOf(const std::string& path) {
    std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

FileIdentity identityOf(const std::string& path) {
    struct stat about {};
    if (stat(path.c_str(), &about) == 0) return FileIdentity{about.st_dev, about.st_ino, ""};
    if (stat(folderOf(path).c_str(), &about) == 0)
        return FileIdentity{about.st_dev, about.st_ino, fs::path(path).filename().string()};
    return FileIdentity{0, 0, fs::path(path).lexically_normal().string()};
}

std::string overInputProblem(const std::string& output, const std::string& input) {
    return output + ": it is the same file as the input " + input +
           ", which writing it would destroy; nothing was written";
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::open(const Target& target, std::string* problem, bool anonymous) {
    discard();
    if (target.direct) {
        char name[KERNEL_MEMORY_NAME_SIZE];
        if (kernelMemoryCreate(nullptr, 0, name, sizeof name)) {
            path_ = name;
            memoryFile_ = kernelOpen(name, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
        }
        if (memoryFile_ != KERNEL_NO_FILE) return true;
        *problem = "no memory for the output";
        discard();
        return false;
    }
    splitPath(target.path, &folder_, &name_);
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) return systemFailure(problem);
    installHandlers();
    if (anonymous) {
        fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            path_ = "/proc/self/fd/" + std::to_string(fd_);
            if (access(path_.c_str(), F_OK) == 0) return true;
            // Without /proc the filter cannot reach the file: a named one.
            ::close(fd_);
            fd_ = -1;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            int reason = errno;
            discard();
            errno = reason;
            return systemFailure(problem);
        }
    }
    if (makeNamed(false, problem)) return true;
    discard();
    return false;
}

// A temporary name in the folder: a new file's, or (link) a link to the
// unnamed file. It is marked for the signal handler before it exists, so
// that no moment leaves it unmarked.
bool PendingFile::makeNamed(bool link, std::string* problem) {
    slot_ = claimSlot();
    for (int tries = 0; tries < NAME_TRIES; ++tries) {
        std::string name = temporaryName(name_);
        if (!markDoomed(slot_, folder_ + "/" + name)) {
            errno = ENAMETOOLONG;
            return systemFailure(problem);
        }
        bool made;
        if (link) {
            made = linkat(AT_FDCWD, path_.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        } else {
            fd_ = openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            made = fd_ >= 0;
            if (made) path_ = folder_ + "/" + name;
        }
        if (made) {
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) return systemFailure(problem);
    }
    return systemFailure(problem);
}

bool PendingFile::commit(const Target& target, std::string* problem) {
    if (target.direct) return commitDirect(target, problem);
    const struct stat* like = target.exists ? &target.status : nullptr;
    bool done = fd_ >= 0 && fsync(fd_) == 0;
    if (!done) *problem = fd_ < 0 ? "nothing to commit" : systemReason();
    // The owner, then the mode, which a change of owner may have stripped of
    // its set-id bits. A file that cannot keep its owner (another user's,
    // when this process may not give files away) is not replaced by one that
    // would belong to someone else.
    struct stat own {};
    bool ownerDiffers =
        like != nullptr && fstat(fd_, &own) == 0 && (own.st_uid != like->st_uid || own.st_gid != like->st_gid);
    if (done && ownerDiffers && fchown(fd_, like->st_uid, like->st_gid) != 0) {
        *problem = "its owner (user " + std::to_string(like->st_uid) + ", group " + std::to_string(like->st_gid) +
                   ") could not be kept: " + systemReason();
        done = false;
    }
    if (done && fchmod(fd_, like != nullptr ? like->st_mode & 07777 : newFileMode()) != 0)
        done = systemFailure(problem);
    if (done && temporary_.empty()) done = makeNamed(true, problem);
    if (done) {
        done = ::close(fd_) == 0 || systemFailure(problem);
        fd_ = -1;
    }
    done = done && (renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) == 0 || systemFailure(problem));
    if (!done) {
        discard();
        return false;
    }
    temporary_.clear();
    releaseSlot(&slot_);
    // The rename is on disk only once the folder is; a file system that
    // cannot sync folders says EINVAL.
    done = fsync(folderFd_) == 0 || errno == EINVAL;
    if (!done) *problem = "replaced, but the folder could not be synced: " + systemReason();
    discard();
    return done;
}

namespace {

// A direct target's descriptor: its own, or its path opened for writing
// (-1 with the system's reason).
int openDirect(const Target& target, std::string* problem) {
    int fd = target.fd >= 0 ? target.fd : ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) systemFailure(problem);
    return fd;
}

// Closes what openDirect opened; false (with the reason) when the close fails.
bool closeDirect(const Target& target, int fd, std::string* problem) {
    return fd == target.fd || ::close(fd) == 0 || systemFailure(problem);
}

}  // namespace

// The whole output written to the device or pipe at once; what is written
// there cannot be taken back, so only a complete output goes.
bool PendingFile::commitDirect(const Target& target, std::string* problem) {
    // The host's writes reach the memory file whole only once its handle is closed.
    bool done = memoryFile_ != KERNEL_NO_FILE && kernelClose(memoryFile_) == 0;
    if (!done) *problem = memoryFile_ == KERNEL_NO_FILE ? "nothing to commit" : systemReason();
    memoryFile_ = KERNEL_NO_FILE;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (done && !kernelMemoryView(path_.c_str(), &bytes, &size)) {
        *problem = "the output was lost";
        done = false;
    }
    int to = done ? openDirect(target, problem) : -1;
    done = to >= 0 && writeAll(to, bytes, size, problem);
    if (to >= 0) done = closeDirect(target, to, problem) && done;
    discard();
    return done;
}

void PendingFile::discard() {
    // A failure's errno outlives the cleanup after it.
    const int reason = errno;
    if (!temporary_.empty()) unlinkat(folderFd_, temporary_.c_str(), 0);
    temporary_.clear();
    releaseSlot(&slot_);
    if (fd_ >= 0) ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
    fd_ = folderFd_ = -1;
    if (memoryFile_ != KERNEL_NO_FILE) kernelClose(memoryFile_);
    memoryFile_ = KERNEL_NO_FILE;
    if (isKernelMemoryName(path_.c_str())) kernelMemoryRemove(path_.c_str());
    path_.clear();
    errno = reason;
}

bool writeNewFile(const Target& target, const void* data, size_t size, std::string* problem, HostFailure* failure) {
    bool done;
    if (target.direct) {
        // Already whole in memory: nothing to hold back.
        int to = openDirect(target, problem);
        done = to >= 0 && writeAll(to, data, size, problem);
        done = to >= 0 && closeDirect(target, to, problem) && done;
        if (!done && failure != nullptr) *failure = HostFailure{HostResult::System, errno};
        return done;
    }
    PendingFile pending;
    done =
        pending.open(target, problem) && writeAll(pending.fd(), data, size, problem) && pending.commit(target, problem);
    if (!done && failure != nullptr) *failure = HostFailure{HostResult::System, errno};
    return done;
}

}  // namespace pcxhost
