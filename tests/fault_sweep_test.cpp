// Every kernel call of every operation fails once, on files of every kind.
// For each (operation, file, k) the operation first runs cleanly with a trace
// of its kernel calls; then call k fails (and, for reads and writes, comes up
// short instead; a seek from the start lands elsewhere instead). The result
// must be one that a failure of that service can give, nothing may stay open
// or allocated, SaveEndFn must end every save,
// release-bitmap must follow exactly the load failures that call for it, and
// the file must be left unchanged where nothing was written yet, and otherwise
// keep every page that is still listed loading to the same pixels.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>

#include "dcx/dcx.h"
#include "interface/flt_result.h"
#include "testing/fuzz_checks.h"
#include "testing/load_host.h"
#include "testing/save_host.h"

namespace {

enum OperationKind { OP_INFO, OP_LOAD, OP_DELETE, OP_SAVE };

struct Operation {
    const char* name;
    OperationKind kind;
    int32_t page;
    uint32_t pageFlags;
    uint32_t saveFlags;
    int32_t depth;  // saves
};

const Operation OPERATIONS[] = {
    {"info", OP_INFO, 2, 0, 0, 0},
    {"load", OP_LOAD, 2, 0, 0, 0},
    {"delete", OP_DELETE, 2, 0, 0, 0},
    {"append", OP_SAVE, 1, 0, SAVE_APPEND, 8},
    {"insert", OP_SAVE, 1, PAGE_INSERT, 0, 24},
    {"replace", OP_SAVE, 2, PAGE_REPLACE, 0, 1},
    {"single", OP_SAVE, 1, 0, 0, 4},
};

Bitmap patternBitmap(int32_t bitsPerPixel) {
    Bitmap bitmap(kernelCreateBitmap(11, 4, bitsPerPixel));
    for (int32_t i = 0; i < bitmap->handle.bytesPerLine * bitmap->handle.height; ++i) {
        bitmap->pixels[i] = static_cast<uint8_t>(i * 37 + 1);
    }
    for (int i = 0; i < 256; ++i) bitmap->palette[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0};
    return bitmap;
}

// A page at each depth as the project's writer makes it.
Bytes writtenPage(int32_t bitsPerPixel) {
    Bitmap bitmap = patternBitmap(bitsPerPixel);
    resetSaveHost();
    std::string path = scratchPath("page.pcx");
    EXPECT_EQ(recordedSave(path, bitmap.get(), bitsPerPixel).result, FLT_SUCCESS);
    return readFileBytes(path);
}

// A DCX file whose first page follows its terminator directly.
Bytes shortAreaDcx(const std::vector<Bytes>& pages) {
    Bytes file = dcxFileBytes(pages);
    const uint32_t cut = DCX_DIRECTORY_SIZE - (4 * static_cast<uint32_t>(pages.size()) + 8);
    for (size_t i = 0; i < pages.size(); ++i) setDcxEntry(&file, i, dcxEntry(file, i) - cut);
    file.erase(file.begin() + 4 * static_cast<ptrdiff_t>(pages.size()) + 8, file.begin() + DCX_DIRECTORY_SIZE);
    return file;
}

struct SweepFile {
    std::string name;
    Bytes bytes;
};

std::vector<SweepFile> sweepFiles() {
    Bytes p1 = writtenPage(1), p4 = writtenPage(4), p8 = writtenPage(8), p24 = writtenPage(24);
    return {{"plain-1", p1},
            {"plain-4", p4},
            {"plain-8", p8},
            {"plain-24", p24},
            {"dcx-full", dcxFileBytes({p1, p8, p24})},
            {"dcx-short", shortAreaDcx({p4, p8, p1})}};
}

// What one run of an operation did.
struct OperationRun {
    int32_t result = 0;
    std::string leaks;
    uint32_t released = 0;
    std::string saveEnd;  // what went wrong with SaveEndFn, if anything
    Bytes file;
    FileInfo info{};
    LoadedPage loaded;
    SaveOutcome outcome{};
    std::vector<KernelTraceEntry> trace;
};

OperationRun runOperation(const Operation& op, const std::string& path, const Bytes& original, uint32_t failCall,
                          uint32_t kind) {
    writeFileBytes(path, original);
    OperationRun run;
    FileInfo described{};
    const int32_t describedResult = describePage(path, op.kind == OP_SAVE ? 1 : op.page, &described);
    memset(&run.info, 0xA5, sizeof run.info);
    KernelFile hostFile = KERNEL_NO_FILE;
    Bitmap bitmap;
    Bitmap source;
    if (op.kind == OP_INFO) hostFile = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (op.kind == OP_LOAD) bitmap.reset(kernelCreateBitmap(described.width, described.height, described.bitsPerPixel));
    if (op.kind == OP_SAVE) {
        source = patternBitmap(op.depth);
        resetSaveHost();
        // The host describes the file without kernel calls of its own, so
        // every call counted is the filter's.
        SaveHost& host = saveHost();
        host.scriptedInfo = true;
        host.infoResult = describedResult;
        host.infoFormat = described.format;
        host.infoPages = described.totalPages;
    }

    kernelTestReset();
    KernelCounters start{};
    kernelTestGetCounters(&start);
    kernelTestTrace(1);
    if (failCall > 0) kernelTestFailCall(KERNEL_SERVICE_ANY, failCall, kind);
    switch (op.kind) {
        case OP_INFO: {
            PageOptions options{};
            options.pageNumber = op.page;
            InfoRequest request{};
            request.fileHandle = hostFile;
            request.info = &run.info;
            request.pageOptions = &options;
            run.result = filter().fltInfo(&request);
            break;
        }
        case OP_LOAD: run.result = loadInto(path, bitmap.get(), op.page); break;
        case OP_DELETE: {
            DeleteRequest request{path.c_str(), op.page};
            run.result = filter().fltDeletePage(&request);
            break;
        }
        case OP_SAVE:
            run.outcome = recordedSave(path, source.get(), op.depth, op.page, op.pageFlags, op.saveFlags);
            run.result = run.outcome.result;
            break;
    }
    KernelCounters end{};
    kernelTestGetCounters(&end);
    run.trace.resize(end.allCalls);
    kernelTestTraceGet(run.trace.data(), end.allCalls);
    kernelTestReset();

    if (end.filesOpen != start.filesOpen) run.leaks += "a file was left open; ";
    if (end.blocksLive != start.blocksLive) run.leaks += "a block was left allocated; ";
    run.released = end.calls[KERNEL_SERVICE_RELEASE_BITMAP];
    if (hostFile != KERNEL_NO_FILE) kernelClose(hostFile);
    if (op.kind == OP_LOAD) {
        run.loaded.loadResult = run.result;
        run.loaded.bitmap = std::move(bitmap);
    }
    if (op.kind == OP_SAVE) {
        const SaveHost& host = saveHost();
        if (host.count(CALL_BEGIN) != 1 || host.count(CALL_END) != 1 || host.calls.back().kind != CALL_END ||
            !host.calls.back().sameAddresses || host.calls.back().filesOpen != start.filesOpen) {
            run.saveEnd = "SaveEndFn did not run exactly once, last, after the file was closed";
        }
    }
    run.file = readFileBytes(path);
    return run;
}

bool samePalette(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

bool isOneOf(int32_t value, const std::vector<int32_t>& values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// 1-based index of the first call from `from` on that matches, or 0.
uint32_t findCall(const std::vector<KernelTraceEntry>& trace, uint32_t from,
                  const std::function<bool(const KernelTraceEntry&)>& match) {
    for (uint32_t i = from; i <= trace.size(); ++i) {
        if (match(trace[i - 1])) return i;
    }
    return 0;
}

// Each operation's result codes; deletion adds its own choices for a block it
// cannot have and a directory write that comes up short.
const std::vector<int32_t> RESULT_TABLES[] = {
    {FLT_SUCCESS, FLT_ERR_FORMAT},
    {FLT_SUCCESS, FLT_ERR_NO_MEMORY, FLT_ERR_SEEK, FLT_ERR_FORMAT, FLT_ERR_OPEN},
    {FLT_SUCCESS, FLT_ERR_OPEN, FLT_ERR_SINGLE_PAGE, FLT_ERR_PAGE_RANGE, FLT_ERR_NO_MEMORY, FLT_ERR_WRITE},
    {FLT_SUCCESS, FLT_ERR_NO_MEMORY, FLT_ERR_SEEK, FLT_ERR_WRITE, FLT_ERR_READ, FLT_ERR_CREATE},
};

// What a failure of one service may make of the operation.
std::vector<int32_t> allowedResults(OperationKind kind, uint32_t service, int32_t clean) {
    switch (service) {
        case KERNEL_SERVICE_OPEN: return {kind == OP_SAVE ? FLT_ERR_CREATE : FLT_ERR_OPEN};
        case KERNEL_SERVICE_ALLOCATE: return {kind == OP_INFO ? FLT_ERR_FORMAT : FLT_ERR_NO_MEMORY};
        case KERNEL_SERVICE_READ:
            // A directory that cannot be read is refused like one that cannot be held.
            return {clean, FLT_ERR_FORMAT, FLT_ERR_READ, FLT_ERR_NO_MEMORY};
        case KERNEL_SERVICE_SEEK:
            // Every seek is examined, and each operation has its one code for
            // a seek that fails or lands elsewhere; a save's seek before a
            // directory write gives the write's.
            switch (kind) {
                case OP_INFO: return {FLT_ERR_FORMAT};
                case OP_LOAD: return {FLT_ERR_SEEK};
                case OP_DELETE: return {FLT_ERR_WRITE};
                case OP_SAVE: return {FLT_ERR_SEEK, FLT_ERR_WRITE};
            }
            break;
        case KERNEL_SERVICE_WRITE: return {FLT_ERR_WRITE};
    }
    // Close, free and the palette services have no failure to report.
    return {clean};
}

struct Sweep {
    const Operation& op;
    const SweepFile& file;
    std::string path;
    OperationRun clean;
    std::vector<LoadedPage> before;  // the original's pages, by number
    std::vector<uint32_t> beforeOffsets;
    std::vector<LoadedPage> cleanAfter;  // the clean run's pages, by number

    // Pages listed before whose offsets the file at path still lists load as before.
    std::string stillListedLoad(const Bytes& now) const {
        const std::vector<uint32_t> listed = listedPages(now);
        return comparePages(before, path, [&](int32_t i) {
            auto at = std::find(listed.begin(), listed.end(), beforeOffsets[i]);
            return at == listed.end() ? 0 : static_cast<int32_t>(at - listed.begin()) + 1;
        });
    }

    std::string judge(uint32_t k, const OperationRun& run) const {
        const std::vector<KernelTraceEntry>& trace = clean.trace;
        const uint32_t service = trace[k - 1].service;
        std::string problems = run.leaks;
        if (!isOneOf(run.result, allowedResults(op.kind, service, clean.result)) ||
            !isOneOf(run.result, RESULT_TABLES[op.kind])) {
            problems += std::string("result ") + fltResultName(run.result) + " (" + std::to_string(run.result) + "); ";
        }
        problems += run.saveEnd;
        switch (op.kind) {
            case OP_INFO: problems += judgeInfo(run); break;
            case OP_LOAD: problems += judgeLoad(k, run); break;
            case OP_DELETE:
            case OP_SAVE: problems += judgeFile(k, run); break;
        }
        return problems;
    }

    std::string judgeInfo(const OperationRun& run) const {
        if (run.result != FLT_SUCCESS) return "";
        return memcmp(&clean.info, &run.info, sizeof run.info) == 0 ? "" : "a successful fltInfo answered otherwise; ";
    }

    std::string judgeLoad(uint32_t k, const OperationRun& run) const {
        const std::vector<KernelTraceEntry>& trace = clean.trace;
        std::string problems;
        uint32_t lastAllocation = 0;
        for (uint32_t i = 1; i <= trace.size(); ++i) {
            if (trace[i - 1].service == KERNEL_SERVICE_ALLOCATE) lastAllocation = i;
        }
        // The loader's own buffers failing releases the bitmap; the page lookup failing does not.
        const uint32_t lookupAllocation =
            findCall(trace, 1, [](const KernelTraceEntry& e) { return e.service == KERNEL_SERVICE_ALLOCATE; });
        const bool bufferFailed = trace[k - 1].service == KERNEL_SERVICE_ALLOCATE && k != lookupAllocation;
        const bool releaseDue = run.result == FLT_ERR_SEEK || (run.result == FLT_ERR_NO_MEMORY && bufferFailed);
        if (run.released != (releaseDue ? 1u : 0u)) {
            problems += "release-bitmap called " + std::to_string(run.released) + " times; ";
        }
        if (run.result != FLT_SUCCESS) return problems;
        const uint32_t service = trace[k - 1].service;
        // A failed read while decoding ends the data, and the rest of the rows are 0.
        if (service == KERNEL_SERVICE_READ && k > lastAllocation) return problems;
        if (run.loaded.rows() != clean.loaded.rows()) problems += "a successful load delivered other rows; ";
        // A failed read of the trailing palette gives the grey ramp.
        if (service != KERNEL_SERVICE_READ && !samePalette(run.loaded.palette(), clean.loaded.palette())) {
            problems += "a successful load set another palette; ";
        }
        return problems;
    }

    std::string judgeFile(uint32_t k, const OperationRun& run) const {
        const std::vector<KernelTraceEntry>& trace = clean.trace;
        if (run.result == FLT_SUCCESS) return run.file == clean.file ? "" : "a successful run left another file; ";
        const uint32_t truncatingOpen = findCall(trace, 1, [](const KernelTraceEntry& e) {
            return e.service == KERNEL_SERVICE_OPEN && e.arg1 == KERNEL_MODE_CREATE_READ_WRITE;
        });
        const uint32_t firstWrite =
            findCall(trace, 1, [](const KernelTraceEntry& e) { return e.service == KERNEL_SERVICE_WRITE; });
        uint32_t firstChange = firstWrite == 0 ? UINT32_MAX : firstWrite;
        if (truncatingOpen != 0) firstChange = std::min(firstChange, truncatingOpen + 1);
        if (k < firstChange) return run.file == file.bytes ? "" : "a run that failed before writing changed the file; ";
        // A file opened to be written from its start no longer holds the old pages.
        if (truncatingOpen != 0) return "";
        if (op.kind == OP_DELETE) return stillListedLoad(run.file);

        // The update's own writes: widening moves data and the directory may
        // be partly written, so pages may be lost; without widening the list
        // keeps old offsets.
        const uint32_t header = findCall(trace, firstWrite, [](const KernelTraceEntry& e) {
            return e.service == KERNEL_SERVICE_WRITE && e.arg1 == PCX_HEADER_BYTES;
        });
        const bool widened = findCall(trace, 1, [](const KernelTraceEntry& e) {
                                 return e.service == KERNEL_SERVICE_ALLOCATE && e.arg1 == DCX_MOVE_CHUNK;
                             }) != 0;
        if (k < header) return widened ? "" : stillListedLoad(run.file);
        // The directory was written: every page the clean run keeps loads the same.
        const int32_t newPage = (clean.outcome.options.flags & (PAGE_REPLACE | PAGE_INSERT))
                                    ? clean.outcome.options.pageNumber
                                    : static_cast<int32_t>(cleanAfter.size());
        return comparePages(cleanAfter, path, [&](int32_t i) { return i + 1 == newPage ? 0 : i + 1; });
    }

    enum : uint32_t { PCX_HEADER_BYTES = 128 };
};

// The sweep on files at path (a file of the system's, or a memory file of the kernel's).
void sweepEveryCall(const std::string& path) {
    uint32_t cases = 0, passed = 0;
    for (const SweepFile& file : sweepFiles()) {
        for (const Operation& op : OPERATIONS) {
            Sweep sweep{op, file, path, {}, {}, {}, {}};
            sweep.before = decodeSettledPages(file.bytes, scratchPath("before.pcx"), scratchPath("before.junk"));
            sweep.beforeOffsets = listedPages(file.bytes);
            sweep.clean = runOperation(op, sweep.path, file.bytes, 0, 0);
            ASSERT_EQ(sweep.clean.leaks + sweep.clean.saveEnd, "") << op.name << " on " << file.name;
            ASSERT_TRUE(isOneOf(sweep.clean.result, {FLT_SUCCESS, FLT_ERR_SINGLE_PAGE}))
                << op.name << " on " << file.name;
            sweep.cleanAfter =
                decodeSettledPages(sweep.clean.file, scratchPath("clean.pcx"), scratchPath("clean.junk"));
            for (uint32_t k = 1; k <= sweep.clean.trace.size(); ++k) {
                const uint32_t service = sweep.clean.trace[k - 1].service;
                std::vector<uint32_t> kinds = {KERNEL_FAULT_FAIL};
                if (service == KERNEL_SERVICE_READ || service == KERNEL_SERVICE_WRITE)
                    kinds.push_back(KERNEL_FAULT_SHORT);
                // A seek to a position that lands elsewhere must count as failed.
                if (service == KERNEL_SERVICE_SEEK && sweep.clean.trace[k - 1].arg2 == KERNEL_SEEK_START) {
                    kinds.push_back(KERNEL_FAULT_ELSEWHERE);
                }
                bool ok = true;
                for (uint32_t kind : kinds) {
                    OperationRun run = runOperation(op, sweep.path, file.bytes, k, kind);
                    std::string problems = sweep.judge(k, run);
                    EXPECT_EQ(problems, "") << op.name << " on " << file.name << ", call " << k << " of "
                                            << sweep.clean.trace.size() << " (service " << service << ") "
                                            << (kind == KERNEL_FAULT_SHORT       ? "short"
                                                : kind == KERNEL_FAULT_ELSEWHERE ? "landing elsewhere"
                                                                                 : "failing");
                    ok = ok && problems.empty();
                }
                ++cases;
                passed += ok ? 1 : 0;
            }
        }
    }
    printf("fault sweep: %u of %u (operation, file, k) cases passed\n", passed, cases);
    testing::Test::RecordProperty("cases", static_cast<int>(cases));
    testing::Test::RecordProperty("passed", static_cast<int>(passed));
    EXPECT_GT(cases, 0u);
}

// The kernel gathers each file's writes in a buffer; with one of a byte,
// nearly every write reaches the system as it is made.
class FaultSweep : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { kernelTestWriteBuffer(GetParam()); }
    void TearDown() override { kernelTestWriteBuffer(0); }
};

TEST_P(FaultSweep, EveryKernelCallOfEveryOperationFailsCleanly) { sweepEveryCall(scratchPath("sweep.pcx")); }

// A memory file fails as a file does, through every operation.
TEST_P(FaultSweep, OnMemoryFilesEveryCallFailsAsOnFiles) { sweepEveryCall(scratchMemoryFile()); }

INSTANTIATE_TEST_SUITE_P(WriteBuffer, FaultSweep, testing::Values(1u, KERNEL_WRITE_BUFFER_DEFAULT),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1 ? std::string("OneByte") : std::string("Default");
                         });

}  // namespace
