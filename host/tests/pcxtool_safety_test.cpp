// pcxtool with a person's files when things go wrong: a full disk, signals
// and kill -9 in the middle of an edit, editors at the same time, links and
// other owners, and the mistakes it refuses (the safe write it stands on is
// tested directly in safe_write_test.cpp). A checksum of every file that must
// stay as it was is taken before and compared after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "host/image/image_io.h"
#include "host/layout/layout.h"
#include "host/operations/filter_host.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// Each file of a folder by name, with a checksum of its bytes: equal
// snapshots mean every file is as it was and none was added or removed.
typedef std::map<std::string, size_t> Snapshot;

size_t checksum(const std::string& path) {
    Bytes bytes = readFileBytes(path);
    return std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
}

Snapshot snapshot(const std::string& folder) {
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] =
            fs::is_regular_file(entry.symlink_status()) ? checksum(entry.path().string()) : static_cast<size_t>(-1);
    return files;
}

std::string folderFor(const std::string& name) {
    std::string folder = scratchPath(name);
    fs::create_directories(folder);
    return folder;
}

std::string text(const std::string& path) {
    Bytes bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The page number and page count a status line "... page K of N, ..." gives.
bool reportedPage(const std::string& out, int* page, int* pages) {
    size_t at = out.rfind(" page ");
    return at != std::string::npos && sscanf(out.c_str() + at, " page %d of %d", page, pages) == 2;
}

int32_t pageCount(const std::string& file) {
    int32_t pages = 0;
    return pcxhost::countPages(file, &pages) == FLT_SUCCESS ? pages : -1;
}

// An image of one colour, for a page that can be told from any other.
std::string plainImage(const std::string& path, int32_t width, int32_t height, uint8_t red, uint8_t green) {
    pcxhost::Bitmap image = pcxhost::createBitmap(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = pcxhost::rowOf(*image, y) + 3 * x;
            // Detail in every row, so the page's coded rows are about as large as its pixels.
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = static_cast<uint8_t>(x * 7 + y * 3);
        }
    std::string problem;
    EXPECT_TRUE(pcxhost::writeImage(*image, path, pcxhost::imageFormatFor(path), &problem)) << problem;
    return path;
}

// A DCX file of [8-bit, 1-bit, 4-bit] pages: the 8-bit page's palette follows
// its rows, and the pages after it are of other depths.
std::string mixedDcx(const std::string& path) {
    const std::vector<std::vector<std::string>> saves = {
        {"save", sample("palette.png"), path, "--append"},
        {"save", sample("document.png"), path, "--append"},
        {"save", sample("palette.png"), path, "--append", "--bpp", "4"},
    };
    for (const auto& args : saves) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 0) << describe(args, run);
    }
    return path;
}

// Every page of file extracted to PNG files named prefix-N.png.
std::vector<std::string> extractAll(const std::string& file, const std::string& prefix) {
    std::vector<std::string> pages;
    for (int32_t page = 1; page <= pageCount(file); ++page) {
        std::string out = prefix + "-" + std::to_string(page) + ".png";
        ToolRun run = pcxtool({"extract", file, "--page", std::to_string(page), "-o", out});
        EXPECT_EQ(run.status, 0) << describe({"extract", file}, run);
        pages.push_back(out);
    }
    return pages;
}

TEST(PcxtoolSafety, AFullDiskFailsWithTheSystemsReasonAndLeavesEveryFileAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace can be made here";
    // The files, made here and copied onto the small disk by the script.
    std::string seed = folderFor("seed"), disk = folderFor("disk"), results = folderFor("results");
    fs::create_directories(results + "/after");
    ASSERT_EQ(pcxtool({"save", sample("photo.png"), seed + "/photo.pcx"}).status, 0);
    for (const char* image : {"document.png", "palette.png"})
        ASSERT_EQ(pcxtool({"save", sample(image), seed + "/small.dcx", "--append"}).status, 0);
    for (const char* kept : {"keep.tif", "keep.png", "keep.bmp"})
        ASSERT_EQ(pcxtool({"extract", seed + "/small.dcx", "--page", "2", "-o", seed + "/" + kept}).status, 0);
    ASSERT_EQ(pcxtool({"save", sample("document.png"), seed + "/keep.pcx"}).status, 0);
    // A file with bytes no page uses, which compact has to write (a compact one it leaves alone).
    for (const char* image : {"palette.png", "document.png"})
        ASSERT_EQ(pcxtool({"save", sample(image), seed + "/loose.dcx", "--append"}).status, 0);
    Bytes loose = readFileBytes(seed + "/loose.dcx");
    loose.resize(loose.size() + 64);
    writeFileBytes(seed + "/loose.dcx", loose);
    Snapshot before = snapshot(seed);

    struct Case {
        std::vector<std::string> args;
        size_t failures;  // lines on stderr
    } cases[] = {
        {{"extract", disk + "/photo.pcx", "-o", disk + "/keep.tif"}, 1},
        {{"extract", disk + "/photo.pcx", "-o", disk + "/keep.png"}, 1},
        {{"extract", disk + "/photo.pcx", "-o", disk + "/keep.bmp"}, 1},
        {{"extract", disk + "/small.dcx", "--all", "-o", disk + "/q%d.bmp"}, 2},
        {{"save", sample("photo.png"), disk + "/keep.pcx"}, 1},
        {{"save", sample("photo.png"), disk + "/new.pcx"}, 1},
        {{"save", sample("photo.png"), disk + "/small.dcx", "--append"}, 1},
        {{"delete", disk + "/small.dcx", "1"}, 1},
        {{"compact", disk + "/loose.dcx"}, 1},
        {{"compact", disk + "/small.dcx", "-o", disk + "/compacted.dcx"}, 1},
    };
    // Inside its own mount namespace, so that no mount outlives the test: a
    // 1 MiB tmpfs over the disk folder, the files copied on, the rest filled
    // but for 8 KiB (less than any output needs, so each is cut short), each
    // command run, and what is left copied out.
    std::string script = "disk=" + shellQuoted(disk) + "\nresults=" + shellQuoted(results) +
                         "\nmount -t tmpfs -o size=1m pcxtool-test \"$disk\" || exit 77\n"
                         "cp -a " +
                         shellQuoted(seed) +
                         "/. \"$disk\"/ || exit 1\n"
                         "cat /dev/zero >\"$disk/fill\" 2>/dev/null\n"
                         "truncate -s -8192 \"$disk/fill\" || exit 1\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string command = shellQuoted(PCXTOOL_PATH);
        for (const std::string& arg : cases[i].args) command += " " + shellQuoted(arg);
        std::string n = "\"$results\"/" + std::to_string(i);
        script += command + " >" + n + ".out 2>" + n + ".err; echo $? >" + n + ".status\n";
    }
    script += "rm \"$disk/fill\" && cp -a \"$disk\"/. \"$results/after\"/\n";
    std::string scriptPath = scratchPath("full-disk.sh");
    writeFileBytes(scriptPath, Bytes(script.begin(), script.end()));
    int raw = system(("unshare -m sh " + shellQuoted(scriptPath)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    if (WEXITSTATUS(raw) == 77) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    ASSERT_EQ(WEXITSTATUS(raw), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string n = results + "/" + std::to_string(i), err = text(n + ".err");
        std::string run = cases[i].args[0] + " " + cases[i].args.back() + "\n" + err;
        EXPECT_EQ(text(n + ".status"), "1\n") << run;
        EXPECT_EQ(text(n + ".out"), "") << run;
        EXPECT_EQ(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), cases[i].failures) << run;
        size_t reasons = 0;
        for (size_t at = 0; (at = err.find("No space left on device\n", at)) != std::string::npos; ++at) ++reasons;
        EXPECT_EQ(reasons, cases[i].failures) << run;
    }
    // Every file as it was, and nothing left beside them.
    EXPECT_EQ(snapshot(results + "/after"), before);
}

// The big page of the signal tests, and a DCX file of two small pages to add it to.
struct SignalFixture {
    std::string image, target;
    Bytes old, completed;  // the target before the save, and once it is done
    double seconds = 0;    // what a whole save took
};

void prepareSignals(SignalFixture* fixture) {
    fixture->image = plainImage(scratchPath("big.png"), 1600, 1200, 40, 90);
    fixture->target = scratchPath("target.dcx");
    for (const char* image : {"document.png", "palette.png"})
        ASSERT_EQ(pcxtool({"save", sample(image), fixture->target, "--append"}).status, 0);
    fixture->old = readFileBytes(fixture->target);
    auto start = std::chrono::steady_clock::now();
    ToolRun run = pcxtool({"save", fixture->image, fixture->target, "--append"});
    fixture->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.status, 0) << run.err;
    fixture->completed = readFileBytes(fixture->target);
    writeFileBytes(fixture->target, fixture->old);
}

// Saves of the big page, each sent the signal at a moment drawn from a fixed
// seed from its start to a little past the time a whole save takes; after
// each, the target is either the old file or the completed one. Returns the
// folder's names after each.
std::vector<std::set<std::string>> interruptedSaves(const SignalFixture& fixture, int signal, int runs, uint32_t seed) {
    std::mt19937 moments(seed);
    std::uniform_real_distribution<double> moment(0, 1.25 * fixture.seconds);
    std::vector<std::set<std::string>> folders;
    int interrupted = 0;
    for (int run = 0; run < runs; ++run) {
        writeFileBytes(fixture.target, fixture.old);
        std::string out = scratchPath("signal.out"), err = scratchPath("signal.err");
        pid_t pid = startPcxtool({"save", fixture.image, fixture.target, "--append"}, out, err);
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(moments)));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string what = "signal " + std::to_string(signal) + ", run " + std::to_string(run) + ": " + text(err);
        // Ended by the signal with its usual status, or done before it came.
        bool signalled = WIFSIGNALED(status) && WTERMSIG(status) == signal;
        bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(signalled || done) << what;
        Bytes now = readFileBytes(fixture.target);
        if (signalled && now == fixture.old) ++interrupted;
        EXPECT_TRUE(now == fixture.old || now == fixture.completed) << what;
        if (done) {
            EXPECT_EQ(now, fixture.completed) << what;
        }
        fs::remove(out);
        fs::remove(err);
        folders.push_back(folderOf(fixture.target));
    }
    EXPECT_GT(interrupted, 0) << "no signal came inside a save";
    return folders;
}

TEST(PcxtoolSafety, SigintAndSigtermDuringASaveLeaveTheOldFileOrTheCompletedOneAndNothingElse) {
    SignalFixture fixture;
    prepareSignals(&fixture);
    std::set<std::string> names = folderOf(fixture.target);
    for (int signal : {SIGINT, SIGTERM})
        for (const std::set<std::string>& after : interruptedSaves(fixture, signal, 6, 20261224))
            EXPECT_EQ(after, names) << "signal " << signal << " left a file behind";
    fs::remove(fixture.image);
}

TEST(PcxtoolSafety, KillDuringASaveLeavesNoPileOfCopies) {
    SignalFixture fixture;
    prepareSignals(&fixture);
    std::set<std::string> names = folderOf(fixture.target);
    const std::string prefix = "." + fs::path(fixture.target).filename().string() + ".pcxtool-";
    for (std::set<std::string> after : interruptedSaves(fixture, SIGKILL, 8, 1224)) {
        // At most the lock file of the killed edit, which the next one takes
        // over, and the pending file of a kill that came between its link and
        // its rename, which the next edit sweeps: never one per killed run.
        after.erase(prefix + "lock");
        int pending = 0;
        for (auto name = after.begin(); name != after.end();) {
            bool ours = name->rfind(prefix, 0) == 0;
            pending += ours;
            name = ours ? after.erase(name) : std::next(name);
        }
        EXPECT_LE(pending, 1);
        EXPECT_EQ(after, names);
    }
    ToolRun run = pcxtool({"save", sample("document.png"), fixture.target, "--append"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(folderOf(fixture.target), names);
    fs::remove(fixture.image);
}

TEST(PcxtoolSafety, EditorsAtTheSameTimeTakeTurnsAndEveryReportedPageIsInTheFile) {
    const int editors = 12;
    std::string target = scratchPath("shared.dcx");
    for (const char* image : {"document.png", "palette.png"})
        ASSERT_EQ(pcxtool({"save", sample(image), target, "--append"}).status, 0);
    std::vector<std::string> images;
    for (int i = 0; i < editors; ++i)
        images.push_back(plainImage(scratchPath("editor" + std::to_string(i) + ".png"), 400, 300,
                                    static_cast<uint8_t>(20 * i), static_cast<uint8_t>(255 - 20 * i)));
    std::string pageFolder = folderFor("pages");
    std::set<std::string> names = folderOf(target);
    std::vector<pid_t> pids;
    for (int i = 0; i < editors; ++i) {
        std::string n = scratchPath("editor" + std::to_string(i));
        pids.push_back(startPcxtool({"save", images[i], target, "--append"}, n + ".out", n + ".err"));
    }
    std::set<int> reported;
    for (int i = 0; i < editors; ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        std::string n = scratchPath("editor" + std::to_string(i));
        std::string out = text(n + ".out"), err = text(n + ".err");
        fs::remove(n + ".out");
        fs::remove(n + ".err");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        int page = 0, pages = 0;
        ASSERT_TRUE(reportedPage(out, &page, &pages)) << out;
        EXPECT_TRUE(reported.insert(page).second) << "page " << page << " reported twice";
        std::string extracted = pageFolder + "/" + std::to_string(i) + ".png";
        ASSERT_EQ(pcxtool({"extract", target, "--page", std::to_string(page), "-o", extracted}).status, 0);
        EXPECT_TRUE(sameImage(images[i], extracted)) << "editor " << i << " reported page " << page;
    }
    EXPECT_EQ(pageCount(target), 2 + editors);
    EXPECT_EQ(folderOf(target), names) << "a pending or lock file was left";
}

TEST(PcxtoolSafety, ASymbolicLinkIsFollowedAndKept) {
    std::string real = sampleDcx("real.dcx");
    std::string links = folderFor("links"), link = links + "/link.dcx";
    fs::create_symlink(real, link);
    std::set<std::string> realNames = folderOf(real);
    Snapshot linkFolder = snapshot(links);
    ToolRun append = pcxtool({"save", sample("document.png"), link, "--append"});
    ASSERT_EQ(append.status, 0) << append.err;
    EXPECT_EQ(pageCount(real), 4);
    ToolRun del = pcxtool({"delete", link, "1"});
    ASSERT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(pageCount(real), 3);
    ASSERT_EQ(pcxtool({"compact", link}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), real);
    EXPECT_EQ(snapshot(links), linkFolder);
    EXPECT_EQ(folderOf(real), realNames);
    // An image written through a link to an image replaces the real one.
    std::string png = scratchPath("real.png"), pngLink = links + "/page.png";
    ASSERT_EQ(pcxtool({"extract", real, "--page", "1", "-o", png}).status, 0);
    fs::create_symlink(png, pngLink);
    ASSERT_EQ(pcxtool({"extract", real, "--page", "2", "-o", pngLink}).status, 0);
    EXPECT_TRUE(fs::is_symlink(pngLink));
    std::string page2 = scratchPath("page2.png");
    ASSERT_EQ(pcxtool({"extract", real, "--page", "2", "-o", page2}).status, 0);
    EXPECT_TRUE(sameImage(png, page2));
}

TEST(PcxtoolSafety, AFileWithOtherHardLinksIsRefusedUnlessForced) {
    std::string first = sampleDcx("first.dcx"), second = scratchPath("second.dcx");
    fs::create_hard_link(first, second);
    Snapshot before = snapshot(fs::path(first).parent_path().string());
    const std::vector<std::vector<std::string>> edits = {
        {"delete", first, "1"},
        {"save", sample("document.png"), first, "--append"},
        {"compact", first},
        {"save", sample("document.png"), second},
    };
    for (const auto& args : edits) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        // The library's refusal, and pcxtool's own words for going on.
        EXPECT_NE(run.err.find(": it has 2 hard links; writing it would part this name from the others, which would "
                               "keep the old content (--force to do so)\n"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(snapshot(fs::path(first).parent_path().string()), before);
    ToolRun forced = pcxtool({"delete", first, "1", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(pageCount(first), 2);
    EXPECT_EQ(pageCount(second), 3) << "the other name keeps the old content";
}

TEST(PcxtoolSafety, ModeAndOwnerAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    std::string dcx = sampleDcx("owned.dcx"), png = scratchPath("owned.png");
    ASSERT_EQ(pcxtool({"extract", dcx, "-o", png}).status, 0);
    const uid_t owner = 4321;
    const gid_t group = 8765;
    for (const std::string& file : {dcx, png}) {
        ASSERT_EQ(chown(file.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    }
    const std::vector<std::vector<std::string>> edits = {
        {"save", sample("document.png"), dcx, "--append"},
        {"delete", dcx, "1"},
        {"save", sample("photo.png"), dcx, "--replace", "--page", "1"},
        {"compact", dcx},
        {"extract", dcx, "--page", "2", "-o", png},
    };
    for (const auto& args : edits) {
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, 0) << describe(args, run);
        struct stat about {};
        const std::string& file = args[0] == "extract" ? png : dcx;
        ASSERT_EQ(stat(file.c_str(), &about), 0);
        EXPECT_EQ(about.st_uid, owner) << args[0];
        EXPECT_EQ(about.st_gid, group) << args[0];
        EXPECT_EQ(about.st_mode & 07777, 0444u) << args[0];
    }
}

TEST(PcxtoolSafety, AnotherUsersFileIsNotMadeOneselfsByAnEdit) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv is not installed";
    // A folder anyone may write in, and a file of user 4321 that anyone may
    // write: an edit as user 1234 could replace it only by a file of 1234's.
    std::string dcx = sampleDcx("shared.dcx");
    std::string folder = fs::path(dcx).parent_path().string();
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(dcx.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(dcx.c_str(), 0666), 0);
    Snapshot before = snapshot(folder);
    const std::string otherUser = "setpriv --reuid=1234 --regid=1234 --clear-groups";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"save", sample("document.png"), dcx, "--append"},
                                               {"delete", dcx, "1"},
                                               {"save", sample("photo.png"), dcx, "--replace", "--page", "1"}}) {
        ToolRun run = pcxtool(args, "", "", otherUser);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_NE(run.err.find(": its owner (user 4321, group 4321) could not be kept: Operation not permitted"),
                  std::string::npos)
            << describe(args, run);
    }
    EXPECT_EQ(snapshot(folder), before);
}

TEST(PcxtoolSafety, ANewFileTakesTheUsualMode) {
    mode_t mask = umask(022);
    std::string out = scratchPath("new.pcx");
    ToolRun run = pcxtool({"save", sample("document.png"), out});
    umask(mask);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat about {};
    ASSERT_EQ(stat(out.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0644u);
}

TEST(PcxtoolSafety, DeleteAndReplaceLeaveEveryOtherPageAsItWas) {
    std::string original = mixedDcx(scratchPath("mixed.dcx"));
    std::vector<std::string> before = extractAll(original, scratchPath("before"));
    ASSERT_EQ(before.size(), 3u);
    // What a replacing page looks like on its own.
    std::string alone = scratchPath("alone.pcx");
    ASSERT_EQ(pcxtool({"save", sample("photo.png"), alone, "--bpp", "8"}).status, 0);
    std::string replacement = extractAll(alone, scratchPath("replacement"))[0];
    struct Case {
        std::vector<std::string> edit;      // FILE stands for the copy edited
        std::vector<std::string> expected;  // the pages after, in order
    } cases[] = {
        {{"delete", "FILE", "1"}, {before[1], before[2]}},
        {{"delete", "FILE", "2"}, {before[0], before[2]}},
        {{"delete", "FILE", "last"}, {before[0], before[1]}},
        {{"save", sample("photo.png"), "FILE", "--replace", "--page", "1", "--bpp", "8"},
         {replacement, before[1], before[2]}},
        {{"save", sample("photo.png"), "FILE", "--replace", "--page", "2", "--bpp", "8"},
         {before[0], replacement, before[2]}},
        {{"save", sample("photo.png"), "FILE", "--replace", "--page", "3", "--bpp", "8"},
         {before[0], before[1], replacement}},
    };
    Bytes mixed = readFileBytes(original);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string copy = scratchPath("edited" + std::to_string(i) + ".dcx");
        writeFileBytes(copy, mixed);
        std::vector<std::string> args = cases[i].edit;
        for (std::string& arg : args)
            if (arg == "FILE") arg = copy;
        ToolRun run = pcxtool(args);
        ASSERT_EQ(run.status, 0) << describe(args, run);
        EXPECT_EQ(run.out.find("note:"), std::string::npos) << run.out;
        std::vector<std::string> after = extractAll(copy, scratchPath("after" + std::to_string(i)));
        ASSERT_EQ(after.size(), cases[i].expected.size()) << describe(args, run);
        for (size_t page = 0; page < after.size(); ++page)
            EXPECT_TRUE(sameImage(after[page], cases[i].expected[page])) << describe(args, run) << "page " << page + 1;
        ToolRun check = pcxtool({"check", copy});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find(" 0 bytes unused"), std::string::npos) << check.out;
    }
}

TEST(PcxtoolSafety, LikelyMistakesAreRefusedAndSayWhatWasMeant) {
    std::string dcx = sampleDcx("three.dcx");
    std::string png = scratchPath("same.png");
    fs::copy_file(sample("palette.png"), png);
    std::string pcx = scratchPath("one.pcx");
    ASSERT_EQ(pcxtool({"save", sample("photo.png"), pcx}).status, 0);
    std::string pngLink = scratchPath("png-link.pcx"), pcxLink = scratchPath("pcx-link.png");
    fs::create_symlink(png, pngLink);
    fs::create_symlink(pcx, pcxLink);
    std::string dcxLink = scratchPath("dcx-link.dcx");
    fs::create_symlink(dcx, dcxLink);
    std::string dangling = scratchPath("dangling.png");
    fs::create_symlink(scratchPath("nowhere.png"), dangling);
    std::string folder = fs::path(dcx).parent_path().string();
    std::string directory = folderFor("page.png");
    Snapshot before = snapshot(folder);
    struct Case {
        std::vector<std::string> args;
        std::string expected;  // in the one line on stderr
        int status = 1;        // an output that is an input is a usage error
    } cases[] = {
        {{"save", sample("document.png"), dcx},
         "it is a DCX file of 3 pages, which this would replace by one page; "
         "use --append to add a page"},
        {{"save", sample("document.png"), scratchPath("out.png")}, "the name says PNG, but the file would be PCX"},
        {{"save", sample("document.png"), scratchPath("out.JPG")}, "the name says JPEG"},
        {{"save", sample("document.png"), scratchPath("out.tif"), "--append"}, "the name says TIFF"},
        {{"save", sample("document.png"), scratchPath("out.gif")}, "the name says GIF"},
        {{"save", sample("document.png"), scratchPath("out.pdf")}, "the name says PDF"},
        {{"merge", pcx, dcx, "-o", scratchPath("out.pdf")}, "the name says PDF"},
        {{"save", png, png, "--force"}, "it is the same file as the input " + png, 2},
        {{"save", png, pngLink}, "it is the same file as the input", 2},
        {{"save", png, pngLink, "--append"}, "it is the same file as the input", 2},
        {{"extract", pcx, "-o", pcxLink}, "it is the same file as the input " + pcx, 2},
        {{"extract", pcx, "-o", pcxLink, "--force"}, "it is the same file as the input", 2},
        {{"compact", dcx, "-o", dcxLink}, "it is the same file as the input " + dcx, 2},
        {{"extract", pcx, "-o", dangling}, "a symbolic link to a file that does not exist"},
        {{"extract", pcx, "-o", directory}, "Is a directory"},
    };
    for (const Case& c : cases) {
        ToolRun run = pcxtool(c.args);
        EXPECT_EQ(run.status, c.status) << describe(c.args, run);
        EXPECT_EQ(run.out, "") << describe(c.args, run);
        EXPECT_EQ(run.errLines(), 1u) << describe(c.args, run);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << describe(c.args, run);
    }
    EXPECT_EQ(snapshot(folder), before);
    // With --force the save does what it was told.
    ToolRun overwrite = pcxtool({"save", sample("document.png"), dcx, "--force"});
    ASSERT_EQ(overwrite.status, 0) << overwrite.err;
    EXPECT_EQ(pcxhost::readFileStart(dcx).pageCount, 1);  // a DCX file still, as its name says
    std::string named = scratchPath("forced.png");
    ASSERT_EQ(pcxtool({"save", sample("document.png"), named, "--force"}).status, 0);
    EXPECT_EQ(pcxhost::readFileStart(named).kind, pcxhost::FileKind::Pcx);
    // A file of one page is replaced without --force, as a save of one page is.
    ASSERT_EQ(pcxtool({"save", sample("palette.png"), pcx}).status, 0);
}

}  // namespace
