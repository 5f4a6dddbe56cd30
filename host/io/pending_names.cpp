/*
 * Builds the hidden names of pending files and takes them apart again: the sweep accepts just the
 * shape that temporaryName composes, so the two must change together.
 */
#include "pending_names.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "file_io.h"

namespace fs = std::filesystem;

namespace pcxhost {

namespace {

const char* const MARK = ".pcxtool-";
const size_t SUFFIX_LENGTH = 6;  // random letters after the process id

std::string randomSuffix() {
    thread_local std::mt19937 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    // sizeof counts the closing NUL, so the index stays within 0 to 61.
    for (size_t i = 0; i < SUFFIX_LENGTH; ++i) suffix += letters[generator() % (sizeof letters - 1)];
    return suffix;
}

}  // namespace

std::string hiddenPrefix(const std::string& name) { return "." + name + MARK; }

std::string temporaryName(const std::string& name) {
    return hiddenPrefix(name) + std::to_string(getpid()) + "-" + randomSuffix();
}

void splitPath(const std::string& path, std::string* folder, std::string* name) {
    // "a.pcx" gives "." and "a.pcx"; "/x/a.pcx" gives "/x" and "a.pcx".
    fs::path p(path);
    *folder = p.parent_path().empty() ? "." : p.parent_path().string();
    *name = p.filename().string();
}

void sweepStale(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::string prefix = hiddenPrefix(name);
    while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = entryName.substr(prefix.size());
        size_t dash = rest.find('-');
        // Passes 4711-aB3xY9 (11 = 4 + 1 + 6); "lock" has no dash and stays. At most nine digits
        // keep stol from overflowing.
        if (dash == 0 || dash == std::string::npos || dash > 9 || rest.size() != dash + 1 + SUFFIX_LENGTH ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // Signal 0 only probes. ESRCH alone means no such process; EPERM means a live one of
        // another user, whose file must stay.
        if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) unlinkat(dirfd(dir), entryName.c_str(), 0);
    }
    closedir(dir);
}

bool systemFailure(std::string* problem, HostFailure* failure) {
    // errno is saved first, before building the text could change it.
    if (failure != nullptr) *failure = HostFailure{HostResult::System, errno};
    *problem = systemReason();
    return false;
}

}  // namespace pcxhost
