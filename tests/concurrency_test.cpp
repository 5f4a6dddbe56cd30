// Loads, saves and deletions on different files from 16 threads at once give
// the same results, rows and files as the same calls one after another: the
// filter keeps no state between or across calls.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <thread>

#include "interface/flt_result.h"
#include "testing/save_host.h"

namespace {

enum : uint32_t { THREADS = 16, ROUNDS = 3 };

// The source of a worker's saves at one depth: a pattern and a palette of the
// worker's own. The save host's records are per thread, so workers share
// nothing but the kernel.
Bitmap workerSource(uint32_t worker, int32_t bitsPerPixel) {
    Bitmap source(kernelCreateBitmap(7 + static_cast<int32_t>(worker), 5, bitsPerPixel));
    for (int32_t i = 0; i < source->handle.bytesPerLine * source->handle.height; ++i) {
        source->pixels[i] = static_cast<uint8_t>(i * 29 + worker);
    }
    for (int i = 0; i < 256; ++i) source->palette[i] = {uint8_t(i + worker), uint8_t(i), uint8_t(255 - i), 0};
    return source;
}

int32_t save(uint32_t worker, const std::string& path, int32_t bitsPerPixel, int32_t page, uint32_t pageFlags,
             uint32_t saveFlags) {
    Bitmap source = workerSource(worker, bitsPerPixel);
    return recordedSave(path, source.get(), bitsPerPixel, page, pageFlags, saveFlags).result;
}

// Results and loaded rows, in call order.
struct WorkLog {
    std::vector<int32_t> results;
    std::vector<Bytes> rows;
    size_t operations = 0;
};

void load(const std::string& path, int32_t page, WorkLog& log) {
    FileInfo info{};
    log.results.push_back(describePage(path, page, &info));
    Bitmap bitmap(kernelCreateBitmap(info.width, info.height, info.bitsPerPixel));
    log.results.push_back(bitmap ? loadInto(path, bitmap.get(), page) : FLT_ERR_NO_MEMORY);
    if (bitmap) log.rows.emplace_back(bitmap->pixels, bitmap->pixels + bitmap->handle.bytesPerLine * info.height);
    log.operations += 2;
}

// One worker's calls: a file built up page by page, read, thinned and rewritten.
WorkLog work(uint32_t worker, const std::string& path) {
    static const int32_t depths[] = {1, 4, 8, 24};
    WorkLog log;
    auto record = [&log](int32_t result) {
        log.results.push_back(result);
        ++log.operations;
    };
    record(save(worker, path, depths[worker % 4], 1, 0, 0));
    for (uint32_t round = 0; round < ROUNDS; ++round) {
        record(save(worker, path, 8, 1, 0, SAVE_APPEND));
        record(save(worker, path, 24, 1, PAGE_INSERT, 0));
        for (int32_t page = 1; page <= 3; ++page) load(path, page, log);
        DeleteRequest request{path.c_str(), 2};
        record(filter().fltDeletePage(&request));
        record(save(worker, path, depths[(worker + round) % 4], 2, PAGE_REPLACE, 0));
        load(path, 2, log);
    }
    return log;
}

TEST(Concurrency, SixteenThreadsGiveWhatOneAfterAnotherGives) {
    KernelCheck check;
    std::vector<std::string> alone, together;
    for (uint32_t w = 0; w < THREADS; ++w) {
        alone.push_back(scratchPath("alone-" + std::to_string(w) + ".dcx"));
        together.push_back(scratchPath("together-" + std::to_string(w) + ".dcx"));
    }
    std::vector<WorkLog> expected;
    for (uint32_t w = 0; w < THREADS; ++w) expected.push_back(work(w, alone[w]));

    std::vector<WorkLog> logs(THREADS);
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < THREADS; ++w) threads.emplace_back([&, w] { logs[w] = work(w, together[w]); });
    for (std::thread& t : threads) t.join();

    size_t operations = 0;
    for (uint32_t w = 0; w < THREADS; ++w) {
        EXPECT_EQ(logs[w].results, expected[w].results) << "worker " << w;
        EXPECT_TRUE(logs[w].rows == expected[w].rows) << "worker " << w << " loaded other rows";
        EXPECT_EQ(readFileBytes(together[w]), readFileBytes(alone[w])) << "worker " << w;
        EXPECT_EQ(std::count(expected[w].results.begin(), expected[w].results.end(), FLT_SUCCESS),
                  static_cast<std::ptrdiff_t>(expected[w].results.size()))
            << "worker " << w << ": every call succeeds";
        operations += logs[w].operations;
    }
    printf("concurrency: %zu operations on %u threads\n", operations, THREADS);
    RecordProperty("operations", static_cast<int>(operations));
    check.expectClean();
}

}  // namespace
