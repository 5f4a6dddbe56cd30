// The host library's safe write, called directly: what a name is as a target,
// the pending file and its commit, the edit lock, and failures that leave the
// old file as it was with nothing beside it.
#include "host/io/safe_write.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "host/io/edit_lock.h"
#include "host/io/file_io.h"
#include "host/io/pending_names.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// A folder left by an earlier call is no error to create_directories: it is used again with
// whatever it holds.
std::string folderFor(const std::string& name) {
    std::string folder = scratchPath(name);
    fs::create_directories(folder);
    return folder;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// What work returns, run in a child process of its own (for a change to the
// process that must not outlive it: a limit, a mount namespace); "exit N"
// when the child did not end normally.
std::string inChild(const std::function<std::string()>& work) {
    int pipeEnds[2];
    // The pipe is made before the fork so that both processes hold its ends. Each then closes the
    // end it does not use.
    if (pipe(pipeEnds) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // work has returned by the time anything is sent, so the destructors of its local objects
        // (an edit, a pending file) have already run in the child.
        std::string said = work();
        std::string ignored;
        pcxhost::writeAll(pipeEnds[1], said.data(), said.size(), &ignored);
        // _exit and not exit: the child is a copy of the test process, and a normal exit would run
        // its exit handlers and flush output buffered before the fork a second time.
        _exit(0);
    }
    // While the parent holds a write end of its own, the loop below would never read an end of
    // file, even after the child has gone.
    close(pipeEnds[1]);
    std::string said;
    char buffer[256];
    // Read to the end before waiting: a child with more to say than the pipe holds would block in
    // its write, and a parent already in waitpid would block with it.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The number after "exit" is the raw wait status, not the exit code: a child killed by signal
    // 9 gives "exit 9", while an exit code of 3 would give "exit 768" (3 shifted left by 8 bits).
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "exit " + std::to_string(status);
}

// Runs findTarget over a table of names, each checked either for the reason it is refused or for
// the path, existence, directness and descriptor it is found with. The fifo, the links and a
// pipe's descriptor are set up first because the rows name them; sameFile is then asked about the
// same files.
TEST(SafeWrite, ANameIsFoundAsTheFileItNames) {
    std::string folder = folderFor("names");
    std::string file = folder + "/file.pcx", link = folder + "/link.pcx", dangling = folder + "/dangling.pcx";
    std::string fifo = folder + "/fifo";
    writeFileBytes(file, textBytes("file"));
    fs::create_symlink(file, link);
    fs::create_symlink(folder + "/nowhere.pcx", dangling);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // This name leads back to a descriptor the process already has open, so the row for it expects
    // the pipe's own number in fd.
    std::string pipeName = "/proc/self/fd/" + std::to_string(pipeEnds[1]);
    struct Case {
        std::string named;
        const char* problem;  // empty: found
        std::string path;
        // The rows expect direct for the device, the fifo and the two names of open descriptors,
        // and not for regular files or for names still to be made.
        bool exists, direct;
        // The descriptor the name stands for, where it is one of this process's own; -1 in every
        // other row.
        int fd;
    } cases[] = {
        {file, "", file, true, false, -1},
        {link, "", file, true, false, -1},
        {folder + "/new.pcx", "", folder + "/new.pcx", false, false, -1},
        {folder + "/missing/new.pcx", "", folder + "/missing/new.pcx", false, false, -1},
        {"/dev/null", "", "/dev/null", true, true, -1},
        {fifo, "", fifo, true, true, -1},
        {"/dev/stdout", "", "/dev/stdout", true, true, STDOUT_FILENO},
        {pipeName, "", pipeName, true, true, pipeEnds[1]},
        {folder, "Is a directory", "", false, false, -1},
        {folder + "/new/", "Is a directory", "", false, false, -1},
        {dangling, "a symbolic link to a file that does not exist", "", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        pcxhost::Target target;
        std::string problem;
        // *c.problem == 0 holds for an empty string, so findTarget must return true for just the
        // rows without a reason. The ASSERT also stops the test before a target that was never
        // filled in is read.
        ASSERT_EQ(pcxhost::findTarget(c.named, &target, &problem), *c.problem == 0) << problem;
        if (*c.problem != 0) {
            EXPECT_EQ(problem, c.problem);
            continue;
        }
        EXPECT_EQ(target.path, c.path);
        EXPECT_EQ(target.exists, c.exists);
        EXPECT_EQ(target.direct, c.direct);
        EXPECT_EQ(target.fd, c.fd);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // A link counts as the file it leads to; a dangling one leads to nothing and so matches no
    // file.
    EXPECT_TRUE(pcxhost::sameFile(file, link));
    EXPECT_FALSE(pcxhost::sameFile(file, fifo));
    EXPECT_FALSE(pcxhost::sameFile(file, dangling));
}

// Follows two pending files for one target through their lives. The first goes out of scope
// without a commit, the second is committed, and the folder's set of names is compared after each
// step, so that a name showing up too early or staying too long is caught.
TEST(SafeWrite, AnUnnamedPendingFileIsSeenOnlyOnceCommitted) {
    std::string target = scratchPath("unnamed.bin");
    std::set<std::string> names = folderOf(target);
    pcxhost::Target found;
    std::string problem;
    ASSERT_TRUE(pcxhost::findTarget(target, &found, &problem)) << problem;
    {
        // The inner block exists for this object's destructor: leaving it is what drops the
        // uncommitted file.
        pcxhost::PendingFile dropped;
        ASSERT_TRUE(dropped.open(found, &problem)) << problem;
        ASSERT_TRUE(pcxhost::writeAll(dropped.fd(), "dropped", 7, &problem)) << problem;
        EXPECT_EQ(folderOf(target), names);
    }
    EXPECT_EQ(folderOf(target), names) << "a pending file not committed leaves nothing";
    pcxhost::PendingFile pending;
    ASSERT_TRUE(pending.open(found, &problem)) << problem;
    // With no name in the folder, the file can only be reached through its open descriptor, so the
    // path works just as long as that descriptor stays open in this process.
    EXPECT_EQ(pending.path().rfind("/proc/self/fd/", 0), 0u) << pending.path();
    ASSERT_TRUE(pcxhost::writeAll(pending.fd(), "kept", 4, &problem)) << problem;
    // The filter reaches it by name.
    EXPECT_EQ(readFileBytes(pending.path()), (Bytes{'k', 'e', 'p', 't'}));
    // Still the old set: the data is written and readable, yet the target's name must not appear
    // before the commit.
    EXPECT_EQ(folderOf(target), names);
    ASSERT_TRUE(pending.commit(found, &problem)) << problem;
    EXPECT_EQ(readFileBytes(target), (Bytes{'k', 'e', 'p', 't'}));
    names.insert("unnamed.bin");
    EXPECT_EQ(folderOf(target), names);
}

// The named pending file, used where a file system has no unnamed files.
TEST(SafeWrite, ANamedPendingFileIsCommittedOrRemovedBySignals) {
    std::string target = scratchPath("named.bin");
    // Taken before any child runs, so it does not hold the target's name. Each killed child has to
    // leave exactly this set behind.
    std::set<std::string> names = folderOf(target);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The signal has to end a process, so each one is raised in a child. The parent then sees
        // both how the child died and what stayed in the folder.
        pid_t child = fork();
        if (child == 0) {
            pcxhost::Target found;
            pcxhost::PendingFile pending;
            std::string problem;
            // The last argument of open, false, asks for the named kind even where the file system
            // offers unnamed files. The fileExists check proves there is a name for the signal to
            // remove; without it the test could pass with nothing to clean up.
            if (!pcxhost::findTarget(target, &found, &problem) || !pending.open(found, &problem, false) ||
                !pcxhost::writeAll(pending.fd(), "pending", 7, &problem) || !fileExists(pending.path()))
                _exit(3);
            // The process must still die of this signal after the cleanup. A handler that
            // swallowed it would let the child go on to _exit(4), and WIFSIGNALED below would be
            // false.
            raise(signal);
            _exit(4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(folderOf(target), names) << "signal " << signal;
    }
    pcxhost::Target found;
    pcxhost::PendingFile pending;
    std::string problem;
    ASSERT_TRUE(pcxhost::findTarget(target, &found, &problem)) << problem;
    ASSERT_TRUE(pending.open(found, &problem, false)) << problem;
    // The name is a dot, the target's name, ".pcxtool-", the process id, a dash and a further
    // part. The process id in it is what tells whose file it is, as the sweep of dead processes'
    // files further down relies on.
    EXPECT_NE(pending.path().find(".named.bin.pcxtool-" + std::to_string(getpid()) + "-"), std::string::npos);
    ASSERT_TRUE(pcxhost::writeAll(pending.fd(), "done", 4, &problem)) << problem;
    ASSERT_TRUE(pending.commit(found, &problem)) << problem;
    EXPECT_EQ(readFileBytes(target), (Bytes{'d', 'o', 'n', 'e'}));
    names.insert("named.bin");
    EXPECT_EQ(folderOf(target), names);
}

// Many threads committing at once, more than there are names a signal
// removes: each gets its file whole, with the usual mode, and nothing is left.
TEST(SafeWrite, ThreadsCommittingAtOnceEachGetTheirFile) {
    const int threads = 96;
    std::string first = scratchPath("thread-0.bin");
    std::set<std::string> names = folderOf(first);
    // umask can only be read by setting it, so it is set to 0 and put straight back. That has to
    // happen before the threads start: the mask belongs to the whole process, and a file made in
    // between would get the wrong mode.
    mode_t mask = umask(0);
    umask(mask);
    std::vector<std::thread> writers;
    // Sized up front, so each thread writes to an element of its own and the vector never moves
    // while the threads hold a reference to it.
    std::vector<std::string> problems(threads);
    for (int i = 0; i < threads; ++i)
        writers.emplace_back([i, &problems] {
            std::string path = scratchPath("thread-" + std::to_string(i) + ".bin");
            pcxhost::Target target;
            pcxhost::PendingFile pending;
            std::string text = "file " + std::to_string(i);
            // Named pending files, which take the slots.
            if (!pcxhost::findTarget(path, &target, &problems[i]) || !pending.open(target, &problems[i], false) ||
                !pcxhost::writeAll(pending.fd(), text.data(), text.size(), &problems[i]) ||
                !pending.commit(target, &problems[i]))
                return;
            // Reached only after a commit that worked. A thread that failed has returned with its
            // reason still in place, which the loop after the joins reports by thread number.
            problems[i].clear();
        });
    for (std::thread& writer : writers) writer.join();
    for (int i = 0; i < threads; ++i) {
        std::string path = scratchPath("thread-" + std::to_string(i) + ".bin"), text = "file " + std::to_string(i);
        EXPECT_EQ(problems[i], "") << i;
        EXPECT_EQ(readFileBytes(path), Bytes(text.begin(), text.end())) << i;
        struct stat about {};
        EXPECT_EQ(stat(path.c_str(), &about), 0);
        // With a umask of 022 this is 0666 & ~022 = 0644, the mode an ordinary newly created file
        // would have.
        EXPECT_EQ(about.st_mode & 07777, 0666 & ~mask) << i;
        names.insert("thread-" + std::to_string(i) + ".bin");
    }
    EXPECT_EQ(folderOf(first), names);
}

// A library's caller may tighten its umask between two saves: each new file
// takes the umask of the moment it is committed.
TEST(SafeWrite, ANewFileTakesTheUmaskOfItsCommit) {
    // Keeps the caller's mask for the end of the test; the loop sets a mask of its own before it
    // makes any file.
    const mode_t before = umask(0);
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        umask(mask);
        // to_string gives the mask in decimal, so 022 makes "umask-18.bin". The three names
        // differ, and each round therefore creates a new file and does not replace one, which
        // would keep the old mode.
        std::string path = scratchPath("umask-" + std::to_string(mask) + ".bin"), problem;
        pcxhost::Target target;
        ASSERT_TRUE(pcxhost::findTarget(path, &target, &problem)) << problem;
        ASSERT_TRUE(pcxhost::writeNewFile(target, "new", 3, &problem)) << problem;
        struct stat about {};
        ASSERT_EQ(stat(path.c_str(), &about), 0);
        // The three rounds expect 0644, 0600 and 0664 in turn. A mask remembered from the first
        // save would fail the second round.
        EXPECT_EQ(about.st_mode & 07777, 0666 & ~mask);
    }
    umask(before);
}

// Replaces a file under five modes, among them a read-only one and one with the set-group-id bit,
// and expects the new file to carry the old one's mode. Run as root, the old file is first given
// to another user and group, and the new file must end up with these too.
TEST(SafeWrite, ACommitKeepsTheModeAndOwnerOfTheFileItReplaces) {
    const bool root = geteuid() == 0;
    for (mode_t mode : {0600, 0640, 0444, 0755, 02755}) {
        SCOPED_TRACE(mode);
        std::string path = scratchPath("mode.bin");
        writeFileBytes(path, textBytes("old"));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        // Given away, where this process may: the new file is given the old owner.
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);  // a change of owner strips the set-id bits
        }
        pcxhost::Target target;
        std::string problem;
        ASSERT_TRUE(pcxhost::findTarget(path, &target, &problem)) << problem;
        ASSERT_TRUE(pcxhost::writeNewFile(target, "new", 3, &problem)) << problem;
        EXPECT_EQ(readFileBytes(path), textBytes("new"));
        struct stat about {};
        ASSERT_EQ(stat(path.c_str(), &about), 0);
        // target.status was taken by findTarget, before the write. A different inode number shows
        // that the name now leads to a new file; writing into the old one would have kept the
        // number.
        EXPECT_NE(about.st_ino, target.status.st_ino) << "replaced, not written over";
        EXPECT_EQ(about.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(about.st_uid, 4321u);
            EXPECT_EQ(about.st_gid, 8765u);
        }
        // One name in the folder: the replaced file, with no pending or lock file beside it.
        EXPECT_EQ(folderOf(path).size(), 1u);
    }
}

// As another user, in a folder anyone may write in: another user's file that
// anyone may write is not replaced by one of this user's, and this user's own
// write-protected file is refused unless forced, then keeps its mode.
TEST(SafeWrite, AsAnotherUserTheOwnerAndTheWriteProtectionAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string folder = folderFor("shared");
    // The child runs as user 1234 and has to create files in this folder, which root made. Without
    // the open mode the refusals would come from the folder and not from the files' owner and
    // mode.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string theirs = folder + "/theirs.dcx", mine = folder + "/mine.dcx";
    writeFileBytes(theirs, textBytes("theirs"));
    writeFileBytes(mine, textBytes("mine"));
    ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    ASSERT_EQ(chown(mine.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(mine.c_str(), 0444), 0);
    const std::set<std::string> names = folderOf(theirs);
    // Giving up root cannot be undone in a process, so it is done in a child; the parent stays
    // root and can inspect the files afterwards.
    std::string said = inChild([&]() -> std::string {
        // The user id goes last: once it is no longer 0, the process may not change its groups any
        // more. All three ids of each kind are set, so no saved id is left to return to root with.
        if (setgroups(0, nullptr) != 0 || setresgid(1234, 1234, 1234) != 0 || setresuid(1234, 1234, 1234) != 0)
            return "not another user";
        std::string said, problem;
        pcxhost::Target target;
        if (!pcxhost::findTarget(theirs, &target, &problem)) return problem;
        // The file is writable by anyone, yet replacing it would make a file owned by 1234, and
        // this user may not give that to 4321. The write is therefore refused and the old file
        // stays.
        said += "theirs: " + (pcxhost::writeNewFile(target, "new", 3, &problem) ? std::string("replaced") : problem);
        for (bool force : {false, true}) {
            pcxhost::FileEdit edit;
            // The chain stops at the first step that fails, leaving that step's reason in problem.
            // The edit lives for one round only, so the refused one is gone before the forced one
            // begins.
            bool begun = edit.begin(mine, force, false, &problem) &&
                         pcxhost::writeAll(edit.copy().fd(), "+", 1, &problem) && edit.commit(&edit.copy(), &problem);
            said += std::string("\nmine") + (force ? " forced: " : ": ") + (begun ? "edited" : problem);
            if (!begun)
                said += std::string(" [") + pcxhost::hostResultEntry(edit.failure().kind).name + ", " +
                        strerror(edit.failure().error) + "]";
        }
        return said;
    });
    EXPECT_EQ(said,
              "theirs: its owner (user 4321, group 4321) could not be kept: Operation not permitted\n"
              "mine: Permission denied: this user may not write it [NotWritable, Permission denied]\n"
              "mine forced: edited");
    EXPECT_EQ(readFileBytes(theirs), textBytes("theirs"));
    // A single "+": the refused edit added nothing, and the forced one added its byte after the
    // copied content.
    EXPECT_EQ(readFileBytes(mine), textBytes("mine+"));
    struct stat about {};
    ASSERT_EQ(stat(mine.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0444u);
    EXPECT_EQ(about.st_uid, 1234u);
    EXPECT_EQ(folderOf(theirs), names);
}

// A direct target is written only once the output is whole, and a failed
// write there is the system's reason.
TEST(SafeWrite, ADirectTargetGetsTheWholeOutputAtTheCommit) {
    std::string fifo = scratchPath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::set<std::string> names = folderOf(fifo);
    // O_NONBLOCK lets this open return although no writer is there yet. Holding a reader open also
    // matters for the commit, since opening a fifo for writing blocks or fails while nobody reads
    // it.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pcxhost::Target target;
    std::string problem;
    ASSERT_TRUE(pcxhost::findTarget(fifo, &target, &problem)) << problem;
    pcxhost::PendingFile pending;
    ASSERT_TRUE(pending.open(target, &problem)) << problem;
    EXPECT_EQ(pending.fd(), -1) << "a memory file, not a file beside the pipe";
    for (const char* part : {"whole ", "output"})
        ASSERT_TRUE(pcxhost::writeAll(pending.output(), part, strlen(part), &problem)) << problem;
    char got[32];
    // A read of 0 from a non-blocking fifo means that no writer has it open. With a writer that
    // had sent nothing, the read would give -1 and EAGAIN, so this also shows that the pending
    // file has not opened the target.
    EXPECT_EQ(read(reader, got, sizeof got), 0) << "nothing, and no writer, before the commit";
    ASSERT_TRUE(pending.commit(target, &problem)) << problem;
    // 12 is "whole " and "output", 6 bytes each, arriving in a single read.
    ASSERT_EQ(read(reader, got, sizeof got), 12);
    EXPECT_EQ(std::string(got, 12), "whole output");
    close(reader);
    EXPECT_EQ(folderOf(fifo), names);

    // Linux's /dev/full takes an open but fails every write with ENOSPC, which gives a full disk
    // without having to fill one.
    ASSERT_TRUE(pcxhost::findTarget("/dev/full", &target, &problem)) << problem;
    EXPECT_FALSE(pcxhost::writeNewFile(target, "x", 1, &problem));
    EXPECT_EQ(problem, "No space left on device");
    // The same object is opened again after its commit, now for another target. The write to its
    // output succeeds because it only goes to memory; the device's error shows at the commit.
    ASSERT_TRUE(pending.open(target, &problem)) << problem;
    ASSERT_TRUE(pcxhost::writeAll(pending.output(), "x", 1, &problem)) << problem;
    EXPECT_FALSE(pending.commit(target, &problem));
    EXPECT_EQ(problem, "No space left on device");
}

// A write that fails, a whole new file's or an edit's, in a child limited to
// a small file size or given a small disk of its own: each says the system's
// reason and leaves the old file as it was and nothing beside it.
TEST(SafeWrite, AFailedWriteLeavesTheOldFileAndNothingBesideIt) {
    struct Case {
        const char* what;
        const char* reason;
        bool mounts;  // a small tmpfs of its own, filled; else a file size limit
    } cases[] = {
        {"a file size limit", "File too large", false},
        {"a full disk", "No space left on device", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case: a skip there leaves the others run.
        if (c.mounts && geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        const std::string folder = folderFor(c.mounts ? "disk" : "limited");
        const std::string path = folder + "/old.dcx", spare = folder + "/spare";
        // old fits in one 4 KiB page. big, at 64 KiB, is more than either the 16 KiB file size
        // limit or what the small disk has left.
        const Bytes old(1000, 0x5A), big(64 * 1024, 0xA5);
        std::string said = inChild([&]() -> std::string {
            if (c.mounts) {
                // The mount is made in a namespace of the child's own, and "/" is first made
                // private throughout, as the new mount could otherwise spread back to the parent's
                // namespace. It goes away with the child, so nothing has to be unmounted.
                if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("pcx-test", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
                    return "no mount";
            } else {
                // By default SIGXFSZ kills a process that writes past its file size limit.
                // Ignored, the write fails with EFBIG instead, which is the reason this case
                // expects.
                signal(SIGXFSZ, SIG_IGN);
                // Only the soft limit is set to 16 KiB, enough for the 1000 bytes of the old file
                // and its copy but not for big.
                struct rlimit limit = {16 * 1024, RLIM_INFINITY};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
            }
            writeFileBytes(path, old);
            if (c.mounts) {
                // A page left for the edit's copy, then every other byte taken.
                writeFileBytes(spare, Bytes(4096, 1));
                int fill = open((folder + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
                Bytes block(4096, 2);
                // Writes page after page until one fails. Of the 16 pages of 4 KiB in 64k, old and
                // spare hold one each, so the loop can take the other 14.
                while (write(fill, block.data(), block.size()) > 0) {
                }
                close(fill);
            }
            // Taken after the setup, so the fill file counts as one that belongs there.
            std::set<std::string> names = folderOf(path);
            std::string said, problem;
            pcxhost::Target target;
            if (!pcxhost::findTarget(path, &target, &problem)) return problem;
            said += "write: " +
                    std::string(pcxhost::writeNewFile(target, big.data(), big.size(), &problem) ? "done" : problem) +
                    "\n";
            // Only now is the spare page given back: the whole-file write above had to meet a full
            // disk, while the edit needs one page for its 1000-byte copy before its own write may
            // fail.
            if (c.mounts) unlink(spare.c_str());
            // spare is gone on purpose, so it is taken out of the expected names too. In the
            // limited case it was never there, and erase does nothing.
            names.erase("spare");
            {
                // The block ends the edit without a commit, so its lock and its copy must be gone
                // before the folder is compared below.
                pcxhost::FileEdit edit;
                if (!edit.begin(path, false, false, &problem)) return "begin: " + problem;
                said += "copy: " + std::string(readFileBytes(edit.copy().path()) == old ? "as the file\n" : "other\n");
                // Written at the copy's end, where the copy left its position.
                bool added = pcxhost::writeAll(edit.copy().fd(), big.data(), big.size(), &problem);
                said += "edit: " + (added ? std::string("done") : problem) + "\n";
            }
            return said + "file: " + (readFileBytes(path) == old ? "as it was" : "changed") +
                   "\nafter: " + (folderOf(path) == names ? "as they were" : "changed");
        });
        // Only a mount that cannot be made is a skip. Any other text from the child, a failed
        // setup of the limit included, goes to the comparison and fails it.
        if (c.mounts && said == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_EQ(said, "write: " + std::string(c.reason) + "\ncopy: as the file\nedit: " + c.reason +
                            "\nfile: as it was\nafter: as they were");
    }
}

// An edit's copy of a sparse file as large as the format reaches takes no
// more room than the file's data: each range of data at its place, the
// holes kept, the position at the end for what the edit adds; and a copy
// that cannot be written says why.
TEST(EditLock, AnEditsCopyOfASparseFileKeepsItsHoles) {
    const std::string path = folderFor("sparse") + "/sparse.dcx";
    const Bytes head(5000, 0x3C), middle(3000, 0xC3);
    // The middle data sits at 1 GiB and the file ends at 4294967294 bytes, two short of 4 GiB. Its
    // real data is 8000 bytes, so 1 MiB leaves ample room for block rounding while still catching
    // a copy that writes out the holes.
    const uint64_t middleAt = uint64_t(1) << 30, size = 0xFFFFFFFEull, room = 1 << 20;
    writeFileBytes(path, head);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Writing far past the end leaves a hole from byte 5000 up to 1 GiB; the ftruncate that
    // follows adds a second one after the middle data without writing anything.
    ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), off_t(middleAt)), ssize_t(middle.size()));
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    // st_blocks counts units of 512 bytes whatever the file system's block size. If the source
    // itself takes more than room, the copy cannot be expected to take less.
    if (uint64_t(file.st_blocks) * 512 > room) GTEST_SKIP() << "the scratch folder's file system keeps no holes";

    pcxhost::FileEdit edit;
    std::string problem;
    ASSERT_TRUE(edit.begin(path, false, false, &problem)) << problem;
    const int copy = edit.copy().fd();
    struct stat copied;
    ASSERT_EQ(fstat(copy, &copied), 0);
    EXPECT_EQ(uint64_t(copied.st_size), size);
    EXPECT_LE(uint64_t(copied.st_blocks) * 512, room) << "the holes were written out";
    // An edit appends at the current position, so it has to be at the full size and not at the end
    // of the last data, which is over 3 GiB earlier.
    EXPECT_EQ(lseek(copy, 0, SEEK_CUR), off_t(size));
    Bytes got(head.size()), gotMiddle(middle.size()), between(4096), end(2);
    ASSERT_TRUE(pcxhost::readAt(copy, 0, got.data(), got.size(), &problem)) << problem;
    ASSERT_TRUE(pcxhost::readAt(copy, middleAt, gotMiddle.data(), gotMiddle.size(), &problem)) << problem;
    // middleAt / 2 is 512 MiB, inside the first hole, and size - 2 is inside the last one. Both
    // must read as zeros, which shows that the data ranges did not land in the wrong place.
    ASSERT_TRUE(pcxhost::readAt(copy, middleAt / 2, between.data(), between.size(), &problem)) << problem;
    ASSERT_TRUE(pcxhost::readAt(copy, size - 2, end.data(), end.size(), &problem)) << problem;
    EXPECT_EQ(got, head);
    EXPECT_EQ(gotMiddle, middle);
    EXPECT_EQ(between, Bytes(4096, 0));
    EXPECT_EQ(end, Bytes(2, 0));

    // Two separate opens of the same file. The second serves as the destination, and since it is
    // open for reading only, the copy's writes must fail.
    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC), readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    ASSERT_GE(readOnly, 0);
    // Cleared so that the text checked after the call can only come from the call itself.
    problem.clear();
    EXPECT_FALSE(pcxhost::copyWholeFile(source, size, readOnly, &problem));
    EXPECT_FALSE(problem.empty());
    close(source);
    close(readOnly);
}

// Runs an edit twice on one file, first dropped and then committed, and asks at each stage whether
// the lock could be taken by someone else. The order matters for the expected content: the dropped
// round must leave "first" for the committed one to turn into "first more".
TEST(EditLock, AnEditHoldsTheLockUntilItsCommitAndLeavesNothing) {
    std::string path = scratchPath("locked.dcx");
    writeFileBytes(path, textBytes("first"));
    std::set<std::string> names = folderOf(path);
    std::string lock =
        fs::path(path).parent_path().string() + "/" + pcxhost::hiddenPrefix("locked.dcx") + pcxhost::LOCK_SUFFIX;
    // Whether another open of the lock file could take it now.
    auto lockFree = [&] {
        // Opened without O_CREAT, so that asking does not make a lock file; a missing one counts
        // as free.
        int fd = open(lock.c_str(), O_RDONLY);
        if (fd < 0) return true;
        // flock belongs to the open file, not to the process, so this second open conflicts with
        // the edit's lock although both are in one process. LOCK_NB makes it answer at once; a
        // plain LOCK_EX would hang the test.
        bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        // Closing also gives up the lock when the probe got it, so asking does not shut out a
        // later edit.
        close(fd);
        return free;
    };
    for (bool commits : {false, true}) {
        SCOPED_TRACE(commits ? "committed" : "dropped");
        {
            pcxhost::FileEdit edit;
            std::string problem;
            ASSERT_TRUE(edit.begin(path, false, false, &problem)) << problem;
            EXPECT_TRUE(fileExists(lock));
            EXPECT_FALSE(lockFree());
            EXPECT_EQ(readFileBytes(edit.copy().path()), textBytes("first"));
            // At the copy's end, where the copy left its position.
            ASSERT_TRUE(pcxhost::writeAll(edit.copy().fd(), " more", 5, &problem)) << problem;
            EXPECT_EQ(readFileBytes(path), textBytes("first"));
            if (commits) {
                ASSERT_TRUE(edit.commit(&edit.copy(), &problem)) << problem;
                // Checked while the edit is still in scope: the lock file has to go with the
                // commit, without waiting for the destructor.
                EXPECT_FALSE(fileExists(lock));
            }
        }
        EXPECT_TRUE(lockFree());
        EXPECT_EQ(readFileBytes(path), textBytes(commits ? "first more" : "first"));
        EXPECT_EQ(folderOf(path), names) << "a lock or pending file was left";
    }
}

// An editor that starts while another holds the file waits, and works on the
// file as the one before left it.
TEST(EditLock, AWaitingEditorWorksOnTheFileTheOneBeforeCommitted) {
    std::string path = scratchPath("turns.dcx");
    writeFileBytes(path, textBytes("0"));
    std::set<std::string> names = folderOf(path);
    pcxhost::FileEdit first;
    std::string problem;
    ASSERT_TRUE(first.begin(path, false, false, &problem)) << problem;
    ASSERT_TRUE(pcxhost::writeAll(first.copy().fd(), "1", 1, &problem)) << problem;
    Bytes seen;
    std::string secondProblem = "not begun";
    // The test holds whichever thread is quicker: the second either waits in begin for the first's
    // commit or starts after it, and in both cases must see "01".
    std::thread second([&] {
        pcxhost::FileEdit edit;
        if (!edit.begin(path, false, false, &secondProblem)) return;
        seen = readFileBytes(edit.copy().path());
        if (!pcxhost::writeAll(edit.copy().fd(), "2", 1, &secondProblem) || !edit.commit(&edit.copy(), &secondProblem))
            return;
        secondProblem.clear();
    });
    ASSERT_TRUE(first.commit(&first.copy(), &problem)) << problem;
    second.join();
    EXPECT_EQ(secondProblem, "");
    // The copy has to be taken after the lock is won. One taken before the wait would hold "0",
    // and its commit would leave "02", losing the first editor's byte.
    EXPECT_EQ(seen, textBytes("01"));
    EXPECT_EQ(readFileBytes(path), textBytes("012"));
    EXPECT_EQ(folderOf(path), names);
}

// Plants four files beside the target, named as pending files or nearly so, and begins an edit,
// which should sweep out the leftovers. Just one may go: the one that has this target's name, the
// id of a process that has ended and the right form.
TEST(EditLock, AnEditRemovesPendingFilesOfProcessesThatAreGone) {
    std::string target = scratchPath("swept.dcx");
    writeFileBytes(target, textBytes("swept"));
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Waiting for the child is what frees its id. Until then it stays as a zombie, which the
    // system still counts as a process.
    waitpid(gone, nullptr, 0);
    std::string folder = fs::path(target).parent_path().string();
    std::string dead = ".swept.dcx.pcxtool-" + std::to_string(gone) + "-Ab3dEf";
    std::string alive = ".swept.dcx.pcxtool-" + std::to_string(getpid()) + "-Ab3dEf";
    std::string otherFile = ".other.dcx.pcxtool-" + std::to_string(gone) + "-Ab3dEf";
    // Differs from the dead process's name by one letter: the last part has seven characters where
    // the others have six.
    std::string notPending = ".swept.dcx.pcxtool-" + std::to_string(gone) + "-Ab3dEfG";
    for (const std::string& name : {dead, alive, otherFile, notPending})
        writeFileBytes(folder + "/" + name, Bytes(100, 7));
    pcxhost::FileEdit edit;
    std::string problem;
    ASSERT_TRUE(edit.begin(target, false, false, &problem)) << problem;
    EXPECT_FALSE(fileExists(folder + "/" + dead));
    EXPECT_TRUE(fileExists(folder + "/" + alive)) << "its process is running";
    EXPECT_TRUE(fileExists(folder + "/" + otherFile)) << "it belongs to another file";
    EXPECT_TRUE(fileExists(folder + "/" + notPending)) << "no pending file's name";
}

// Runs begin over a table of names and options and checks the reason, the kind of failure and the
// errno of each refusal. The edits that do begin are dropped and must leave the folder as it was,
// which lets later rows use the same files; two further edits are then committed, one making a new
// file and one forced on a file with a second hard link.
TEST(EditLock, AnEditBeginsOnlyOnARegularFileItMayReplace) {
    std::string folder = folderFor("edits");
    std::string file = folder + "/file.dcx", linked = folder + "/linked.dcx", other = folder + "/other-name.dcx";
    writeFileBytes(file, textBytes("file"));
    writeFileBytes(linked, textBytes("linked"));
    // Gives the file a second name, so its link count is 2, the number that appears in the
    // refusal's text.
    fs::create_hard_link(linked, other);
    fs::create_symlink(folder + "/nowhere.dcx", folder + "/dangling.dcx");
    const std::string hardLinks =
        "it has 2 hard links; writing it would part this name from the others, which would keep the old content";
    using pcxhost::HostResult;
    struct Case {
        std::string named;
        bool force, mayCreate;
        std::string problem;  // empty: begun
        HostResult kind;      // of the failure
        int error;            // its errno
    } cases[] = {
        {file, false, false, "", HostResult::Success, 0},
        {folder + "/new.dcx", false, true, "", HostResult::Success, 0},
        {folder + "/new.dcx", false, false, "No such file or directory", HostResult::System, ENOENT},
        {folder + "/missing/new.dcx", false, true, "No such file or directory", HostResult::System, ENOENT},
        {linked, false, false, hardLinks, HostResult::HardLinks, 0},
        {linked, true, false, "", HostResult::Success, 0},
        {"/dev/null", false, true, "not a regular file; only regular files are edited", HostResult::File, 0},
        {folder, false, true, "Is a directory", HostResult::System, EISDIR},
        {folder + "/dangling.dcx", false, true, "a symbolic link to a file that does not exist", HostResult::File, 0},
    };
    // Taken after all the files are made, so it has both hard links and the dangling link but not
    // new.dcx.
    std::set<std::string> names = folderOf(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named + (c.force ? " forced" : "") + (c.mayCreate ? " made" : ""));
        pcxhost::FileEdit edit;
        std::string problem;
        ASSERT_EQ(edit.begin(c.named, c.force, c.mayCreate, &problem), c.problem.empty()) << problem;
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(edit.failure().kind, c.kind);
        EXPECT_EQ(edit.failure().error, c.error);
        if (c.problem.empty()) {
            EXPECT_EQ(edit.existed(), fs::exists(c.named));
            // Where there is no file yet, the copy starts empty. The name itself must still be
            // missing during the edit, as existed is compared with what is on disk at this moment.
            EXPECT_EQ(readFileBytes(edit.copy().path()), fs::exists(c.named) ? readFileBytes(c.named) : Bytes{});
        }
    }
    EXPECT_EQ(folderOf(file), names);
    // A file that did not exist is made by the commit.
    pcxhost::FileEdit made;
    std::string problem;
    ASSERT_TRUE(made.begin(folder + "/new.dcx", false, true, &problem)) << problem;
    ASSERT_TRUE(pcxhost::writeAll(made.copy().fd(), "new", 3, &problem)) << problem;
    ASSERT_TRUE(made.commit(&made.copy(), &problem)) << problem;
    EXPECT_EQ(readFileBytes(folder + "/new.dcx"), textBytes("new"));
    // A forced edit parts the name from the other: that one keeps the old content.
    pcxhost::FileEdit forced;
    ASSERT_TRUE(forced.begin(linked, true, false, &problem)) << problem;
    ASSERT_TRUE(pcxhost::writeAll(forced.copy().fd(), "+", 1, &problem)) << problem;
    ASSERT_TRUE(forced.commit(&forced.copy(), &problem)) << problem;
    EXPECT_EQ(readFileBytes(linked), textBytes("linked+"));
    // The commit puts a new file under the edited name; the other name still leads to the old
    // file, whose content was never written to.
    EXPECT_EQ(readFileBytes(other), textBytes("linked"));
}

}  // namespace
