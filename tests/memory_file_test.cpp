// The four operations on a memory file of the kernel's give what they give on
// a file: the same results, the same bytes written, the same pages loaded.
#include <gtest/gtest.h>

#include <thread>

#include "testing/pixel_checks.h"
#include "testing/save_host.h"

namespace {

// The same steps on a system file and on a memory file, then both compared.
struct Twins {
    std::string file = scratchPath("twin.dcx");
    std::string memory = scratchMemoryFile();

    void expectSame(const char* step) const {
        EXPECT_EQ(readFileBytes(file), readFileBytes(memory)) << step;
        for (int32_t page = 1; page <= 3; ++page) {
            LoadedPage a = loadedPage(file, page), b = loadedPage(memory, page);
            EXPECT_TRUE(sameBytes(a, b)) << step << ", page " << page;
            EXPECT_EQ(a.palette(), b.palette()) << step << ", page " << page;
        }
    }
};

}  // namespace

bool operator==(const PaletteEntry& a, const PaletteEntry& b) {
    return a.blue == b.blue && a.green == b.green && a.red == b.red;
}

TEST(MemoryFiles, EveryOperationGivesWhatItGivesOnAFile) {
    KernelCheck kernel;
    Twins twins;
    const int32_t depths[] = {8, 1, 24, 4};
    for (int32_t i = 0; i < 4; ++i) {
        LoadedPage source = patternSource(13 + i, 7, depths[i], uint32_t(i));
        for (const std::string* path : {&twins.file, &twins.memory}) {
            resetSaveHost();
            // The first page starts a DCX file of one page; the third goes in before page 2.
            SaveOutcome saved = recordedSave(*path, source.bitmap.get(), depths[i], i == 2 ? 2 : 1,
                                             i == 2 ? PAGE_INSERT : 0, i == 2 ? 0 : SAVE_APPEND);
            EXPECT_EQ(saved.result, FLT_SUCCESS) << *path;
        }
        twins.expectSame("save");
    }
    for (const std::string* path : {&twins.file, &twins.memory}) {
        DeleteRequest request{path->c_str(), 2};
        EXPECT_EQ(filter().fltDeletePage(&request), FLT_SUCCESS) << *path;
        // fltInfo on a file the host opened.
        KernelFile opened = kernelOpen(path->c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
        ASSERT_NE(opened, KERNEL_NO_FILE);
        FileInfo info{};
        PageOptions options{};
        options.pageNumber = 3;
        InfoRequest describe{};
        describe.fileHandle = opened;
        describe.info = &info;
        describe.pageOptions = &options;
        EXPECT_EQ(filter().fltInfo(&describe), FLT_SUCCESS);
        EXPECT_EQ(info.totalPages, 3);
        EXPECT_EQ(info.width, 16);
        kernelClose(opened);
    }
    twins.expectSame("delete");
    kernel.expectClean();
}

// Threads reading one memory file and each writing its own, at once: every
// load gives the rows one load alone gives, every file the bytes one save
// alone writes. Under scripts/tsan with the other concurrent calls.
TEST(Concurrency, MemoryFilesReadAndWrittenFromManyThreads) {
    KernelCheck kernel;
    LoadedPage source = patternSource(61, 23, 8, 7), colour = patternSource(61, 23, 24, 7);
    const std::string shared = scratchMemoryFile(), alone = scratchMemoryFile();
    resetSaveHost();
    ASSERT_EQ(recordedSave(shared, source.bitmap.get(), 8).result, FLT_SUCCESS);
    resetSaveHost();
    ASSERT_EQ(recordedSave(alone, colour.bitmap.get(), 24).result, FLT_SUCCESS);
    const LoadedPage expected = loadedPage(shared);
    const Bytes written = readFileBytes(alone);
    std::vector<std::string> own(8);
    for (std::string& name : own) name = scratchMemoryFile();
    std::vector<std::string> problems(own.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < own.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                ::testing::AssertionResult same = sameBytes(loadedPage(shared), expected);
                if (!same) problems[t] += std::string("a load gave other rows (") + same.message() + "); ";
                resetSaveHost();  // one save host a thread
                if (recordedSave(own[t], colour.bitmap.get(), 24).result != FLT_SUCCESS)
                    problems[t] += "a save failed; ";
                if (readFileBytes(own[t]) != written) problems[t] += "a save wrote other bytes; ";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& problem : problems) EXPECT_EQ(problem, "");
    kernel.expectClean();
}
