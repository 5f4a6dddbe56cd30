#include "edit_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "file_io.h"
#include "pending_names.h"
#include "signals.h"

namespace pcxhost {

FileEdit::~FileEdit() {
    copy_.discard();
    unlock();
}

bool FileEdit::begin(const std::string& named, bool force, bool mayCreate, std::string* problem, bool copy) {
    failure_ = HostFailure{};
    if (beginEdit(named, force, mayCreate, problem, copy)) return true;
    // Any failure but a refusal is a call's, its errno as it left it.
    if (failure_.kind == HostResult::Success) failure_ = HostFailure{HostResult::System, errno};
    return false;
}

bool FileEdit::beginEdit(const std::string& named, bool force, bool mayCreate, std::string* problem, bool copy) {
    std::string folder, name;
    Target again;  // the target as found once the lock is held
    for (;;) {
        if (!findTarget(named, &target_, problem, &failure_)) return false;
        if (target_.direct) {
            *problem = "not a regular file; only regular files are edited";
            failure_.kind = HostResult::File;
            return false;
        }
        splitPath(target_.path, &folder, &name);
        // The lock is a file of its own: a rename replaces the target's
        // inode, and a lock on it would not stop an editor waiting on it.
        lockPath_ = folder + "/" + hiddenPrefix(name) + LOCK_SUFFIX;
        // From the lock file's making until the handler names it.
        std::optional<SignalsHeld> signalsHeld(std::in_place);
        lockFd_ = ::open(lockPath_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lockFd_ < 0) {
            // A missing folder is said as such; the lock is not what the user asked about.
            bool noFolder = errno == ENOENT || errno == ENOTDIR;
            *problem =
                noFolder ? systemReason() : "the lock file " + lockPath_ + " could not be made: " + systemReason();
            return false;
        }
        int locked = flock(lockFd_, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EWOULDBLOCK) {
            // Another editor holds it, and the file is that editor's to
            // remove: wait with the signals let through, so that waiting can
            // be interrupted.
            signalsHeld.reset();
            while ((locked = flock(lockFd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            signalsHeld.emplace();
        }
        if (locked != 0) {
            *problem = "the lock file " + lockPath_ + " could not be locked: " + systemReason();
            unlock();
            return false;
        }
        // The editor before may have removed the lock file on its way out,
        // or a symbolic link may have changed: then lock afresh.
        struct stat held {
        }, now{};
        std::string ignored;
        if (fstat(lockFd_, &held) == 0 && stat(lockPath_.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev && findTarget(named, &again, &ignored) && again.path == target_.path) {
            // A signal removes the lock file too, as the way out below does.
            installHandlers();
            lockSlot_ = claimSlot();
            if (!markDoomed(lockSlot_, lockPath_)) releaseSlot(&lockSlot_);
            break;
        }
        ::close(lockFd_);
        lockFd_ = -1;
    }
    // Under the lock, the file as the last editor left it.
    target_ = again;
    sweepStale(folder, name);
    if (!target_.exists && !mayCreate) {
        errno = ENOENT;
        return systemFailure(problem);
    }
    failure_.kind = overwriteRefusal(target_, force, problem);
    if (failure_.kind != HostResult::Success) {
        failure_.error = hostResultEntry(failure_.kind).error;
        return false;
    }
    if (!copy) return true;
    if (!copy_.open(target_, problem)) return false;
    if (!target_.exists) return true;
    int source = ::open(target_.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return systemFailure(problem);
    bool copied = fstat(source, &target_.status) == 0 || systemFailure(problem);
    copied = copied && copyWholeFile(source, static_cast<uint64_t>(target_.status.st_size), copy_.fd(), problem);
    ::close(source);
    return copied;
}

bool FileEdit::commit(PendingFile* result, std::string* problem) {
    bool done = result->commit(target_, problem);
    copy_.discard();
    unlock();
    return done;
}

void FileEdit::unlock() {
    if (lockFd_ < 0) return;
    // Removed while still held: an editor waiting on it finds it gone and
    // locks a new one, so none is left behind and no two hold one each.
    SignalsHeld held;
    releaseSlot(&lockSlot_);
    unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
}

}  // namespace pcxhost
