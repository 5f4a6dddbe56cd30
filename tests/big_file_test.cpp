// Pages anywhere below 4 GiB: sparse files made here, with pages written at
// offsets of 2 GiB and above, read and load with their trailing palettes;
// appends that land there read back, and a save that could pass the last
// position a seek reports is refused with the file as it was. Files are
// compared by their sizes and the byte ranges written, and removed after each
// test.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "dcx/dcx.h"
#include "interface/flt_result.h"
#include "testing/save_host.h"

namespace {

const uint32_t LIMIT = KERNEL_FILE_LIMIT;
const int32_t WIDTH = 16, HEIGHT = 4;
// The saver's bound on an 8-bit page of WIDTH x HEIGHT: the header, every
// line coded at two bytes per byte, the trailing block.
const uint32_t PAGE_BOUND = 128 + HEIGHT * 2 * WIDTH + 769;

// An 8-bit page of WIDTH x HEIGHT: its header and coded rows, and its
// trailing block, kept apart so that a gap can stand between them.
struct EightBitPage {
    Bytes raw;      // the rows as they load
    Bytes triples;  // the trailing palette's colours
    Bytes rows;     // header and coded rows
    Bytes trailer;  // the trailing block

    explicit EightBitPage(uint32_t seed) {
        for (int32_t i = 0; i < WIDTH * HEIGHT; ++i) raw.push_back(static_cast<uint8_t>(i * 11 + seed * 37));
        for (int i = 0; i < 768; ++i) triples.push_back(static_cast<uint8_t>(i * 5 + seed));
        PcxFields fields;
        fields.xMax = WIDTH - 1;
        fields.yMax = HEIGHT - 1;
        fields.planeBytesPerLine = WIDTH;
        rows = joinBytes({pcxHeaderBytes(fields), rleCode(raw)});
        trailer = trailingPaletteBytes(triples);
    }
};

// Writes the parts at their offsets, through the C++ library rather than the
// kernel under test; the file grows sparse between them. Returns false when
// a part cannot be placed.
bool writeParts(const std::string& path, const std::vector<std::pair<uint32_t, Bytes>>& parts) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& part : parts) {
        out.seekp(static_cast<std::streamoff>(part.first));
        out.write(reinterpret_cast<const char*>(part.second.data()), static_cast<std::streamsize>(part.second.size()));
    }
    out.close();
    return out.good();
}

uint64_t fileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? UINT64_MAX : size;
}

Bytes bytesAt(const std::string& path, uint64_t offset, uint32_t count) {
    Bytes bytes(count);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), count);
    return in.gcount() == static_cast<std::streamsize>(count) ? bytes : Bytes();
}

// Bytes the file system holds for the file, where it tells.
uint64_t allocatedBytes(const std::string& path) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return UINT64_MAX;
    FILE_STANDARD_INFO info{};
    const bool known = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0;
    CloseHandle(file);
    return known ? static_cast<uint64_t>(info.AllocationSize.QuadPart) : UINT64_MAX;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_blocks) * 512 : UINT64_MAX;
#endif
}

// A big file of the test's own, removed when the test ends. whyNot() says
// why, when the scratch folder cannot hold a sparse file as large as the
// largest a seek reaches.
class BigFile {
public:
    explicit BigFile(const std::string& name) : path(scratchPath(name)) {}
    ~BigFile() { removeFile(path); }

    std::string whyNot() const {
        if (!writeParts(path, {{LIMIT - 1, {0x5A}}}) || fileSize(path) != LIMIT) {
            return "the scratch folder takes no file of " + std::to_string(LIMIT) + " bytes";
        }
        const uint64_t held = allocatedBytes(path);
        removeFile(path);
        if (held > (16u << 20)) {
            return "the scratch folder keeps no sparse files (" + std::to_string(held) + " bytes held)";
        }
        return "";
    }

    const std::string path;
};

#define SKIP_WITHOUT_SPARSE_FILES(file)          \
    do {                                         \
        const std::string why = (file).whyNot(); \
        if (!why.empty()) GTEST_SKIP() << why;   \
    } while (0)

PaletteEntry entryOf(const Bytes& triples, int i) {
    return PaletteEntry{triples[3 * i + 2], triples[3 * i + 1], triples[3 * i], 0};
}

// Page `page` of path describes itself as the fixture and loads to its rows
// and trailing palette.
void expectLoads(const std::string& path, int32_t page, int32_t pages, const EightBitPage& expected) {
    SCOPED_TRACE("page " + std::to_string(page));
    LoadedPage loaded = loadedPage(path, page);
    ASSERT_EQ(loaded.infoResult, FLT_SUCCESS);
    EXPECT_EQ(loaded.info.width, WIDTH);
    EXPECT_EQ(loaded.info.height, HEIGHT);
    EXPECT_EQ(loaded.info.bitsPerPixel, 8);
    EXPECT_EQ(loaded.info.pageNumber, page);
    EXPECT_EQ(loaded.info.totalPages, pages);
    ASSERT_EQ(loaded.loadResult, FLT_SUCCESS);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        const auto want = expected.raw.begin() + y * WIDTH;
        EXPECT_EQ(Bytes(loaded.row(y), loaded.row(y) + WIDTH), Bytes(want, want + WIDTH)) << "row " << y;
    }
    ASSERT_EQ(loaded.bitmap->paletteCount, 256u);
    for (int i = 0; i < 256; ++i) {
        const PaletteEntry want = entryOf(expected.triples, i);
        ASSERT_EQ(memcmp(&loaded.bitmap->palette[i], &want, sizeof want), 0) << "palette entry " << i;
    }
}

const std::vector<uint32_t> HIGH_OFFSETS = {0x7FFFF000u, 0x80001000u, 0xFFF00000u};

// A DCX file of three 8-bit pages at HIGH_OFFSETS. Each page's trailing block
// ends where the next page starts; the last page is written whole and ends
// the file.
bool writeHighPages(const std::string& path, const std::vector<EightBitPage>& pages) {
    std::vector<std::pair<uint32_t, Bytes>> parts = {{0, dcxDirectoryBytes(HIGH_OFFSETS, DCX_DIRECTORY_SIZE)}};
    for (size_t i = 0; i < 3; ++i) {
        parts.push_back({HIGH_OFFSETS[i], pages[i].rows});
        const auto whole = static_cast<uint32_t>(pages[i].rows.size() + pages[i].trailer.size());
        const uint32_t end = i + 1 < 3 ? HIGH_OFFSETS[i + 1] : HIGH_OFFSETS[i] + whole;
        parts.push_back({end - 769, pages[i].trailer});
    }
    return writeParts(path, parts);
}

// The file of writeHighPages, made afresh for each test.
class PagesPast2GiB : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SPARSE_FILES(big);
        ASSERT_TRUE(writeHighPages(big.path, pages));
    }

    BigFile big{"pages.dcx"};
    const std::vector<EightBitPage> pages = {EightBitPage(1), EightBitPage(2), EightBitPage(3)};
};

TEST_F(PagesPast2GiB, ReadAndLoadWithTheirPalettes) {
    KernelCheck kernel;
    for (int32_t page = 1; page <= 3; ++page) expectLoads(big.path, page, 3, pages[page - 1]);
    kernel.expectClean();
}

TEST_F(PagesPast2GiB, DeletionKeepsThemWhereTheyAre) {
    KernelCheck kernel;
    const uint64_t size = fileSize(big.path);
    DeleteRequest request{big.path.c_str(), 1};
    EXPECT_EQ(filter().fltDeletePage(&request), FLT_SUCCESS);
    const Bytes list = le32Bytes({DCX_MAGIC, HIGH_OFFSETS[1], HIGH_OFFSETS[2], 0});
    EXPECT_EQ(bytesAt(big.path, 0, 16), list);
    EXPECT_EQ(fileSize(big.path), size);
    expectLoads(big.path, 1, 2, pages[1]);
    expectLoads(big.path, 2, 2, pages[2]);
    kernel.expectClean();
}

TEST(BigFiles, PlainPageWithItsPaletteAtTheEndOfAGapPast2GiB) {
    for (uint32_t end : {0x80000400u, LIMIT}) {
        SCOPED_TRACE("file of " + std::to_string(end) + " bytes");
        BigFile big("gap.pcx");
        SKIP_WITHOUT_SPARSE_FILES(big);
        KernelCheck kernel;
        const EightBitPage page(4);
        ASSERT_TRUE(writeParts(big.path, {{0, page.rows}, {end - 769, page.trailer}}));
        ASSERT_EQ(fileSize(big.path), end);
        expectLoads(big.path, 1, 1, page);
        kernel.expectClean();
    }
}

// A page of WIDTH x HEIGHT at 8 bits as the saver writes it, from a file of
// its own.
Bytes savedAlone(KernelBitmap* bitmap) {
    const std::string path = scratchPath("alone.pcx");
    EXPECT_EQ(recordedSave(path, bitmap, 8).result, FLT_SUCCESS);
    return readFileBytes(path);
}

TEST(BigFiles, AppendsThatLandPast2GiBReadBack) {
    const EightBitPage first(5);
    const LoadedPage source = patternSource(WIDTH, HEIGHT, 8, 6);
    const Bytes alone = savedAlone(source.bitmap.get());
    EightBitPage appended(0);
    appended.raw.assign(source.bitmap->pixels, source.bitmap->pixels + WIDTH * HEIGHT);
    appended.triples.clear();
    for (const PaletteEntry& e : source.bitmap->palette) {
        appended.triples.insert(appended.triples.end(), {e.red, e.green, e.blue});
    }
    // Across 2 GiB, just past it, and where the bound ends at the limit.
    for (uint32_t end : {0x7FFFFF80u, 0x80000010u, LIMIT - PAGE_BOUND}) {
        SCOPED_TRACE("file of " + std::to_string(end) + " bytes");
        BigFile big("append.dcx");
        SKIP_WITHOUT_SPARSE_FILES(big);
        KernelCheck kernel;
        ASSERT_TRUE(writeParts(
            big.path,
            {{0, dcxDirectoryBytes({4100}, DCX_DIRECTORY_SIZE)}, {4100, first.rows}, {end - 769, first.trailer}}));
        EXPECT_EQ(recordedSave(big.path, source.bitmap.get(), 8, 1, 0, SAVE_APPEND).result, FLT_SUCCESS);
        EXPECT_EQ(bytesAt(big.path, 0, 16), le32Bytes({DCX_MAGIC, 4100, end, 0}));
        EXPECT_EQ(fileSize(big.path), uint64_t{end} + alone.size());
        EXPECT_EQ(bytesAt(big.path, end, static_cast<uint32_t>(alone.size())), alone) << "the page as written alone";
        expectLoads(big.path, 1, 2, first);
        expectLoads(big.path, 2, 2, appended);
        kernel.expectClean();
    }
}

// What a save that is refused must leave: no write made, the size, the
// directory area and the last bytes as they were.
struct Unchanged {
    const std::string& path;
    uint64_t size;
    Bytes head, tail;
    explicit Unchanged(const std::string& p)
        : path(p), size(fileSize(p)), head(bytesAt(p, 0, DCX_DIRECTORY_SIZE)), tail(bytesAt(p, size - 769, 769)) {}
    void expect() const {
        EXPECT_EQ(fileSize(path), size);
        EXPECT_EQ(bytesAt(path, 0, DCX_DIRECTORY_SIZE), head);
        EXPECT_EQ(bytesAt(path, size - 769, 769), tail);
    }
};

uint32_t writesTraced() {
    std::vector<KernelTraceEntry> trace(1u << 16);
    trace.resize(kernelTestTraceGet(trace.data(), static_cast<uint32_t>(trace.size())));
    kernelTestTrace(0);
    uint32_t writes = 0;
    for (const KernelTraceEntry& e : trace) writes += e.service == KERNEL_SERVICE_WRITE;
    return writes;
}

// One byte past what AppendsThatLandPast2GiBReadBack saves at the limit.
TEST(BigFiles, AnAppendThatCouldPassTheLimitIsRefusedWithTheFileUnchanged) {
    const EightBitPage first(7);
    const LoadedPage source = patternSource(WIDTH, HEIGHT, 8, 8);
    struct Case {
        const char* what;
        bool plain;    // a plain page, which the update would widen into a DCX file first
        uint32_t end;  // the file's size
    };
    const Case cases[] = {
        {"the bound ends one past the limit", false, LIMIT - PAGE_BOUND + 1},
        {"the widened file's bound ends one past the limit", true, LIMIT - PAGE_BOUND - 4099},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BigFile big("limit.dcx");
        SKIP_WITHOUT_SPARSE_FILES(big);
        KernelCheck kernel;
        const uint32_t firstPage = c.plain ? 0 : 4100;
        std::vector<std::pair<uint32_t, Bytes>> parts = {{firstPage, first.rows}, {c.end - 769, first.trailer}};
        if (!c.plain) parts.insert(parts.begin(), {0, dcxDirectoryBytes({4100}, DCX_DIRECTORY_SIZE)});
        ASSERT_TRUE(writeParts(big.path, parts));
        const Unchanged before(big.path);
        kernelTestTrace(1);
        EXPECT_EQ(recordedSave(big.path, source.bitmap.get(), 8, 1, 0, SAVE_APPEND).result, FLT_ERR_WRITE);
        EXPECT_EQ(writesTraced(), 0u) << "a refused save wrote";
        EXPECT_EQ(saveHost().count(CALL_END), 1u);
        kernel.expectClean();
        before.expect();
    }
}

// A 16-byte directory whose second entry the widening would carry past 4 GiB,
// where in 32 bits it wraps into the area.
TEST(BigFiles, AnOffsetThatTheWideningWouldWrapIsNotWritten) {
    KernelCheck kernel;
    const EightBitPage page(9);
    const Bytes file = joinBytes({le32Bytes({DCX_MAGIC, 16, 0xFFFFFF00u, 0}), page.rows, page.trailer});
    const std::string path = scratchPath("wrap.dcx");
    writeFileBytes(path, file);
    expectLoads(path, 1, 2, page);
    const LoadedPage source = patternSource(WIDTH, HEIGHT, 8, 10);
    EXPECT_EQ(recordedSave(path, source.bitmap.get(), 8, 1, 0, SAVE_APPEND).result, FLT_ERR_WRITE);
    EXPECT_EQ(readFileBytes(path), file);
    kernel.expectClean();
}

}  // namespace
