#include "layout.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "coded_count.h"
#include "dcx/dcx_format.h"
#include "host/io/file_io.h"
#include "interface/bytes.h"
#include "interface/flt_result.h"
#include "kernel/kernel_memory.h"
#include "pcx/pcx_format.h"

namespace pcxhost {

namespace {

// Coded bytes are counted through a buffer of this size, whatever the page's.
constexpr size_t SCAN_BUFFER_SIZE = 64 * 1024;

std::string tooLargeText() {
    return std::string("the file is larger than ") + FILE_LIMIT_TEXT + ", beyond any PCX or DCX file";
}

// An open file read by position, closed on every path; a memory file of the
// kernel is read where its bytes lie, or through the host's descriptor it
// reads (which stays the host's).
class InputFile {
public:
    explicit InputFile(const std::string& path)
        : memory_(isKernelMemoryName(path.c_str())),
          fd_(memory_ ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          openError_(!memory_ && fd_ < 0 ? errno : 0) {
        if (memory_ && !kernelMemoryView(path.c_str(), &bytes_, &size_)) {
            fd_ = kernelMemoryDescriptor(path.c_str());
            borrowedFd_ = fd_ >= 0;
            memory_ = false;
            if (fd_ < 0) openError_ = ENOENT;
        }
    }
    ~InputFile() {
        if (fd_ >= 0 && !borrowedFd_) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False (with problem set) when the file cannot be opened, is no regular
    // file, or is larger than any position of the format reaches.
    bool open(uint32_t* size, std::string* problem) const {
        struct stat st;
        if (openError_ != 0) return failed("the file could not be opened", openError_, problem);
        if (memory_) {
            *size = size_;
            return true;
        }
        if (fstat(fd_, &st) != 0) return failed("the file could not be opened", errno, problem);
        if (S_ISDIR(st.st_mode)) return failed("the file could not be read", EISDIR, problem);
        if (!S_ISREG(st.st_mode)) {
            *problem = "not a regular file";
            return false;
        }
        if (uint64_t(st.st_size) > KERNEL_FILE_LIMIT) {
            *problem = tooLargeText();
            return false;
        }
        *size = static_cast<uint32_t>(st.st_size);
        return true;
    }

    // Exactly n bytes at `at`; false (with problem set) when the read fails
    // or the file ends first (it was cut short since its size was taken).
    bool read(uint64_t at, void* to, size_t n, std::string* problem) const {
        if (memory_ && at + n <= size_) {
            if (n != 0) memcpy(to, bytes_ + at, n);  // an empty file has no bytes to point at
            return true;
        }
        if (memory_) *problem = "the file ends early";
        if (!memory_ && readAt(fd_, at, to, n, problem)) return true;
        *problem = "the file could not be read: " + *problem;
        return false;
    }

    // n bytes at `at` written at out's position: a memory file's from where
    // they lie, a file's copied by the system where it can.
    bool copyTo(uint64_t at, uint64_t n, const Output& out, std::string* problem) const {
        if (!memory_) return copyRange(fd_, at, n, out, problem);
        if (at + n <= size_) return n == 0 || writeAll(out, bytes_ + at, size_t(n), problem);
        *problem = "the file could not be read: the file ends early";
        return false;
    }

private:
    static bool failed(const char* what, int error, std::string* problem) {
        *problem = std::string(what) + ": " + strerror(error);
        return false;
    }

    bool memory_;
    int fd_;
    bool borrowedFd_ = false;  // a memory file's descriptor, the host's to close
    int openError_;
    const uint8_t* bytes_ = nullptr;  // a memory file's, as they were when it was opened
    uint32_t size_ = 0;
};

}  // namespace

std::string fileSizeProblem(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > KERNEL_FILE_LIMIT
               ? tooLargeText()
               : "";
}

namespace {

// What the directory area says: the kind of file and the listed page offsets
// (offset 0 for the one page of a plain PCX file).
struct Directory {
    FileKind kind = FileKind::Foreign;
    uint32_t size = 0;
    uint32_t directoryEnd = 0;
    std::vector<uint32_t> offsets;
};

bool readDirectory(const InputFile& file, Directory* directory, std::string* problem) {
    if (!file.open(&directory->size, problem)) return false;
    // Zero-filled, so a short file reads as if terminators followed its end.
    uint8_t area[DCX_DIRECTORY_SIZE] = {};
    const uint32_t got = std::min(directory->size, uint32_t{DCX_DIRECTORY_SIZE});
    if (!file.read(0, area, got, problem)) return false;
    if (got >= 4 && loadLe32(area) == DCX_MAGIC) {
        directory->kind = FileKind::Dcx;
        for (uint32_t i = 0; i < DCX_MAX_PAGES; ++i) {
            uint32_t entry = loadLe32(area + 4 + 4 * i);
            if (entry == 0) break;
            directory->offsets.push_back(entry);
        }
        uint32_t first = directory->offsets.empty()
                             ? uint32_t{DCX_DIRECTORY_SIZE}
                             : *std::min_element(directory->offsets.begin(), directory->offsets.end());
        directory->directoryEnd = std::min({first, uint32_t{DCX_DIRECTORY_SIZE}, directory->size});
    } else {
        directory->kind = got > 0 && area[0] == PCX_MANUFACTURER ? FileKind::Pcx : FileKind::Foreign;
        directory->offsets.push_back(0);
    }
    return true;
}

// From a page's offset to the smallest listed offset above it, or the end of
// the file; offsets at or beyond the end end no page.
ByteRange pageRange(const Directory& directory, uint32_t begin) {
    if (begin >= directory.size) return ByteRange{begin, begin};
    ByteRange range{begin, directory.size};
    for (uint32_t other : directory.offsets)
        if (other > range.begin && other < range.end) range.end = other;
    return range;
}

// How many bytes the coded bytes in [from, to) give, up to `asked`, read the
// way the filter's decoder reads them; *end is one past the last byte read.
bool countCoded(const InputFile& file, uint64_t from, uint64_t to, uint64_t asked, uint64_t* produced, uint64_t* end,
                std::string* problem) {
    std::vector<uint8_t> buffer(SCAN_BUFFER_SIZE);
    uint64_t at = from;
    CodedCount count;
    while (count.produced < asked && at < to) {
        const size_t got = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
        if (!file.read(at, buffer.data(), got, problem)) return false;
        at += countCodedBytes(buffer.data(), got, asked, &count);
    }
    *produced = count.produced;
    *end = at;
    return true;
}

// As the loader decides: the version, the depth, the header's palette
// field and, for 256 colours, whether the block's marker is where it looks.
bool findPaletteSource(const InputFile& file, const PageScan& scan, PaletteSource* source, std::string* problem) {
    const PageHeader& h = scan.header;
    const uint32_t depth = pcxDepth(h.planes, h.bitsPerPlane);
    *source = PaletteSource::None;
    switch (pcxPaletteRule(h.version, depth)) {
        case PCX_PALETTE_NONE: break;
        case PCX_PALETTE_GREY_RAMP: *source = PaletteSource::Grey; break;
        case PCX_PALETTE_BLOCK: {
            uint8_t marker = 0;
            if (scan.range.end >= PCX_TRAILING_PALETTE_SIZE &&
                !file.read(scan.range.end - PCX_TRAILING_PALETTE_SIZE, &marker, 1, problem))
                return false;
            *source = marker == PCX_PALETTE_MARKER ? PaletteSource::Trailing : PaletteSource::Grey;
            break;
        }
        case PCX_PALETTE_EIGHT_FIXED: *source = PaletteSource::Fixed; break;
        case PCX_PALETTE_HEADER: *source = PaletteSource::Header; break;
        case PCX_PALETTE_TWO:
            *source =
                pcxTwoHeaderColours(h.paletteInfo, h.headerColours) ? PaletteSource::Header : PaletteSource::Fixed;
            break;
    }
    return true;
}

// Why the filter refuses to load a page before it decodes anything, its
// rows without a layout (pcxHasRowLayout); empty when it has one.
std::string noLoadProblem(const PcxHeader& raw) {
    if (pcxHasRowLayout(raw)) return "";
    if (raw.planes == 0) return "its header gives it no planes: its rows have no layout";
    // The field read unsigned, as its writer meant it: a negative one is a line past the signed field's range.
    if (raw.planeBytesPerLine < 0)
        return "its header gives " + std::to_string(uint16_t(raw.planeBytesPerLine)) +
               " bytes per plane line, more than the " + std::to_string(PCX_MAX_LINE_LENGTH) +
               " its signed field holds: its rows have no layout";
    if (raw.planeBytesPerLine == 0) return "its header gives 0 bytes per plane line: its rows have no layout";
    return "2 planes of " + std::to_string(raw.bitsPerPlane) + " bits: a row layout the filter does not read";
}

// A sound 256-colour page whose block stands right behind its rows with
// bytes after it, where the filter looks elsewhere: AfterRows. Either its
// block is missing at the page's end (the filter gives the grey ramp), or,
// in a DCX file, the bytes behind it are no page's (nothing but this page
// lies between its start and the next page's), and the block at their end is
// theirs.
bool findPaletteAfterRows(const InputFile& file, FileKind kind, PageScan* scan, std::string* problem) {
    const PageHeader& h = scan->header;
    const bool elsewhere =
        scan->palette == PaletteSource::Grey || (kind == FileKind::Dcx && scan->palette == PaletteSource::Trailing);
    if (!elsewhere || !pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane))) return true;
    // Bytes after the block, or it is the one at the page's end.
    if (uint64_t{scan->codedEnd} + PCX_TRAILING_PALETTE_SIZE >= scan->range.end) return true;
    uint8_t marker = 0;
    if (!file.read(scan->codedEnd, &marker, 1, problem)) return false;
    if (marker != PCX_PALETTE_MARKER) return true;
    scan->paletteElsewhere = scan->palette == PaletteSource::Trailing;
    scan->palette = PaletteSource::AfterRows;
    scan->bytesAfterPalette = scan->range.end - (scan->codedEnd + PCX_TRAILING_PALETTE_SIZE);
    return true;
}

// A page whose range lies outside the file's page data, at or beyond its
// end or inside its directory, is OutsidePageData, said so; false for any
// other.
bool findOutside(const Directory& directory, PageScan* scan) {
    const uint64_t directoryUsed = directory.kind == FileKind::Dcx ? 4 * uint64_t{directory.offsets.size()} + 8 : 0;
    if (scan->range.begin >= directory.size)
        scan->problem = "it starts at or beyond the end of the file";
    else if (scan->range.begin < directoryUsed)
        scan->problem = "it starts inside the directory";
    else
        return false;
    scan->damage = PageDamage::OutsidePageData;
    return true;
}

bool scanListedPage(const InputFile& file, const Directory& directory, size_t index, PageScan* scan,
                    std::string* problem, bool countRows = true) {
    *scan = PageScan{};
    scan->number = static_cast<int32_t>(index + 1);
    scan->range = pageRange(directory, directory.offsets[index]);
    if (findOutside(directory, scan)) return true;
    PcxHeader raw{};
    const uint32_t got = std::min(directory.size - scan->range.begin, uint32_t{PCX_HEADER_SIZE});
    if (!file.read(scan->range.begin, &raw, got, problem)) return false;
    if (got < PCX_HEADER_SIZE || raw.manufacturer != PCX_MANUFACTURER) {
        scan->damage = PageDamage::NoHeader;
        scan->problem = "it has no PCX header";
        return true;
    }
    PageHeader& h = scan->header;
    h.version = raw.version;
    h.encoding = raw.encoding;
    h.bitsPerPlane = raw.bitsPerPlane;
    h.planes = raw.planes;
    h.xMin = raw.xMin;
    h.yMin = raw.yMin;
    h.xMax = raw.xMax;
    h.yMax = raw.yMax;
    h.width = pcxWindowWidth(h.xMin, h.xMax);
    h.height = pcxWindowHeight(h.yMin, h.yMax);
    h.planeBytesPerLine = raw.planeBytesPerLine;
    h.paletteInfo = raw.paletteInfo;
    memcpy(h.headerColours, raw.colorMap, sizeof h.headerColours);
    if (!findPaletteSource(file, *scan, &scan->palette, problem)) return false;
    if (h.width <= 0 || h.height <= 0) {
        scan->damage = PageDamage::EmptyWindow;
        scan->problem = (h.width <= 0 ? "width " + std::to_string(h.width) : "height " + std::to_string(h.height)) +
                        ": the window is not readable";
        return true;
    }
    scan->problem = noLoadProblem(raw);
    if (!scan->problem.empty()) {
        scan->damage = PageDamage::NoLoad;
        return true;
    }
    // Above 0: it has a row layout.
    const uint64_t rowBytes = uint64_t(pcxDecodedLineLength(h.planes, h.planeBytesPerLine));
    scan->bytesAsked = rowBytes * uint32_t(h.height);
    const uint64_t codedBegin = uint64_t{scan->range.begin} + PCX_HEADER_SIZE;
    const uint64_t codedBytes = codedBytesOf(*scan);
    const bool tooDense = asksTooMuch(*scan);
    if (!countRows) return true;
    // Counted all the same (no more than the page's bytes): what there is of its rows can be recovered.
    uint64_t produced = 0, end = 0;
    if (!countCoded(file, codedBegin, scan->range.end, scan->bytesAsked, &produced, &end, problem)) return false;
    scan->completeRows = static_cast<int32_t>(std::min<uint64_t>(produced / rowBytes, h.height));
    scan->rowsBegun = static_cast<int32_t>(std::min<uint64_t>((produced + rowBytes - 1) / rowBytes, h.height));
    if (produced >= scan->bytesAsked) scan->codedEnd = static_cast<uint32_t>(end);
    // Before the verdicts on the rows: the filter looks for the block before
    // it decodes, so no row of such a page can be recovered.
    if (pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane)) &&
        scan->range.end < PCX_TRAILING_PALETTE_SIZE) {
        scan->damage = PageDamage::NoPaletteRoom;
        scan->palette = PaletteSource::None;
        scan->problem = "it ends at byte " + std::to_string(scan->range.end) +
                        " of the file, too near its start for the " + std::to_string(PCX_TRAILING_PALETTE_SIZE) +
                        "-byte palette block of an 8-bit page";
        return true;
    }
    if (tooDense) {
        scan->damage = PageDamage::TooDense;
        scan->problem = "its header asks for " + std::to_string(scan->bytesAsked) + " bytes of rows, more than its " +
                        std::to_string(codedBytes) + " coded bytes can hold";
        return true;
    }
    if (produced < scan->bytesAsked) {
        scan->damage = PageDamage::Truncated;
        scan->problem =
            "its data ends in row " + std::to_string(scan->completeRows + 1) + " of " + std::to_string(h.height);
        return true;
    }
    return findPaletteAfterRows(file, directory.kind, scan, problem);
}

// One past the bytes a sound page uses: its rows and, on an 8-bit page that
// has one right behind them, its trailing palette. Any other page keeps its
// whole range, so that nothing the filter might read is dropped. The bytes
// after such a palette are abandoned in a DCX file, and in a plain file
// where they hide the palette from the filter (AfterRows); compacting drops
// them. Any other plain file is copied as it is.
bool measureUse(const InputFile& file, PageLayout* page, std::string* problem) {
    page->usedEnd = page->range.end;
    if (page->damage != PageDamage::None || page->result != FLT_SUCCESS) return true;
    const PageHeader& h = page->header;
    page->usedEnd = page->codedEnd;
    if (!pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane))) return true;
    uint8_t marker = 0;
    const bool room = uint64_t{page->codedEnd} + PCX_TRAILING_PALETTE_SIZE <= page->range.end;
    if (room && !file.read(page->codedEnd, &marker, 1, problem)) return false;
    if (room && marker == PCX_PALETTE_MARKER) {
        page->usedEnd = page->codedEnd + PCX_TRAILING_PALETTE_SIZE;
    } else {
        // The palette is not right behind the rows: keep everything up to
        // where the filter looks for it.
        page->usedEnd = page->range.end;
    }
    return true;
}

void findUnused(FileLayout* layout) {
    std::vector<ByteRange> used;
    for (const PageLayout& page : layout->pages)
        if (page.range.begin < layout->size) used.push_back(ByteRange{page.range.begin, page.usedEnd});
    std::sort(used.begin(), used.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    uint32_t at = layout->directoryEnd;
    for (const ByteRange& range : used) {
        if (range.begin > at) layout->unused.push_back(ByteRange{at, range.begin});
        at = std::max(at, range.end);
    }
    if (at < layout->size) layout->unused.push_back(ByteRange{at, layout->size});
}

}  // namespace

uint64_t codedBytesOf(const PageScan& scan) {
    const uint64_t codedBegin = uint64_t{scan.range.begin} + PCX_HEADER_SIZE;
    return scan.range.end > codedBegin ? scan.range.end - codedBegin : 0;
}

bool asksTooMuch(const PageScan& scan) { return scan.bytesAsked > pcxMostDecoded(codedBytesOf(scan)); }

const char* paletteSourceName(PaletteSource source) {
    switch (source) {
        case PaletteSource::Header: return "header";
        case PaletteSource::Trailing: return "trailing block";
        case PaletteSource::Fixed: return "fixed";
        case PaletteSource::Grey: return "grey";
        case PaletteSource::AfterRows: return "after rows";
        default: return "none";
    }
}

int32_t headerDepth(const PageHeader& header) { return int32_t(pcxDepth(header.planes, header.bitsPerPlane)); }

int64_t paletteBlockStart(const PageScan& scan) {
    switch (scan.palette) {
        case PaletteSource::Trailing: return int64_t{scan.range.end} - PCX_TRAILING_PALETTE_SIZE;
        case PaletteSource::AfterRows: return scan.codedEnd;
        default: return -1;
    }
}

std::string pixelLimitProblem(int32_t width, int32_t height, uint64_t maxPixels) {
    const uint64_t pixels = uint64_t(uint32_t(std::max(width, 0))) * uint32_t(std::max(height, 0));
    if (maxPixels == 0 || pixels <= maxPixels) return "";
    return std::to_string(width) + " x " + std::to_string(height) + " is " + std::to_string(pixels) +
           " pixels, more than the limit of " + std::to_string(maxPixels);
}

bool refusesLoad(PageDamage damage) {
    return damage == PageDamage::NoLoad || damage == PageDamage::NoPaletteRoom || recoverable(damage);
}

bool recoverable(PageDamage damage) { return damage == PageDamage::TooDense || damage == PageDamage::Truncated; }

std::string paletteFinding(const PageScan& scan) {
    if (scan.palette != PaletteSource::AfterRows) return "";
    const bool one = scan.bytesAfterPalette == 1;
    const std::string bytes = std::to_string(scan.bytesAfterPalette) + " byte" + (one ? "" : "s");
    if (scan.paletteElsewhere)
        return "palette found after the coded rows, not at the end of the " + bytes + " no page uses behind it";
    return "palette found after the coded rows; " + bytes + " follow" + (one ? "s" : "") + " it";
}

std::string encodingFinding(const PageScan& scan) {
    const bool read = scan.damage != PageDamage::OutsidePageData && scan.damage != PageDamage::NoHeader;
    if (!read || scan.header.encoding == PCX_RUN_LENGTH_ENCODING) return "";
    return "encoding " + std::to_string(scan.header.encoding) +
           (scan.header.encoding == 0 ? " (uncompressed)" : " (no coding known)") + ", read as run-length";
}

bool startsBeyondEnd(const PageScan& scan) {
    return scan.damage == PageDamage::OutsidePageData && scan.range.begin == scan.range.end;
}

std::string cutPageText(int32_t page) {
    return (page > 0 ? "page " + std::to_string(page) : std::string("it")) +
           " starts beyond the end of the file: the file is cut";
}

std::string noPagesProblem(const FileStart& start) {
    return start.kind == FileKind::Dcx && start.pageCount == 0 ? "the file holds no pages" : "";
}

std::string noPagesProblem(const FileLayout& layout) {
    return noPagesProblem(FileStart{layout.kind, int32_t(layout.pages.size())});
}

bool readPaletteBlock(const std::string& path, const PageScan& scan, uint8_t triples[3 * 256]) {
    const int64_t block = paletteBlockStart(scan);
    if (block < 0) return false;
    InputFile file(path);
    uint32_t size = 0;
    std::string problem;
    return file.open(&size, &problem) && file.read(uint64_t(block) + 1, triples, 3 * 256, &problem);
}

const FormatNumbers FORMAT_NUMBERS = {PCX_MANUFACTURER, PCX_HEADER_SIZE, PCX_TRAILING_PALETTE_SIZE, DCX_MAGIC,
                                      DCX_DIRECTORY_SIZE};

FileStart readFileStart(const std::string& path) {
    InputFile file(path);
    Directory directory;
    std::string problem;
    FileStart start;
    if (!readDirectory(file, &directory, &problem)) return start;
    start.kind = directory.kind;
    if (directory.kind != FileKind::Foreign) start.pageCount = static_cast<int32_t>(directory.offsets.size());
    return start;
}

bool scanPage(const std::string& path, int32_t page, PageScan* scan, std::string* problem, bool countRows) {
    InputFile file(path);
    Directory directory;
    if (!readDirectory(file, &directory, problem)) return false;
    if (page < 1 || size_t(page) > directory.offsets.size()) {
        size_t count = directory.offsets.size();
        *problem = "there is no page " + std::to_string(page) + ": the file has " + std::to_string(count) + " page" +
                   (count == 1 ? "" : "s");
        return false;
    }
    return scanListedPage(file, directory, size_t(page) - 1, scan, problem, countRows);
}

struct FileScan::Open {
    explicit Open(const std::string& path) : file(path) {}
    InputFile file;
    Directory directory;
};

FileScan::FileScan(const std::string& path) : open_(new Open(path)) {}
FileScan::~FileScan() = default;

bool FileScan::scan(FileLayout* layout) {
    *layout = FileLayout{};
    Directory& directory = open_->directory;
    if (!readDirectory(open_->file, &directory, &layout->problem)) return false;
    layout->kind = directory.kind;
    layout->size = directory.size;
    layout->directoryEnd = directory.directoryEnd;
    std::vector<PageLayout>& pages = layout->pages;
    pages.resize(directory.offsets.size());
    layout->problem = noPagesProblem(*layout);
    // A page listed again has the same range and so the same scan: it is
    // read once, whatever the directory lists.
    std::map<uint32_t, size_t> scanned;  // a page's offset -> its first listing
    for (size_t i = 0; i < pages.size(); ++i) {
        auto found = scanned.emplace(directory.offsets[i], i);
        if (!found.second) {
            pages[i] = pages[found.first->second];
            pages[i].number = static_cast<int32_t>(i + 1);
        } else if (!scanListedPage(open_->file, directory, i, &pages[i], &layout->problem)) {
            return pages.clear(), false;
        }
    }
    return true;
}

bool FileScan::measure(FileLayout* layout) {
    for (PageLayout& page : layout->pages)
        if (!measureUse(open_->file, &page, &layout->problem)) return layout->pages.clear(), false;
    if (layout->kind == FileKind::Dcx) findUnused(layout);
    return true;
}

namespace {

// A file assembled from page bytes, planned before anything is written: its
// directory area (a DCX file's) and the bytes stored, each once, in the
// file's order, with where each starts.
struct Assembly {
    explicit Assembly(bool asDcx, const char* what)
        : asDcx(asDcx), what(what), end(asDcx ? uint64_t{DCX_DIRECTORY_SIZE} : 0) {
        storeLe32(area, DCX_MAGIC);
    }
    // The bytes stored next; false (problem set) when the file would pass
    // the format's positions.
    bool store(const PageBytes& bytes, std::string* problem) {
        at.push_back(static_cast<uint32_t>(end));
        stored.push_back(bytes);
        end += bytes.bytes.end - bytes.bytes.begin;
        if (end <= KERNEL_FILE_LIMIT) return true;
        *problem = std::string("the ") + what + " would be larger than " + FILE_LIMIT_TEXT;
        return false;
    }
    // The bytes stored, once however often they come, and listed next in
    // the directory: a page listed many times takes its bytes once.
    bool place(const PageBytes& bytes, std::string* problem) {
        auto found = placed.find(std::make_tuple(bytes.path, bytes.bytes.begin, bytes.bytes.end));
        if (found == placed.end()) {
            found =
                placed.emplace(std::make_tuple(bytes.path, bytes.bytes.begin, bytes.bytes.end), stored.size()).first;
            if (!store(bytes, problem)) return false;
        }
        list(found->second);
        return true;
    }
    // The directory's next entry: the stored bytes k.
    void list(size_t k) { storeLe32(area + 4 + 4 * listed++, at[k]); }

    const bool asDcx;
    const char* const what;  // "file" or "copy", as the refusal names it
    uint8_t area[DCX_DIRECTORY_SIZE] = {};
    size_t listed = 0;
    std::vector<PageBytes> stored;
    std::vector<uint32_t> at;
    std::map<std::tuple<std::string, uint32_t, uint32_t>, size_t> placed;  // a source's bytes -> stored k
    uint64_t end;
};

// The assembly written at out's position: the directory area of a DCX
// file, then the stored bytes, each file read open while its bytes are
// copied in turn. False (problem set) for a source that cannot be read to
// the end of its bytes.
bool writeAssembly(const Assembly& assembly, const Output& out, std::string* problem, uint64_t* size) {
    if (assembly.asDcx && !writeAll(out, assembly.area, sizeof assembly.area, problem)) return false;
    std::unique_ptr<InputFile> file;
    const std::string* openPath = nullptr;
    uint32_t sourceSize = 0;
    for (const PageBytes& page : assembly.stored) {
        if (openPath == nullptr || *openPath != page.path) {
            file.reset(new InputFile(page.path));
            openPath = &page.path;
            if (!file->open(&sourceSize, problem)) return false;
        }
        if (page.bytes.end > sourceSize || page.bytes.end < page.bytes.begin) {
            *problem = page.path + ": the file changed while it was read";
            return false;
        }
        if (!file->copyTo(page.bytes.begin, page.bytes.end - page.bytes.begin, out, problem)) return false;
    }
    if (size != nullptr) *size = assembly.end;
    return true;
}

// Where a plain PCX file's compact copy ends: it is copied as it is, but for
// bytes that hide its palette from the filter.
uint32_t plainCopyEnd(const FileLayout& layout) {
    const bool trimmed = layout.pages.size() == 1 && layout.pages[0].palette == PaletteSource::AfterRows &&
                         layout.pages[0].damage == PageDamage::None;
    return trimmed ? layout.pages[0].usedEnd : layout.size;
}

// A DCX file's compact copy: its pages in directory order, each stored once.
bool planCompaction(const FileLayout& layout, const std::string& source, Assembly* plan, std::string* problem,
                    std::vector<std::string>* dropped) {
    std::vector<PageBytes> copies;
    if (!pageCopiesOf(layout, source, &copies, problem, dropped)) return false;
    for (const PageBytes& copy : copies)
        if (!plan->place(copy, problem)) return false;
    return true;
}

}  // namespace

bool compactFile(const FileLayout& layout, const std::string& source, const Output& out, std::string* problem,
                 uint64_t* size, std::vector<std::string>* dropped) {
    uint32_t sourceSize = 0;
    if (!InputFile(source).open(&sourceSize, problem)) return false;
    if (layout.kind == FileKind::Foreign) {
        *problem = "not a PCX or DCX file";
        return false;
    }
    if (sourceSize != layout.size) {
        *problem = "the file changed while it was read";
        return false;
    }
    if (layout.kind == FileKind::Pcx) {
        Assembly plain(false, "copy");
        return plain.store(PageBytes{source, ByteRange{0, plainCopyEnd(layout)}}, problem) &&
               writeAssembly(plain, out, problem, size);
    }
    // Where each page goes, before anything is written.
    Assembly plan(true, "copy");
    return planCompaction(layout, source, &plan, problem, dropped) && writeAssembly(plan, out, problem, size);
}

bool alreadyCompact(const FileLayout& layout, const std::string& source) {
    if (layout.kind != FileKind::Dcx) return layout.kind == FileKind::Pcx && plainCopyEnd(layout) == layout.size;
    Assembly plan(true, "copy");
    std::string problem;
    if (!planCompaction(layout, source, &plan, &problem, nullptr) || plan.end != layout.size) return false;
    // Every page stored where it stands, so the copy differs only where the area does.
    for (size_t k = 0; k < plan.stored.size(); ++k)
        if (plan.at[k] != plan.stored[k].bytes.begin) return false;
    InputFile file(source);
    uint32_t size = 0;
    uint8_t area[DCX_DIRECTORY_SIZE];
    return file.open(&size, &problem) && size == layout.size && file.read(0, area, sizeof area, &problem) &&
           memcmp(area, plan.area, sizeof area) == 0;
}

std::string outsidePageProblem(const PageScan& page) {
    if (page.damage != PageDamage::OutsidePageData) return "";
    return startsBeyondEnd(page) ? cutPageText(page.number)
                                 : "page " + std::to_string(page.number) + ": " + page.problem;
}

bool listsOutsidePage(const FileLayout& layout) {
    return std::any_of(layout.pages.begin(), layout.pages.end(),
                       [](const PageLayout& page) { return page.damage == PageDamage::OutsidePageData; });
}

std::string firstOutsidePage(const std::string& path) {
    InputFile file(path);
    Directory directory;
    std::string problem;
    if (!readDirectory(file, &directory, &problem)) return "";
    for (size_t i = 0; i < directory.offsets.size(); ++i) {
        PageScan scan;
        scan.number = static_cast<int32_t>(i + 1);
        scan.range = pageRange(directory, directory.offsets[i]);
        if (findOutside(directory, &scan)) return outsidePageProblem(scan);
    }
    return "";
}

std::vector<int32_t> firstListings(const std::string& path) {
    InputFile file(path);
    Directory directory;
    std::string problem;
    if (!readDirectory(file, &directory, &problem)) return {};
    std::vector<int32_t> first;
    std::map<uint32_t, int32_t> listed;  // an offset -> the first page listed there
    for (size_t i = 0; i < directory.offsets.size(); ++i)
        first.push_back(listed.emplace(directory.offsets[i], int32_t(i + 1)).first->second);
    return first;
}

bool pageCopiesOf(const FileLayout& layout, const std::string& source, std::vector<PageBytes>* copies,
                  std::string* problem, std::vector<std::string>* dropped) {
    for (const PageLayout& page : layout.pages) {
        const std::string outside = outsidePageProblem(page);
        if (outside.empty())
            copies->push_back(pageBytesOf(source, page));
        else if (dropped != nullptr)
            dropped->push_back(outside);
        else
            return *problem = outside, false;
    }
    if (!copies->empty() || layout.pages.empty()) return true;
    // Only when pages were dropped, each outside: the first names why.
    *problem = "no page would be left: " + dropped->front();
    return false;
}

std::string pageLimitText() { return "a DCX file holds at most " + std::to_string(DCX_MAX_PAGES) + " pages"; }

PageBytes pageBytesOf(const std::string& path, const PageLayout& page) {
    return PageBytes{path, ByteRange{page.range.begin, page.usedEnd}};
}

bool writePageFile(const std::vector<PageBytes>& pages, bool asDcx, const Output& out, std::string* problem,
                   uint64_t* size) {
    if (pages.empty() || pages.size() > DCX_MAX_PAGES || (!asDcx && pages.size() != 1)) {
        *problem = pages.empty() ? "there are no pages to write"
                   : asDcx       ? pageLimitText()
                                 : "a PCX file holds one page";
        return false;
    }
    Assembly assembly(asDcx, "file");
    for (const PageBytes& page : pages)
        if (!assembly.place(page, problem)) return false;
    return writeAssembly(assembly, out, problem, size);
}

}  // namespace pcxhost
