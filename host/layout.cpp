/*
 * Works out where the pages of a PCX or DCX file lie and rebuilds a DCX file without the bytes its
 * pages do not use. examineFile holds the whole file in memory, takes each page's range from the
 * listed offsets, loads the page through the filter and then walks its coded rows to find where
 * its own bytes stop. What lies between those used ranges becomes the unused list. compactBytes
 * trusts the layout's ranges without rechecking them against the bytes, so it needs both results
 * of one successful examineFile call. readFileStart stands apart and looks only at the directory
 * area.
 */
#include "layout.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "filter_host.h"

namespace pcxhost {

namespace {

// The 1024 entries are one more than MAX_PAGES, so a full list still ends in a zero entry. A
// palette block is its marker byte and 256 colours of three bytes: 1 + 768 = 769.
enum : uint32_t {
    DIRECTORY_SIZE = 4100,  // the magic and 1024 entries
    MAX_PAGES = 1023,
    MAGIC = 987654321,
    HEADER_SIZE = 128,
    PALETTE_BLOCK = 769,
    PALETTE_MARKER = 12,
};

// Little-endian, built from the top byte down: 04 10 00 00 gives 0x1004, or 4100. Bytes past the
// end count as zero, so a directory the file cuts short reads as if it were terminated there.
uint32_t le32(const Bytes& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | (at + k < bytes.size() ? bytes[at + k] : 0);
    return v;
}

// Unlike le32 this checks no bounds: the caller must know that at + 1 is inside. The cast brings
// the sign back, so FF FF is -1.
int32_t le16s(const Bytes& bytes, size_t at) { return static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8); }

bool isDcx(const Bytes& bytes) { return bytes.size() >= 4 && le32(bytes, 0) == MAGIC; }

// The listed page offsets: the nonzero entries before the first zero.
std::vector<uint32_t> listedOffsets(const Bytes& bytes) {
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < MAX_PAGES; ++i) {
        uint32_t entry = le32(bytes, 4 + 4 * size_t{i});
        if (entry == 0) break;
        offsets.push_back(entry);
    }
    return offsets;
}

// Reads whole chunks and so may overshoot the limit; that excess is what sets tooLarge before it
// is cut off. A file that does not open gives no bytes, just as an empty one does.
Bytes readPrefix(const std::string& path, size_t limit, bool* tooLarge) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes;
    char chunk[65536];
    while (in && bytes.size() < limit) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (tooLarge != nullptr) *tooLarge = bytes.size() > limit;
    if (bytes.size() > limit) bytes.resize(limit);
    return bytes;
}

// One past the coded bytes from `from` that decode to `needed` bytes, read
// the way the filter's decoder reads them (a marker's length in its low six
// bits, its value in the next byte); `complete` is false when the file ends
// first.
size_t codedEnd(const Bytes& bytes, size_t from, uint64_t needed, bool* complete) {
    uint64_t produced = 0;
    size_t i = from;
    while (produced < needed && i < bytes.size()) {
        uint8_t b = bytes[i++];
        if ((b & 0xC0) != 0xC0) {
            ++produced;
        } else if (i < bytes.size()) {
            // The value byte is skipped unseen, even if it looks like a marker itself. C3 07 gives
            // three bytes; C0 and its value give none. A last run may carry the count past
            // `needed`.
            ++i;
            produced += b & 0x3F;
        }
    }
    *complete = produced >= needed;
    return i;
}

// How many bytes of its range the page uses, from its header; a page the
// filter could not load keeps its whole range.
void measurePage(const Bytes& bytes, PageLayout* page) {
    // Set first, so that each early return below leaves the page its whole range and compacting
    // drops none of it.
    page->usedEnd = page->range.end;
    if (page->result != 1) return;
    size_t start = page->range.begin;
    uint32_t version = bytes[start + 1];
    uint32_t bitsPerPlane = bytes[start + 3];
    int64_t rows = int64_t{le16s(bytes, start + 10)} - le16s(bytes, start + 6) + 1;
    uint32_t planes = bytes[start + 65];
    int64_t lineBytes = le16s(bytes, start + 66);
    if (rows <= 0 || lineBytes <= 0) return;
    bool complete = false;
    size_t end = codedEnd(bytes, start + HEADER_SIZE, uint64_t(rows) * planes * uint64_t(lineBytes), &complete);
    if (!complete) {
        page->problem = "its rows end before the last row";
        return;
    }
    // codedEnd scans to the end of the file, not of the page, which is how rows that run into the
    // next page are told from rows that are cut short.
    if (end > page->range.end) {
        page->problem = "its rows run on into the bytes that follow it";
        return;
    }
    page->usedEnd = static_cast<uint32_t>(end);
    if (planes * bitsPerPlane != 8 || version == 3) return;
    // With rows ending at 5000 and the range at 6000, the block takes the page to 5769, and the
    // 231 bytes behind it set paletteElsewhere.
    if (end + PALETTE_BLOCK <= page->range.end && bytes[end] == PALETTE_MARKER) {
        page->usedEnd = static_cast<uint32_t>(end + PALETTE_BLOCK);
        page->paletteElsewhere = page->usedEnd != page->range.end;
    } else {
        // The palette is not right behind the rows: keep everything up to
        // where the filter looks for it.
        page->usedEnd = page->range.end;
    }
}

// Sweeps the used ranges in file order. With the directory ending at 4100, pages using 4100-5000
// and 5200-6000 and a size of 6500, the unused ranges are 5000-5200 and 6000-6500.
void findUnused(FileLayout* layout) {
    std::vector<ByteRange> used;
    for (const PageLayout& page : layout->pages)
        if (page.range.begin < layout->size) used.push_back(ByteRange{page.range.begin, page.usedEnd});
    std::sort(used.begin(), used.end(), [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    uint32_t at = layout->directoryEnd;
    for (const ByteRange& range : used) {
        if (range.begin > at) layout->unused.push_back(ByteRange{at, range.begin});
        // A page listed twice, or one inside another's range, must not move the position back, or
        // used bytes would be reported as unused.
        at = std::max(at, range.end);
    }
    if (at < layout->size) layout->unused.push_back(ByteRange{at, layout->size});
}

}  // namespace

FileStart readFileStart(const std::string& path) {
    Bytes bytes = readPrefix(path, DIRECTORY_SIZE, nullptr);
    FileStart start;
    if (isDcx(bytes)) {
        start.kind = FileKind::Dcx;
        start.pageCount = static_cast<int32_t>(listedOffsets(bytes).size());
    } else if (!bytes.empty() && bytes[0] == 10) {
        start.kind = FileKind::Pcx;
        start.pageCount = 1;
    }
    return start;
}

// A page that fails does not make this false: its problem stays in its own PageLayout. A DCX file
// that lists no page also returns true, with the file's problem set.
bool examineFile(const std::string& path, FileLayout* layout, Bytes* bytes) {
    *layout = FileLayout{};
    // Tested apart from the read, since readPrefix gives the same empty result for a missing file
    // and an empty one.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        layout->problem = "the file could not be opened";
        return false;
    }
    bool tooLarge = false;
    *bytes = readPrefix(path, 0xFFFFFFFFu, &tooLarge);
    if (tooLarge) {
        layout->problem = "the file is larger than 4 GiB, beyond any PCX or DCX file";
        return false;
    }
    layout->size = static_cast<uint32_t>(bytes->size());
    std::vector<uint32_t> offsets;
    if (isDcx(*bytes)) {
        layout->kind = FileKind::Dcx;
        offsets = listedOffsets(*bytes);
        uint32_t first = offsets.empty() ? DIRECTORY_SIZE : *std::min_element(offsets.begin(), offsets.end());
        // The directory area stops at the first page even when that lies before 4100, and never
        // passes the end of a short file.
        layout->directoryEnd = std::min({first, uint32_t{DIRECTORY_SIZE}, layout->size});
        if (offsets.empty()) layout->problem = "its directory lists no page";
    } else {
        layout->kind = !bytes->empty() && (*bytes)[0] == 10 ? FileKind::Pcx : FileKind::Foreign;
        offsets.push_back(0);
    }
    // The magic, the entries and the closing zero: two pages take 4 * 2 + 8 = 16 bytes, and no
    // page may start before that.
    const uint32_t directoryUsed = layout->kind == FileKind::Dcx ? 4 * uint32_t(offsets.size()) + 8 : 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        PageLayout page;
        page.number = static_cast<int32_t>(i + 1);
        page.range.begin = offsets[i];
        page.range.end = layout->size;
        // Offsets need not ascend, so the next start is sought by value. Entries 9000, 4100, 9000
        // in a file of 12000 bytes give 9000-12000, 4100-9000 and 9000-12000 again.
        for (uint32_t other : offsets)
            if (other > page.range.begin && other < page.range.end) page.range.end = other;
        if (page.range.begin >= layout->size) {
            page.range.end = page.range.begin;
            page.problem = "it starts at or beyond the end of the file";
        } else if (page.range.begin < directoryUsed) {
            page.problem = "it starts inside the directory";
        }
        Bitmap bitmap;
        FileInfo info{};
        page.result = loadPage(path, page.number, &bitmap, &info);
        // A misplaced page is loaded too, for its result, but the problem found from its offset is
        // kept over the filter's text.
        if (page.problem.empty() && page.result != 1) page.problem = fltResultText(page.result);
        if (page.problem.empty()) measurePage(*bytes, &page);
        else page.usedEnd = page.range.end;
        layout->pages.push_back(page);
    }
    if (layout->kind == FileKind::Dcx) findUnused(layout);
    return true;
}

bool compactBytes(const FileLayout& layout, const Bytes& bytes, Bytes* compacted) {
    if (layout.kind != FileKind::Dcx) {
        *compacted = bytes;
        return true;
    }
    // Zero-filled, so the entries after the last page written already end the list. *compacted is
    // not touched until every page has been placed.
    Bytes out(DIRECTORY_SIZE, 0);
    auto put32 = [&out](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put32(0, MAGIC);
    // A page listed twice is stored once.
    std::map<uint32_t, uint32_t> moved;
    const size_t directoryUsed = 4 * layout.pages.size() + 8;
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const PageLayout& page = layout.pages[i];
        if (page.range.begin >= layout.size || page.range.begin < directoryUsed) return false;
        auto found = moved.find(page.range.begin);
        if (found == moved.end()) {
            if (out.size() + (page.usedEnd - page.range.begin) > 0xFFFFFFFFu) return false;
            // The offset is taken before the bytes are appended, while out.size() is still the
            // page's start. The first page goes to 4100; if it uses 900 bytes, the next new one
            // goes to 5000.
            found = moved.emplace(page.range.begin, static_cast<uint32_t>(out.size())).first;
            out.insert(out.end(), bytes.begin() + page.range.begin, bytes.begin() + page.usedEnd);
        }
        put32(4 + 4 * i, found->second);
    }
    *compacted = std::move(out);
    return true;
}

}  // namespace pcxhost
