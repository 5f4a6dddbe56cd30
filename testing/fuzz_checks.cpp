/*
 * Runs one fuzz input against the filter's info, load, save or delete call and returns text naming
 * the broken expectations, empty when none were found. The front bytes of the input become
 * parameters and the remainder becomes the scratch file. The checks derive from those bytes what
 * the call may do, then compare its result, the kernel counters and the records or files it
 * touched. Save and delete decode the old pages first, because the filter then changes the same
 * file.
 */
#include "fuzz_checks.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "dcx/dcx.h"
#include "testing/save_host.h"

namespace {

enum : int32_t { NEVER_STOP = 255 };

// Parameters from the front of an input; bytes past its end read as 0.
struct InputReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t le16() {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order; bytes 34 12 must read as 0x1234.
        uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    Bytes rest() const { return at < size ? Bytes(data + at, data + size) : Bytes(); }
};

bool isOneOf(int32_t value, std::initializer_list<int32_t> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::string resultText(int32_t result) { return std::to_string(result) + " (" + fltResultName(result) + ")"; }

// Snapshot of the kernel counters at construction; later calls report the difference from it. Make
// the mark before the tested call, but after any set-up whose calls should not count.
struct KernelMark {
    KernelCounters start{};
    KernelMark() { kernelTestGetCounters(&start); }
    KernelCounters now() const {
        KernelCounters counters{};
        kernelTestGetCounters(&counters);
        return counters;
    }
    std::string leaks() const {
        KernelCounters n = now();
        std::string problems;
        if (n.filesOpen != start.filesOpen) problems += "a file was left open\n";
        if (n.blocksLive != start.blocksLive) problems += "a block was left allocated\n";
        return problems;
    }
    uint32_t calls(KernelService service) const { return now().calls[service] - start.calls[service]; }
};

std::vector<KernelTraceEntry> tracedEntries() {
    std::vector<KernelTraceEntry> entries(1u << 16);
    uint32_t n = kernelTestTraceGet(entries.data(), static_cast<uint32_t>(entries.size()));
    entries.resize(std::min<size_t>(n, entries.size()));
    kernelTestTrace(0);
    return entries;
}

// --- fltInfo ---

std::string checkInfo(InputReader& in, const std::string& path) {
    const int32_t page = static_cast<int16_t>(in.le16());
    writeFileBytes(path, in.rest());

    // Every byte the host put into the record stays unless it is one of the
    // twelve fields fltInfo writes.
    FileInfo info;
    // A non-zero fill makes stray writes of zero visible; `host` keeps the same pattern for the
    // comparisons below.
    memset(&info, 0xA5, sizeof info);
    const FileInfo host = info;
    // Taken before kernelOpen, so the handle counts as open until kernelClose; leaks() has to come
    // after the close.
    KernelMark mark;
    PageOptions options{};
    options.pageNumber = page;
    const PageOptions optionsBefore = options;
    InfoRequest request{};
    request.fileHandle = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    request.info = &info;
    request.pageOptions = &options;
    if (request.fileHandle == KERNEL_NO_FILE) return "the scratch file could not be opened\n";
    const int32_t result = filter().fltInfo(&request);
    kernelClose(request.fileHandle);

    std::string problems = mark.leaks();
    if (!isOneOf(result, {FLT_SUCCESS, FLT_ERR_FORMAT})) problems += "fltInfo returned " + resultText(result) + "\n";
    if (memcmp(&options, &optionsBefore, sizeof options) != 0) problems += "PageOptions changed\n";
    // Starts as the host's pattern. On a format error it takes over the four permitted fields, so
    // comparing the whole record exposes a write to anything else.
    FileInfo written = host;
    const size_t fieldsEnd = offsetof(FileInfo, yResolution) + sizeof info.yResolution;
    // Bytes between the fields are the host's.
    auto keep = [&](size_t from, size_t to) {
        if (memcmp(reinterpret_cast<uint8_t*>(&info) + from, reinterpret_cast<const uint8_t*>(&host) + from,
                   to - from) != 0) {
            problems += "FileInfo bytes " + std::to_string(from) + " to " + std::to_string(to) + " changed\n";
        }
    };
    keep(0, offsetof(FileInfo, format));
    keep(offsetof(FileInfo, reserved0), offsetof(FileInfo, width));
    keep(offsetof(FileInfo, reserved1), offsetof(FileInfo, imageSize));
    // The 22 bytes are the eleven 16-bit units of "Run Length" with its terminator; what follows
    // them up to viewPerspective has to stay.
    keep(offsetof(FileInfo, compression) + 22, offsetof(FileInfo, viewPerspective));
    keep(fieldsEnd, sizeof info);
    if (result == FLT_ERR_FORMAT) {
        // Untouched, or only the four fields before the depth check written.
        written.format = info.format;
        written.width = info.width;
        written.height = info.height;
        written.bitsPerPixel = info.bitsPerPixel;
        if (memcmp(&written, &info, sizeof info) != 0) problems += "a refused page wrote more than the depth fields\n";
        if (info.format != host.format && info.format != FORMAT_PCX) problems += "format written as other than 1\n";
    }
    if (result == FLT_SUCCESS) {
        static const uint16_t text[11] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
        if (info.format != FORMAT_PCX || info.viewPerspective != VIEW_TOP_DOWN || info.colorOrder != 0 ||
            memcmp(info.compression, text, sizeof text) != 0) {
            problems += "fixed fields of FileInfo wrong\n";
        }
        if (!isOneOf(info.bitsPerPixel, {1, 2, 4, 8, 24}))
            problems += "depth " + std::to_string(info.bitsPerPixel) + "\n";
        if (info.totalPages < 1 || info.totalPages > static_cast<int32_t>(DCX_MAX_PAGES) || info.pageNumber < 1 ||
            info.pageNumber > info.totalPages) {
            problems += "page " + std::to_string(info.pageNumber) + " of " + std::to_string(info.totalPages) + "\n";
        }
    }
    return problems;
}

// --- fltLoad ---

// What the stopping callback saw. The fuzz targets and the replay run one
// input at a time, so one record serves.
struct RowLog {
    int32_t stopRow = -1;
    int32_t stopResult = 0;
    int32_t delivered = 0;
    std::string problems;
} rowLog;

// Row callback for fltLoad. It checks order, flags and the two pass-through values, keeps the row
// through storeRow, and returns 1 except at the stop row, where stopResult goes back. In a bitmap
// of height 1, row 0 must carry ROW_FIRST and ROW_LAST together.
int32_t FLT_API logRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags, int32_t rowIndex,
                       uint32_t rowCount, uint32_t callbackParam) {
    uint32_t expected =
        ROW_ALWAYS | (rowIndex == 0 ? ROW_FIRST : 0u) | (rowIndex == bitmap->height - 1 ? ROW_LAST : 0u);
    if (rowIndex != rowLog.delivered || flags != expected || rowCount != 1 || userData != 0x5EED ||
        callbackParam != 0xCA11) {
        rowLog.problems += "row " + std::to_string(rowLog.delivered) + ": index " + std::to_string(rowIndex) +
                           ", flags " + std::to_string(flags) + "\n";
    }
    ++rowLog.delivered;
    storeRow(userData, bitmap, rowData, flags, rowIndex, rowCount, callbackParam);
    return rowIndex == rowLog.stopRow ? rowLog.stopResult : 1;
}

// Parameters come in a fixed order: page (2 bytes), depth index (1), read buffer size (2), stop
// row (1), colour order (1); the file starts at offset 7. Stored inputs change meaning if that
// order changes.
std::string checkLoad(InputReader& in, const std::string& path) {
    static const int32_t depths[] = {1, 2, 4, 8, 16, 24, 32, 3, 0, -8};
    const int32_t page = static_cast<int16_t>(in.le16());
    const int32_t depth = depths[in.byte() % (sizeof depths / sizeof depths[0])];
    const uint32_t readBufferSize = in.le16();
    const uint8_t stop = in.byte();
    const uint32_t colorOrder = in.byte();
    writeFileBytes(path, in.rest());

    FileInfo info{};
    // This 8 by 8 bitmap at 8 bits serves when the page cannot be described or is over the limits,
    // so fltLoad still runs on such input.
    int32_t width = 8, height = 8, storageDepth = 8;
    if (describePage(path, page, &info) == FLT_SUCCESS && HOSTILE_PAGE_LIMITS.admits(info)) {
        width = info.width;
        height = info.height;
        storageDepth = info.bitsPerPixel;
    }
    Bitmap bitmap(kernelCreateBitmap(width, height, storageDepth));
    if (bitmap == nullptr) return "no bitmap\n";
    // The pixels were allocated for storageDepth; only the handle changes, so fltLoad sees the
    // fuzzed depth there.
    bitmap->handle.bitsPerPixel = depth;
    bitmap->handle.colorOrder = colorOrder;
    rowLog = RowLog();
    rowLog.stopRow = stop == NEVER_STOP ? -1 : stop;
    // Even stop rows return 0 and odd ones 7. Byte 6 stops at row 6 with 0 after seven rows; byte
    // 5 stops at row 5 with 7 after six.
    rowLog.stopResult = stop % 2 == 0 ? 0 : 7;

    KernelMark mark;
    PageOptions options{};
    options.pageNumber = page;
    LoadRequest request = loadRequest(path, bitmap.get(), &options, readBufferSize, logRow, 0x5EED, 0xCA11);
    const int32_t result = filter().fltLoad(&request);

    std::string problems = mark.leaks() + rowLog.problems;
    const bool depthAccepted = isOneOf(depth, {1, 2, 4, 8, 16, 24, 32});
    // A stop row at or past the height is never reached: with 8 rows, stop byte 20 behaves like no
    // stop.
    const bool stopped = rowLog.stopRow >= 0 && rowLog.stopRow < height;
    if (!depthAccepted) {
        if (result != FLT_ERR_BITS_PER_PIXEL) problems += "depth " + std::to_string(depth) + " accepted\n";
    } else if (!isOneOf(result, {FLT_SUCCESS, FLT_ERR_FORMAT, FLT_ERR_SEEK}) &&
               !(stopped && result == rowLog.stopResult)) {
        problems += "fltLoad returned " + resultText(result) + "\n";
    }
    const uint32_t released = mark.calls(KERNEL_SERVICE_RELEASE_BITMAP);
    // FLT_ERR_SEEK must go with exactly one release-bitmap call, any other result with none.
    if (released != (result == FLT_ERR_SEEK ? 1u : 0u)) {
        problems += "release-bitmap called " + std::to_string(released) + " times for " + resultText(result) + "\n";
    }
    // Failures other than a stop must come before the first row, so no rows are due for them. A
    // stop still delivers the row that asked for it, hence the + 1.
    int32_t rows = 0;
    if (result == FLT_SUCCESS) rows = height;
    if (stopped && result == rowLog.stopResult) rows = rowLog.stopRow + 1;
    if (rowLog.delivered != rows) {
        problems += std::to_string(rowLog.delivered) + " rows delivered, " + std::to_string(rows) + " due\n";
    }
    if (options.pageNumber != page) problems += "PageOptions changed\n";
    if (result == FLT_SUCCESS) {
        if (bitmap->handle.colorOrder != (colorOrder <= 1 ? colorOrder : 0u)) problems += "colour order\n";
        if (!isOneOf(bitmap->handle.colorCount, {0, 2, 4, 16, 256})) problems += "colour count\n";
    }
    return problems;
}

// --- fltDeletePage ---

std::string checkDelete(InputReader& in, const std::string& path) {
    const int32_t page = static_cast<int8_t>(in.byte());
    const Bytes file = in.rest();
    const std::vector<LoadedPage> before = decodeSettledPages(file, path, path + ".junk");
    const std::vector<uint32_t> listed = listedPages(file);
    const bool isDcx = file.size() >= 4 && le32At(file, 0) == DCX_MAGIC;

    KernelMark mark;
    DeleteRequest request{path.c_str(), page};
    const int32_t result = filter().fltDeletePage(&request);
    std::string problems = mark.leaks();
    const Bytes after = readFileBytes(path);

    if (!isOneOf(result, {FLT_SUCCESS, FLT_ERR_SINGLE_PAGE, FLT_ERR_PAGE_RANGE, FLT_ERR_WRITE})) {
        return problems + "fltDeletePage returned " + resultText(result) + "\n";
    }
    // A plain file lists one page at 0 but has no directory, so it counts as 0 here and falls
    // under the single-page refusal.
    const uint32_t count = static_cast<uint32_t>(isDcx ? listed.size() : 0);
    const uint32_t gone = page == -1 ? count : static_cast<uint32_t>(page);
    const uint32_t written = 4 * count + 4;
    // The entries that stay must lie inside the file, behind the rewritten bytes.
    bool keptInFile = true;
    for (uint32_t i = 0; i < count; ++i) {
        // The deleted entry may point anywhere. The others must not point into the bytes about to
        // be rewritten, nor to the file's end or beyond.
        if (i + 1 != gone && (listed[i] < written || listed[i] >= file.size())) keptInFile = false;
    }
    // True when the result is the one due, success included. The order of the tests decides which
    // error wins: too few pages, then a full directory or a page out of range, then a misplaced
    // kept offset. Page 5 of 3 is a range error even if an offset is misplaced too.
    const bool refused = !isDcx || count < 2 ? result == FLT_ERR_SINGLE_PAGE
                         : count == DCX_MAX_PAGES || (page != -1 && (page < 1 || static_cast<uint32_t>(page) > count))
                             ? result == FLT_ERR_PAGE_RANGE
                         : !keptInFile ? result == FLT_ERR_WRITE
                                       : result == FLT_SUCCESS;
    if (!refused)
        problems += "result " + resultText(result) + " for page " + std::to_string(page) + " of " +
                    std::to_string(count) + "\n";
    if (result != FLT_SUCCESS) {
        if (after != file) problems += "a refused deletion changed the file\n";
        return problems;
    }
    // Only the entries after the deleted one move down, with the terminator.
    // A file that ends inside its list is read as if zeros followed, and
    // written back so.
    Bytes expected = file;
    if (expected.size() < written) expected.resize(written, 0);
    // Page k has its entry at byte 4 * k, so the slots from the deleted one on take the four bytes
    // after them. Deleting page 2 of 3 moves bytes 12 to 15 down to 8, and 16 to 19, the
    // terminator, down to 12.
    for (uint32_t k = gone; k <= count; ++k) {
        for (uint32_t b = 0; b < 4; ++b) {
            expected[4 * k + b] = 4 * k + 4 + b < file.size() ? file[4 * k + 4 + b] : 0;
        }
    }
    if (after != expected)
        problems += "the file differs from the directory with page " + std::to_string(gone) + " taken out\n";
    // Maps an old page to its new number, with 0 for the deleted one: without page 2 of 3, the old
    // pages become 1, 0 and 2.
    problems += comparePages(before, path, [&](int32_t i) {
        uint32_t number = static_cast<uint32_t>(i) + 1;
        if (number == gone) return 0;
        return static_cast<int32_t>(number < gone ? number : number - 1);
    });
    return problems;
}

// --- fltSave ---

uint32_t nextRandom(uint32_t& state) {
    // Linear congruential step; unsigned arithmetic wraps at 32 bits. The upper half is returned
    // because the low bits of such a generator repeat quickly. The same seed byte gives the same
    // pixels on a replay.
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

// Whether the update's new list would keep an offset outside the file it
// leaves: a kept entry at or past the old end stays there once the widening
// moves it and the end alike. options as the save left them.
bool keepsOffsetOutside(const Bytes& file, const std::vector<uint32_t>& listed, const PageOptions& options) {
    const bool replace = (options.flags & PAGE_REPLACE) != 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!(replace && static_cast<int32_t>(i) + 1 == options.pageNumber) && listed[i] >= file.size()) return true;
    }
    return false;
}

// The list the update makes, in 64 bits so that nothing wraps: the old
// entries and the new page at the old end, all moved by the widening when the
// new list does not fit in front of the first page. options as the save left
// them.
std::vector<uint64_t> expectedList(const Bytes& file, const std::vector<uint32_t>& listed, bool isDcx,
                                   const PageOptions& options) {
    const uint32_t count = static_cast<uint32_t>(listed.size());
    // Bytes available to the directory before the first page. An empty DCX list has just the magic
    // and terminator, 8 bytes; a plain file has none, which forces the widening.
    uint32_t room = isDcx ? (count == 0 ? 8 : DCX_DIRECTORY_SIZE) : 0;
    for (uint32_t entry : listed) room = std::min(room, entry);
    const bool replace = (options.flags & PAGE_REPLACE) != 0;
    const bool insert = !replace && (options.flags & PAGE_INSERT) != 0;
    // The list needs the magic, its entries and a terminator: 4 * count + 8 after a replacement, 4
    // more after an addition. With three pages and the first at 20, replacing needs 20 and moves
    // nothing; adding needs 24, so everything moves by DCX_DIRECTORY_SIZE - 20 and the first page
    // lands at DCX_DIRECTORY_SIZE.
    const uint64_t gap = 4 * count + (replace ? 8 : 12) > room ? DCX_DIRECTORY_SIZE - room : 0;
    std::vector<uint64_t> list;
    for (uint32_t entry : listed) list.push_back(entry + gap);
    const uint64_t page = file.size() + gap;
    const size_t at = static_cast<size_t>(options.pageNumber - 1);
    if (replace) {
        list[at] = page;
    } else {
        list.insert(insert ? list.begin() + static_cast<ptrdiff_t>(at) : list.end(), page);
    }
    return list;
}

std::string checkSave(InputReader& in, const std::string& path) {
    static const int32_t depths[] = {1, 4, 8, 24};
    // Bits of mode: 1 append, 2 replace, 4 insert, the next two the depth index, 0x20 bottom-up,
    // 0x40 white before black. 0x2D is append with insert, depth index 1 (4 bits), bottom-up.
    const uint8_t mode = in.byte();
    const int32_t page = static_cast<int8_t>(in.byte());
    const int32_t width = 1 + in.byte() % 64;
    const int32_t height = in.byte() % 33;
    uint32_t seed = in.byte();
    const Bytes file = in.rest();
    const uint32_t saveFlags = (mode & 1) ? SAVE_APPEND : 0;
    const uint32_t pageFlags = ((mode & 2) ? PAGE_REPLACE : 0) | ((mode & 4) ? PAGE_INSERT : 0);
    const int32_t depth = depths[(mode >> 3) & 3];
    const bool bottomUp = (mode & 0x20) != 0;
    const bool whiteThenBlack = (mode & 0x40) != 0;

    Bitmap source(kernelCreateBitmap(width, height, depth));
    if (source == nullptr) return "no source bitmap\n";
    for (int64_t i = 0; i < int64_t{source->handle.bytesPerLine} * height; ++i) {
        source->pixels[i] = static_cast<uint8_t>(nextRandom(seed));
    }
    for (PaletteEntry& entry : source->palette) {
        uint32_t v = nextRandom(seed);
        entry = PaletteEntry{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 5), static_cast<uint8_t>(v >> 10), 0};
    }
    if (whiteThenBlack) {
        source->palette[0] = PaletteEntry{255, 255, 255, 0};
        source->palette[1] = PaletteEntry{0, 0, 0, 0};
    }
    if (bottomUp) source->handle.viewPerspective = VIEW_BOTTOM_UP;

    // Leaves `file` at `path` for the save, and runs before the mark and the trace so that its own
    // opens show up in neither.
    const std::vector<LoadedPage> before = decodeSettledPages(file, path, path + ".junk");
    const std::vector<uint32_t> listed = listedPages(file);
    const bool isDcx = file.size() >= 4 && le32At(file, 0) == DCX_MAGIC;
    const uint32_t count = static_cast<uint32_t>(listed.size());

    resetSaveHost();
    KernelMark mark;
    kernelTestTrace(1);
    const SaveOutcome outcome = recordedSave(path, source.get(), depth, page, pageFlags, saveFlags);
    const std::vector<KernelTraceEntry> trace = tracedEntries();
    std::string problems = mark.leaks();

    const SaveHost& host = saveHost();
    if (host.count(CALL_BEGIN) != 1 || host.count(CALL_END) != 1 || host.calls.back().kind != CALL_END ||
        !host.calls.back().sameAddresses || host.calls.back().filesOpen != mark.start.filesOpen) {
        problems += "SaveEndFn did not run once, last, with the file closed and the addresses SaveBeginFn got\n";
    }
    const int32_t result = outcome.result;
    if (!isOneOf(result, {FLT_SUCCESS, FLT_ERR_WRITE}))
        return problems + "fltSave returned " + resultText(result) + "\n";
    // This value remains when the trace holds no open with write permission; of several such opens
    // the last one decides.
    uint32_t openMode = 0xFFFFFFFFu;
    for (const KernelTraceEntry& e : trace) {
        if (e.service == KERNEL_SERVICE_OPEN && e.arg2 == KERNEL_PERMISSION_WRITE) openMode = e.arg1;
    }
    const Bytes after = readFileBytes(path);
    if (result != FLT_SUCCESS) {
        // The refusals without a failing kernel, of a file opened for update:
        // a full directory, or a list that would keep an offset outside the file.
        const bool full = isDcx && count == DCX_MAX_PAGES && (outcome.options.flags & PAGE_REPLACE) == 0;
        // Replacing needs no new slot, so a full directory excuses just an addition. A refusal
        // without an open for update is reported as well.
        if (openMode != KERNEL_MODE_READ_WRITE || !(full || keepsOffsetOutside(file, listed, outcome.options))) {
            problems += "FLT_ERR_WRITE without a full directory or an offset outside the file\n";
        }
        if (after != file) problems += "a refused save changed the file\n";
        return problems;
    }

    // Where the new page went: on the directory path (mode 2) the old pages
    // keep their numbers around it; a created or rewritten file holds it alone.
    int32_t newPage = 1;
    if (openMode == KERNEL_MODE_READ_WRITE) {
        const bool replace = (outcome.options.flags & PAGE_REPLACE) != 0;
        const bool insert = !replace && (outcome.options.flags & PAGE_INSERT) != 0;
        const int32_t at = outcome.options.pageNumber;
        const uint32_t oldCount = isDcx ? count : (file.empty() ? 0 : 1);
        const std::vector<uint32_t> now = listedPages(after);
        if (now.size() != oldCount + (replace ? 0 : 1)) {
            problems += "the directory lists " + std::to_string(now.size()) + " pages after adding to " +
                        std::to_string(oldCount) + "\n";
        }
        // Compared in 64 bits: an offset that wrapped on its way into the file differs from the
        // expected sum instead of matching it.
        if (std::vector<uint64_t>(now.begin(), now.end()) != expectedList(file, listed, isDcx, outcome.options)) {
            problems += "the directory lists other offsets than the old ones and the new page, moved alike\n";
        }
        newPage = replace || insert ? at : static_cast<int32_t>(now.size());
        // Inserting at 2 turns old pages 1, 2, 3 into 1, 3, 4; replacing 2 gives 1, 0, 3, with 0
        // for the page that is gone; appending changes no number.
        problems += comparePages(before, path, [&](int32_t i) {
            int32_t number = i + 1;
            if (replace && number == at) return 0;
            return insert && number >= at ? number + 1 : number;
        });
    } else if (openMode != KERNEL_MODE_CREATE_READ_WRITE) {
        problems += "the page was saved without the file being opened for writing\n";
    }

    // The new page loads to the rows that were saved.
    const LoadedPage saved = loadedPage(path, newPage, 4096, &HOSTILE_PAGE_LIMITS);
    if (saved.infoResult != FLT_SUCCESS || saved.loadResult != FLT_SUCCESS || saved.info.width != width ||
        saved.info.height != height || saved.info.bitsPerPixel != depth) {
        return problems + "the saved page " + std::to_string(newPage) + " does not load as saved: info " +
               std::to_string(saved.infoResult) + ", load " + std::to_string(saved.loadResult) + "\n";
    }
    const int32_t stride = source->handle.bytesPerLine;
    // With white at index 0 and black at 1, a 1-bit page is expected back with its bits flipped.
    const bool inverted = depth == 1 && whiteThenBlack;
    // Bytes of a row that hold pixels; the padding is left out. Width 5 at 4 bits gives (20 + 7) /
    // 8 = 3, so the unused half of the last byte must match too.
    const int32_t compared = depth == 24 ? 3 * width : static_cast<int32_t>((int64_t{width} * depth + 7) / 8);
    for (int32_t y = 0; y < height; ++y) {
        // A bottom-up source holds image row y at height - 1 - y: with 10 rows, loaded row 0 is
        // compared with source row 9.
        const uint8_t* want = source->pixels + int64_t{bottomUp ? height - 1 - y : y} * stride;
        const uint8_t* got = saved.row(y);
        for (int32_t x = 0; x < compared; ++x) {
            if (got[x] != static_cast<uint8_t>(inverted ? ~want[x] : want[x])) {
                return problems + "row " + std::to_string(y) + " byte " + std::to_string(x) +
                       " of the saved page differs\n";
            }
        }
    }
    return problems;
}

}  // namespace

// The names have to follow the order of the FuzzTarget values. FUZZ_TARGET_COUNT is no valid
// argument, as it would index past the array.
const char* fuzzTargetName(FuzzTarget target) {
    static const char* const names[FUZZ_TARGET_COUNT] = {"info", "load", "save", "delete"};
    return names[target];
}

// Input of any length works, zero included, because missing parameters read as 0. The file at
// `path` is overwritten, and save and delete also write one at `path` with ".junk" added.
std::string runFuzzInput(FuzzTarget target, const uint8_t* data, size_t size, const std::string& path) {
    InputReader in{data, size};
    switch (target) {
        case FUZZ_INFO: return checkInfo(in, path);
        case FUZZ_LOAD: return checkLoad(in, path);
        case FUZZ_SAVE: return checkSave(in, path);
        case FUZZ_DELETE: return checkDelete(in, path);
        case FUZZ_TARGET_COUNT: break;
    }
    return "no such target\n";
}

// The error_code overload makes a folder that cannot be opened give an empty list instead of an
// exception. Sorting fixes the replay order, since directory order is unspecified.
std::vector<std::string> regressionInputs(const std::string& target) {
    std::vector<std::string> inputs;
    const std::filesystem::path folder = std::filesystem::path(PCX_SOURCE_DIR) / "fuzz" / "regressions" / target;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        inputs.push_back(entry.path().string());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// Decodes the listed pages from `file` and again with junk after its end, and keeps a bitmap only
// if both give the same rows. A page that reads past the end could change once a save puts data
// there, so its rows prove nothing. `file` is left at `path`, which checkSave and checkDelete rely
// on.
std::vector<LoadedPage> decodeSettledPages(const Bytes& file, const std::string& path, const std::string& junkPath) {
    const size_t count = listedPages(file).size();
    Bytes junk = file;
    // Literal 1 bytes: whatever a decode takes from past the end shows in its rows.
    junk.insert(junk.end(), 4096, 0x01);
    writeFileBytes(junkPath, junk);
    writeFileBytes(path, file);
    std::vector<LoadedPage> pages;
    for (size_t i = 0; i < count; ++i) {
        LoadedPage page = loadedPage(path, static_cast<int32_t>(i + 1), 4096, &HOSTILE_PAGE_LIMITS);
        if (page.loadResult != FLT_SUCCESS ||
            !page.sameRows(loadedPage(junkPath, static_cast<int32_t>(i + 1), 4096, &HOSTILE_PAGE_LIMITS))) {
            // Only the bitmap is dropped; the page keeps its place, so index i still means page i
            // + 1.
            page.bitmap.reset();
        }
        pages.push_back(std::move(page));
    }
    return pages;
}
