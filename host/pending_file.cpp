/*
 * Makes a temporary file beside a target for others to fill and renames it into place on commit; a
 * non-empty path_ marks that file as still pending, so the destructor removes it.
 */
#include "pending_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace pcxhost {

PendingFile::PendingFile(const std::string& target, bool copy) : target_(target) {
    fs::path where = fs::path(target).parent_path();
    std::string pattern = (where / ("." + fs::path(target).filename().string() + ".pcxtool-XXXXXX")).string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    std::error_code error;
    fs::file_status existing = fs::status(target, error);
    bool ok = true;
    if (copy) {
        ok = fs::is_regular_file(existing) &&
             fs::copy_file(target, pattern, fs::copy_options::overwrite_existing, error);
    }
    if (ok) {
        // The umask can only be read by setting it, so it is set to 0 and put back at once; a mask
        // of 022 gives a new file 0666 & ~022 = 0644.
        mode_t mask = umask(0);
        umask(mask);
        fs::perms perms = fs::exists(existing) ? existing.permissions() : static_cast<fs::perms>(0666 & ~mask);
        fs::permissions(pattern, perms, error);
        path_ = pattern;
    } else {
        fs::remove(pattern, error);
    }
}

PendingFile::~PendingFile() {
    std::error_code error;
    if (!path_.empty()) fs::remove(path_, error);
}

bool PendingFile::commit() {
    std::error_code error;
    fs::rename(path_, target_, error);
    if (error) return false;
    path_.clear();
    return true;
}

}  // namespace pcxhost
