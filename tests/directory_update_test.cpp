// dcxUpdateDirectory and dcxOpenGap on real files: the directory bytes written,
// where every page stands afterwards, and what a failing service leaves.
#include <gtest/gtest.h>

#include <functional>

#include "dcx/dcx.h"
#include "interface/flt_result.h"
#include "testing/test_files.h"

namespace {

// The term i * 7 alone repeats every 256 bytes; i >> 8 adds one more for each such block, so data
// moved by a multiple of 256 still shows. With seed 1, byte 0 is 31 and byte 256 is 32.
Bytes pattern(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

// A file with its pages in file order.
struct Fixture {
    // The pages all have the size pageSize, and pageOffsets holds where they stood before the
    // update. For a plain file the one page is the whole file.
    Bytes bytes;
    std::vector<uint32_t> pageOffsets;
    uint32_t pageSize;
};

// Size 0 gives an empty file with no pages, so the page checks have nothing to compare.
Fixture plainFile(uint32_t size) {
    return {pattern(size, 1), size ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}, size};
}

// count pages of pageSize bytes from firstPage on. Area bytes behind the
// terminator slot carry 0xAA, which an update must not touch.
Fixture dcxFile(uint32_t count, uint32_t firstPage, uint32_t pageSize = 40) {
    // The loop runs to i == count to write the zero terminator after the entries, as long as the
    // slot ends within the area. With 1023 pages and firstPage 4100 the terminator takes bytes
    // 4096 to 4099, the last of the area. Each page gets a seed of its own, from 2 on, so that
    // swapped pages are told apart.
    Fixture f{Bytes(firstPage, 0xAA), {}, pageSize};
    putLe32(&f.bytes, 0, DCX_MAGIC);
    for (uint32_t i = 0; i <= count && 4 + 4 * i + 4 <= firstPage; ++i) {
        uint32_t offset = i < count ? firstPage + i * pageSize : 0;
        setDcxEntry(&f.bytes, i, offset);
        if (i < count) f.pageOffsets.push_back(offset);
    }
    for (uint32_t i = 0; i < count; ++i) {
        Bytes page = pattern(pageSize, i + 2);
        f.bytes.insert(f.bytes.end(), page.begin(), page.end());
    }
    return f;
}

// Opens the file for the operation alone and closes it before returning, so that callers compare
// the file's bytes after the kernel has let go of it. The opening and closing stay outside
// whatever the operation traces or counts.
int32_t onFile(const std::string& path, const std::function<int32_t(KernelFile)>& operation) {
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    EXPECT_NE(file, KERNEL_NO_FILE);
    int32_t result = operation(file);
    kernelClose(file);
    return result;
}

// Every page of the fixture stands shift bytes higher, byte for byte.
void expectPagesMoved(const Fixture& f, const Bytes& after, uint32_t shift, const char* what) {
    // The bound is asserted first because std::equal would read past the end of a file that came
    // out too short. A failed assertion leaves only this helper, not the calling test.
    for (size_t i = 0; i < f.pageOffsets.size(); ++i) {
        uint32_t from = f.pageOffsets[i];
        ASSERT_LE(from + shift + f.pageSize, after.size()) << what << " page " << i + 1;
        EXPECT_TRUE(
            std::equal(f.bytes.begin() + from, f.bytes.begin() + from + f.pageSize, after.begin() + from + shift))
            << what << ": page " << i + 1 << " changed";
    }
}

const uint32_t R = PAGE_REPLACE, I = PAGE_INSERT;

// The fixture with entry `index` of its list changed to offset.
Fixture withEntry(Fixture f, uint32_t index, uint32_t offset) {
    // Only the listed entry changes. pageOffsets keeps the place where the page's bytes really
    // are, so expectPagesMoved still compares the right data when the list points elsewhere.
    setDcxEntry(&f.bytes, index, offset);
    return f;
}

// Each row writes its file, runs one update and checks the options handed back. A refused row must
// then leave the file byte for byte as it was; an accepted one is checked for the list, the rest
// of the area, the growth and the old pages. The update lists an offset for the new page but
// writes no page there.
TEST(DirectoryUpdate, ListsThePageAndMovesDataOnlyToWidenTheArea) {
    const uint32_t S = 300;
    const uint32_t E3 = 4100 + 3 * 40;  // end of the 3-page file
    // Builds a list for pages of 4 bytes standing from 4100 on: count entries, then the two values
    // given. With count 1022 that makes 4 + 4 * 1022 + 8 = 4100 bytes, exactly the whole area.
    auto fullList = [](uint32_t count, uint32_t end, uint32_t last) {
        Bytes b = le32Bytes({DCX_MAGIC});
        for (uint32_t i = 0; i < count; ++i) {
            Bytes e = le32Bytes({4100 + 4 * i});
            b.insert(b.end(), e.begin(), e.end());
        }
        Bytes tail = le32Bytes({end, last});
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes list1023 = fullList(1022, 4100 + 1023 * 4, 0);
    list1023.resize(4100);  // replace of page 1023 below changes only its entry
    Bytes replaced1023 = list1023;
    {
        // The entry of page 1023 stands at 4 + 4 * 1022 = 4092, just before the terminator at
        // 4096. Its new offset is 4100 + 1023 * 4 = 8192, the end of the file.
        Bytes e = le32Bytes({4100 + 1023 * 4});
        std::copy(e.begin(), e.end(), replaced1023.begin() + 4 + 4 * 1022);
    }

    // The fields written and shift are read only in rows that succeed, so refused rows may leave
    // them empty or zero. The page number and flags afterwards are checked in both kinds of row.
    struct Case {
        const char* what;
        Fixture file;
        int32_t page;
        uint32_t flags;
        int32_t result;
        Bytes written;   // the directory bytes at offset 0 afterwards
        uint32_t shift;  // how far every old page moved
        int32_t pageAfter;
        uint32_t flagsAfter;
        // Zero by default, so that rows which are not about the limit can leave it out.
        uint64_t pageBound = 0;  // the most the page may take
    };
    // The end of the 2-page file, 4180, is where an appended page would start; a bound of LIMIT -
    // E2 therefore ends exactly at the limit. For the widened plain file the start is 300 + 4100 =
    // 4400, so LIMIT - 4400 fits and LIMIT - 4399 is refused.
    const uint32_t E2 = 4100 + 2 * 40;
    const uint64_t LIMIT = KERNEL_FILE_LIMIT;
    // One case a row, as the table is read.
    // clang-format off
    const Case cases[] = {
        {"plain file, append", plainFile(S), 1, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, S + 4100, 0}), 4100, 1, 0},
        {"plain file, insert at 1", plainFile(S), 1, I, FLT_SUCCESS, le32Bytes({DCX_MAGIC, S + 4100, 4100, 0}), 4100, 1, I},
        {"plain file, replace page 1", plainFile(S), 1, R, FLT_SUCCESS, le32Bytes({DCX_MAGIC, S + 4100, 0}), 4100, 1, R},
        {"empty file", plainFile(0), 1, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, 0}), 4100, 1, 0},
        {"3 pages, append", dcxFile(3, 4100), 1, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, 4140, 4180, E3, 0}), 0, 1, 0},
        {"3 pages, replace 2", dcxFile(3, 4100), 2, R, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, E3, 4180, 0}), 0, 2, R},
        {"3 pages, insert at 2", dcxFile(3, 4100), 2, I, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, E3, 4140, 4180, 0}), 0, 2, I},
        {"3 pages, insert at 1", dcxFile(3, 4100), 1, I, FLT_SUCCESS, le32Bytes({DCX_MAGIC, E3, 4100, 4140, 4180, 0}), 0, 1, I},
        {"3 pages, both flags: replace wins", dcxFile(3, 4100), 3, R | I | 0x1, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, 4140, E3, 0}), 0, 3, R | I | 0x1},
        {"page 0 is page 1", dcxFile(3, 4100), 0, R, FLT_SUCCESS, le32Bytes({DCX_MAGIC, E3, 4140, 4180, 0}), 0, 1, R},
        {"negative page is page 1", dcxFile(3, 4100), -5, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, 4140, 4180, E3, 0}), 0, 1, 0},
        {"page beyond the list: flags cleared, appended", dcxFile(3, 4100), 7, R | I | 0x10, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, 4140, 4180, E3, 0}), 0, 7, 0x10},
        {"1022 pages fill the area exactly", dcxFile(1022, 4100, 4), 1, 0, FLT_SUCCESS,
         fullList(1022, 4100 + 1022 * 4, 0), 0, 1, 0},
        {"1023 pages, append refused", dcxFile(1023, 4100, 4), 1, 0, FLT_ERR_WRITE, list1023, 0, 1, 0},
        {"1023 pages, insert refused", dcxFile(1023, 4100, 4), 5, I, FLT_ERR_WRITE, list1023, 0, 5, I},
        {"1023 pages, replace writes the whole area", dcxFile(1023, 4100, 4), 1023, R, FLT_SUCCESS, replaced1023, 0,
         1023, R},
        {"short area, append widens it", dcxFile(2, 16), 1, 0, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, 4140, 4180, 0}), 4084, 1, 0},
        {"short area, insert widens it", dcxFile(2, 16), 2, I, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, 4180, 4140, 0}), 4084, 2, I},
        {"short area, replace fits", dcxFile(2, 16), 2, R, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 16, 96, 0}), 0, 2, R},
        {"empty list", dcxFile(0, 8), 1, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, 0}), 4092, 1, 0},
        // Offsets the list would keep outside the file it leaves.
        {"short area, an entry that the widening would wrap", withEntry(dcxFile(2, 16), 1, 0xFFFFFF00), 1, 0,
         FLT_ERR_WRITE, {}, 0, 1, 0},
        {"an entry past the end, append refused", withEntry(dcxFile(2, 4100), 1, 0x90000000), 1, 0, FLT_ERR_WRITE,
         {}, 0, 1, 0},
        {"an entry at the end, insert refused", withEntry(dcxFile(2, 4100), 0, E2), 1, I, FLT_ERR_WRITE, {}, 0, 1, I},
        {"the entry past the end replaced", withEntry(dcxFile(2, 4100), 1, 0x90000000), 2, R, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, E2, 0}), 0, 2, R},
        // A page that may end at the last position a seek reports fits; one
        // byte more is refused, widening included.
        {"page bound up to the limit", dcxFile(2, 4100), 1, 0, FLT_SUCCESS, le32Bytes({DCX_MAGIC, 4100, 4140, E2, 0}), 0,
         1, 0, LIMIT - E2},
        {"page bound past the limit", dcxFile(2, 4100), 1, 0, FLT_ERR_WRITE, {}, 0, 1, 0, LIMIT - E2 + 1},
        {"widened, page bound up to the limit", plainFile(S), 1, 0, FLT_SUCCESS,
         le32Bytes({DCX_MAGIC, 4100, S + 4100, 0}), 4100, 1, 0, LIMIT - S - 4100},
        {"widened, page bound past the limit", plainFile(S), 1, 0, FLT_ERR_WRITE, {}, 0, 1, 0, LIMIT - S - 4099},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("update.dcx");
        writeFileBytes(path, c.file.bytes);
        // The update changes the options in place. Page 0 comes back as 1, while page 7 of a
        // 3-page file stays 7 but loses its replace and insert flags and keeps 0x10.
        PageOptions options{};
        options.pageNumber = c.page;
        options.flags = c.flags;
        uint32_t directoryWrite = 0;
        uint32_t listed = 0;
        int32_t result = onFile(path, [&](KernelFile file) {
            kernelTestTrace(1);
            int32_t r = dcxUpdateDirectory(file, &options, c.pageBound, &listed);
            // The trace is fetched inside the callback, before onFile closes the file, so that it
            // holds the update's calls alone.
            KernelTraceEntry trace[4096];
            uint32_t n = kernelTestTraceGet(trace, 4096);
            kernelTestTrace(0);
            bool firstRead = true;
            // Only the first read is the directory's; later ones belong to pages being moved up.
            // directoryWrite is overwritten at each write, so it ends up with the size of the last
            // one.
            for (uint32_t i = 0; i < n; ++i) {
                if (trace[i].service == KERNEL_SERVICE_READ && firstRead) {
                    EXPECT_EQ(trace[i].arg1, 4100u) << "the directory is one read";
                    firstRead = false;
                }
                if (trace[i].service == KERNEL_SERVICE_WRITE) directoryWrite = trace[i].arg1;
            }
            return r;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(options.pageNumber, c.pageAfter);
        EXPECT_EQ(options.flags, c.flagsAfter);
        kernel.expectClean();
        Bytes after = readFileBytes(path);
        // The whole file is compared, so a refusal that came after the gap was opened would show
        // even if the old list was still intact.
        if (result != FLT_SUCCESS) {
            EXPECT_EQ(after, c.file.bytes) << "a refused update changed the file";
            continue;
        }
        // The write covers the magic, the entries and the terminator, not the whole area: three
        // pages and an appended one take 4 + 4 * 4 + 4 = 24 bytes.
        EXPECT_EQ(directoryWrite, c.written.size()) << "the last write is the directory, need bytes";
        // Asserted because the checks below index into these bytes. The file grows by the widening
        // alone, as the new page is not there yet.
        ASSERT_EQ(after.size(), c.file.bytes.size() + c.shift);
        EXPECT_EQ(listed, after.size()) << "the offset given is the end of the file";
        EXPECT_EQ(Bytes(after.begin(), after.begin() + c.written.size()), c.written);
        // With no pages the area is taken to end at the end of the file: 0 for an empty file, 8
        // for an empty list.
        uint32_t firstPage =
            c.file.pageOffsets.empty() ? static_cast<uint32_t>(c.file.bytes.size()) : c.file.pageOffsets[0];
        // In the 3-page append the new list ends at 24, so bytes 24 to 4099 must still be 0xAA. In
        // the short area of 16 bytes the list ends at 20, already past the old first page, so
        // bytes 20 to 4099 must be zero.
        for (size_t i = c.written.size(); i < firstPage + c.shift; ++i) {
            // Area bytes behind the new list: as they were up to the old first
            // page, zero in the gap opened there.
            ASSERT_EQ(after[i], i < firstPage ? c.file.bytes[i] : 0) << "area byte " << i;
        }
        // A replaced page is compared too: replacing changes only its entry, and the old bytes
        // stay in the file.
        expectPagesMoved(c.file, after, c.shift, c.what);
    }
}

// The field size is the length of the gap, and offset may lie at or beyond the end of the file.
struct GapCase {
    const char* what;
    uint32_t fileSize, offset, size;
};

// The sizes cover a tail that needs two moves, a gap longer than one chunk of 32768 bytes, and
// offsets with no tail behind them to move.
TEST(OpenGap, MovesTheTailUpAndZeroesTheGap) {
    const GapCase cases[] = {
        {"32768 + 100 bytes behind the offset", 50 + 32768 + 100, 50, 1000},
        {"gap larger than a chunk", 3000, 1000, 40000},
        {"gap at offset 0", 500, 0, 4100},
        {"offset at the end", 200, 200, 30},
        {"offset beyond the end", 100, 150, 20},
        {"empty file", 0, 0, 4100},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("gap.bin");
        Bytes before = pattern(c.fileSize, 9);
        writeFileBytes(path, before);
        EXPECT_EQ(onFile(path, [&](KernelFile file) { return dcxOpenGap(file, c.offset, c.size); }), FLT_SUCCESS);
        kernel.expectClean();
        Bytes after = readFileBytes(path);
        Bytes expected = before;
        if (c.offset < c.fileSize) {
            expected.insert(expected.begin() + c.offset, c.size, 0);
        } else {
            // With nothing to move, the file is only extended with zeros. For a file of 100 bytes
            // and a gap of 20 at 150 it ends at 170, and bytes 100 to 149 must be zero as well as
            // the gap.
            expected.resize(c.offset + c.size, 0);
        }
        EXPECT_EQ(after, expected);
    }
}

// The gap of 1000 is smaller than the chunk, so source and target overlap, and moving the front
// first would overwrite bytes not yet read. Growing the file before any move lets a failed
// extension leave the old contents whole.
TEST(OpenGap, LastChunkMovesFirstAndTheFileGrowsByOneByteFirst) {
    KernelCheck kernel;
    std::string path = scratchPath("gap.bin");
    const uint32_t size = 50 + 32768 + 100;
    writeFileBytes(path, pattern(size, 3));
    std::vector<KernelTraceEntry> trace(64);
    uint32_t n = 0;
    onFile(path, [&](KernelFile file) {
        kernelTestTrace(1);
        int32_t r = dcxOpenGap(file, 50, 1000);
        n = kernelTestTraceGet(trace.data(), 64);
        return r;
    });
    trace.resize(n);
    std::vector<std::pair<uint32_t, uint32_t>> moves;  // service, count or offset
    for (const KernelTraceEntry& t : trace) {
        if (t.service == KERNEL_SERVICE_READ || t.service == KERNEL_SERVICE_WRITE) moves.push_back({t.service, t.arg1});
        // Only seeks from the start are kept; the one that asks for the file's size and the
        // allocation calls are not part of the order tested.
        if (t.service == KERNEL_SERVICE_SEEK && t.arg2 == KERNEL_SEEK_START) moves.push_back({t.service, t.arg1});
    }
    // The file has 32918 bytes, so the first seek goes to 33917, the new last byte. The last 32768
    // bytes go from 150 to 1150, then the remaining 100 from 50 to 1050, and the zeros at 50 come
    // last, once their old contents have been copied.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {KERNEL_SERVICE_SEEK, size + 1000 - 1},
        {KERNEL_SERVICE_WRITE, 1},
        {KERNEL_SERVICE_SEEK, 150},
        {KERNEL_SERVICE_READ, 32768},
        {KERNEL_SERVICE_SEEK, 1150},
        {KERNEL_SERVICE_WRITE, 32768},
        {KERNEL_SERVICE_SEEK, 50},
        {KERNEL_SERVICE_READ, 100},
        {KERNEL_SERVICE_SEEK, 1050},
        {KERNEL_SERVICE_WRITE, 100},
        {KERNEL_SERVICE_SEEK, 50},
        {KERNEL_SERVICE_WRITE, 1000},
    };
    EXPECT_EQ(moves, expected);
    kernel.expectClean();
}

TEST(OpenGap, SizeZeroTouchesNothing) {
    KernelCheck kernel;
    std::string path = scratchPath("gap.bin");
    writeFileBytes(path, pattern(77, 4));
    uint32_t calls = 0;
    onFile(path, [&](KernelFile file) {
        // Counted inside the callback so that opening and closing the file do not add to the
        // difference.
        uint32_t before = kernel.counters().allCalls;
        EXPECT_EQ(dcxOpenGap(file, 10, 0), FLT_SUCCESS);
        calls = kernel.counters().allCalls - before;
        return 0;
    });
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(readFileBytes(path), pattern(77, 4));
}

// Faults in the update of a plain 40000-byte file, whose widening moves two
// chunks. Calls are counted from the update's start.
TEST(DirectoryUpdate, FailingServicesGiveTheirResults) {
    // The call number counts calls of that one service, so seek 6 and write 2 both belong to the
    // first chunk. A false fileUnchanged means the bytes are not compared, not that they must
    // differ.
    struct Case {
        const char* what;
        uint32_t service, call, kind;
        int32_t result;
        bool fileUnchanged;
    };
    // The rows follow the order of the update. The 40000 bytes move as chunks of 32768 and 7232,
    // with a seek before each read and write: seeks 5 to 8, reads 2 and 3, writes 2 and 3. Once
    // the one-byte extension has succeeded the file is already longer, so every later fault has
    // fileUnchanged false. A failed seek gives FLT_ERR_SEEK, except the one before the directory
    // write, which counts as a write error.
    const Case cases[] = {
        {"directory copy not allocated", KERNEL_SERVICE_ALLOCATE, 1, KERNEL_FAULT_FAIL, FLT_ERR_NO_MEMORY, true},
        {"directory read seek", KERNEL_SERVICE_SEEK, 1, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, true},
        {"directory read seek lands elsewhere", KERNEL_SERVICE_SEEK, 1, KERNEL_FAULT_ELSEWHERE, FLT_ERR_SEEK, true},
        {"file size for the page", KERNEL_SERVICE_SEEK, 2, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, true},
        {"gap buffer not allocated", KERNEL_SERVICE_ALLOCATE, 2, KERNEL_FAULT_FAIL, FLT_ERR_NO_MEMORY, true},
        {"file size for the gap", KERNEL_SERVICE_SEEK, 3, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, true},
        {"seek to the new last byte", KERNEL_SERVICE_SEEK, 4, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, true},
        {"one-byte extension", KERNEL_SERVICE_WRITE, 1, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, true},
        {"first chunk seek", KERNEL_SERVICE_SEEK, 5, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, false},
        {"first chunk read short", KERNEL_SERVICE_READ, 2, KERNEL_FAULT_SHORT, FLT_ERR_READ, false},
        {"first chunk target seek", KERNEL_SERVICE_SEEK, 6, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, false},
        {"first chunk target seek elsewhere", KERNEL_SERVICE_SEEK, 6, KERNEL_FAULT_ELSEWHERE, FLT_ERR_SEEK, false},
        {"first chunk write short", KERNEL_SERVICE_WRITE, 2, KERNEL_FAULT_SHORT, FLT_ERR_WRITE, false},
        {"second chunk read fails", KERNEL_SERVICE_READ, 3, KERNEL_FAULT_FAIL, FLT_ERR_READ, false},
        {"second chunk write short", KERNEL_SERVICE_WRITE, 3, KERNEL_FAULT_SHORT, FLT_ERR_WRITE, false},
        {"zero fill seek", KERNEL_SERVICE_SEEK, 9, KERNEL_FAULT_FAIL, FLT_ERR_SEEK, false},
        {"zero fill write short", KERNEL_SERVICE_WRITE, 4, KERNEL_FAULT_SHORT, FLT_ERR_WRITE, false},
        {"directory seek", KERNEL_SERVICE_SEEK, 10, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, false},
        {"directory seek lands elsewhere", KERNEL_SERVICE_SEEK, 10, KERNEL_FAULT_ELSEWHERE, FLT_ERR_WRITE, false},
        {"directory write short", KERNEL_SERVICE_WRITE, 5, KERNEL_FAULT_SHORT, FLT_ERR_WRITE, false},
    };
    const Fixture plain = plainFile(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("fault.dcx");
        writeFileBytes(path, plain.bytes);
        PageOptions options{};
        options.pageNumber = 1;
        int32_t result = onFile(path, [&](KernelFile file) {
            // The reset comes after the file is open and before the fault is set, so that call 1
            // is the update's own first call and the count of injected faults starts at zero.
            kernelTestReset();
            kernelTestFailCall(c.service, c.call, c.kind);
            uint32_t listed = 0;
            int32_t r = dcxUpdateDirectory(file, &options, 0, &listed);
            // A call number the update does not reach would inject nothing; this tells such a
            // stale row apart from a wrong result.
            EXPECT_EQ(kernel.counters().faultsInjected, 1u) << "the fault did not hit";
            return r;
        });
        EXPECT_EQ(result, c.result);
        kernel.expectClean();
        if (c.fileUnchanged) EXPECT_EQ(readFileBytes(path), plain.bytes);
    }
}

}  // namespace
