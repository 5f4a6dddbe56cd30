// Writing a file so that it is never seen half-written: the work is done on a
// file beside the target (same folder, temporary name), which is renamed over
// the target only when it succeeded. Until then the target keeps what it had.
#pragma once

#include <string>

namespace pcxhost {

class PendingFile {
public:
    // An empty file beside target, with the permissions of the target if it
    // exists (else the usual ones for a new file); with copy, a copy of target.
    // ok() is false when it cannot be made (or target cannot be copied).
    PendingFile(const std::string& target, bool copy);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // Renames the file over the target; false (and the file removed) on failure.
    bool commit();

private:
    std::string target_;
    std::string path_;
};

}  // namespace pcxhost
