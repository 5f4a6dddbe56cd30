// Writing a user's file so that it is never seen half-written nor lost: the
// work is done in a pending file in the target's folder, renamed over the
// target only when every write to it has succeeded and it is on disk. Until
// then the target keeps what it had.
//
// The pending file is an unnamed one (O_TMPFILE) wherever the file system
// has them, so that a killed process leaves nothing behind; the filter, which
// opens files by name, reaches it as /proc/self/fd/N. At the commit it is
// linked to a temporary name carrying the process id and renamed over the
// target at once. Where unnamed files are not supported it is a named
// temporary (with the process id) from the start. SIGINT, SIGTERM and SIGHUP
// remove a named temporary before the process ends.
//
// Edits in place (FileEdit) hold an advisory lock beside the target for the
// whole edit, so that concurrent editors take turns and none loses another's
// work; each works on a copy of the file as the one before left it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <tuple>

#include "file_io.h"
#include "host_result.h"

namespace pcxhost {

// The file a path names: symbolic links followed. exists is false for a name
// that names nothing yet (its folder need not exist either).
//
// A character device, pipe or socket (/dev/null, a FIFO) is direct: it is
// not replaced but written to, once the whole output is ready, and nothing
// is made beside it. So is a name of one of the process's own descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), written through that
// descriptor at its position, whatever it is open on: `-o /dev/stdout >>log`
// appends to log as the shell asked.
struct Target {
    std::string path;  // the real file's path, or the name as given when it does not exist or is direct
    bool exists = false;
    struct stat status {};
    bool direct = false;
    int fd = -1;  // a direct target's own descriptor; -1: path is opened
};

// False (with problem set) for a dangling symbolic link, or a name that
// exists but is neither a regular file nor direct (a folder, a block device),
// and failure, where given, the kind: File, or System for a call that failed.
bool findTarget(const std::string& named, Target* target, std::string* problem, HostFailure* failure = nullptr);

// The refusal of replacing a target that force overrides, or Success (and
// problem left empty) when there is none or force is given: HardLinks for a
// target that other hard links share, replacing which would part it from
// them; NotWritable for one that this user could not open for writing
// (access(W_OK) on the real file, as cp refuses one), though the rename in
// its folder could replace it. The text does not say how to give force:
// each front end says that its own way.
HostResult overwriteRefusal(const Target& target, bool force, std::string* problem);

// True when both names exist and are the same file (device and inode).
bool sameFile(const std::string& a, const std::string& b);

// The folder a name is in ("." for a bare name).
std::string folderOf(const std::string& path);

// What makes two names one file: the device and inode of a file that
// exists, or of the folder of one that does not yet, with its name there
// (else the name, lexically normal). Outputs of one identity would be one
// file.
typedef std::tuple<dev_t, ino_t, std::string> FileIdentity;
FileIdentity identityOf(const std::string& path);

// The refusal of an output that is the file it is made from: "OUT: it is the
// same file as the input IN, which writing it would destroy; nothing was
// written".
std::string overInputProblem(const std::string& output, const std::string& input);

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();  // discards what was not committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // An empty pending file in the folder of target.path. With anonymous
    // false (or where unnamed files are not supported) a named temporary.
    // For a direct target, a memory file of the kernel's, written out to the
    // target at the commit: it holds no more than the output must be held
    // anyway, since only a whole one goes.
    bool open(const Target& target, std::string* problem, bool anonymous = true);
    // The file's descriptor; -1 for a direct target's memory file.
    int fd() const { return fd_; }
    // Where the host's own writers put the file: the descriptor, or the
    // memory file through the kernel.
    Output output() const { return fd_ >= 0 ? Output(fd_) : Output::kernel(memoryFile_); }
    // A name the filter can open the file by.
    const std::string& path() const { return path_; }
    // Syncs the file, gives it the mode and owner of the target as it was
    // found (a new file's mode when it did not exist), renames it over the
    // target and syncs the folder. False (with the system's reason, the target unchanged and no
    // temporary left) on any failure. A direct target is written the whole file instead.
    bool commit(const Target& target, std::string* problem);
    void discard();

private:
    bool makeNamed(bool link, std::string* problem);
    bool commitDirect(const Target& target, std::string* problem);

    std::string folder_, name_;  // of the target
    int folderFd_ = -1;
    int fd_ = -1;
    std::string path_;
    std::string temporary_;  // the named temporary in the folder, while there is one
    int slot_ = -1;          // its place among the names a signal removes
    // A direct target's memory file, opened through the kernel for the host's writes.
    KernelFile memoryFile_ = KERNEL_NO_FILE;
};

// size bytes written as the whole of target through a pending file, which
// takes the target's mode and owner where it exists; to a direct target at
// once, since they are whole already. A failure is a call's: failure, where
// given, is System with its errno.
bool writeNewFile(const Target& target, const void* data, size_t size, std::string* problem,
                  HostFailure* failure = nullptr);

}  // namespace pcxhost
