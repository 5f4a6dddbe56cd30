// The edit lock: an edit of an existing file in place, under a lock file
// beside it, on a copy in a pending file (safe_write.h).
#pragma once

#include <string>

#include "safe_write.h"

namespace pcxhost {

// An edit of an existing file in place: the real file behind the name locked,
// stale pending files of dead processes beside it removed, and a copy of it
// in a pending file for the edit.
class FileEdit {
public:
    FileEdit() = default;
    ~FileEdit();  // discards the copy and releases the lock
    FileEdit(const FileEdit&) = delete;
    FileEdit& operator=(const FileEdit&) = delete;

    // False (with problem set, and failure() its kind) when the file cannot
    // be locked, read or copied, is not a regular file, or has other hard
    // links or is not writable for this user and force is not given
    // (overwriteRefusal). A file that does not exist is an
    // empty copy when mayCreate, else a failure. Without copy, the edit reads
    // the file itself (it is never changed in place) and commits a pending
    // file of its own.
    bool begin(const std::string& named, bool force, bool mayCreate, std::string* problem, bool copy = true);
    const HostFailure& failure() const { return failure_; }
    bool existed() const { return target_.exists; }
    const Target& target() const { return target_; }
    PendingFile& copy() { return copy_; }
    // Commits the copy, or another pending file made for the same target
    // (e.g. a compacted copy of the copy), with the file's mode and owner.
    bool commit(PendingFile* result, std::string* problem);

private:
    bool beginEdit(const std::string& named, bool force, bool mayCreate, std::string* problem, bool copy);
    void unlock();

    Target target_;
    int lockFd_ = -1;
    std::string lockPath_;
    int lockSlot_ = -1;  // its place among the names a signal removes
    PendingFile copy_;
    HostFailure failure_;
};

}  // namespace pcxhost
