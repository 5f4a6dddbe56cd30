/*
 * Runs one fuzz input through one of the host tool's readers and returns "" when everything held,
 * otherwise lines telling what did not. runHostFuzzInput picks the check, and each check compares
 * the host code's answer with a second one: the plain counter, values worked out here from the
 * file's bytes, or a second run on changed input. The layout and inspect checks write the input to
 * a scratch path first, because the host code under test reads from there. The inspect check
 * builds on itself: it scans the pages, compares the inspected layout with those scans and with
 * the bytes in use, and compacts the file only when all of that agreed. A check returns at once
 * where later steps index by, or rest on, what has just failed, and otherwise gathers its
 * problems.
 */
#include "host_fuzz_checks.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "dcx/dcx_format.h"
#include "host/image/bmp.h"
#include "host/image/leptonica.h"
#include "host/inspect/inspect.h"
#include "host/layout/coded_count.h"
#include "host/layout/layout.h"
#include "interface/bytes.h"
#include "pcx/pcx_format.h"
#include "testing/fuzz_checks.h"

namespace {

using pcxhost::CodedCount;
using pcxhost::FileKind;
using pcxhost::PageDamage;
using pcxhost::PageScan;

// A limit field of this value means no limit: it is widened to UINT64_MAX, so that counting runs
// to the end of the input.
constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;

// The newline at the end lets problems be joined with += and still read one to a line.
std::string at(const std::string& where, const std::string& what) { return where + ": " + what + "\n"; }

// Two counts are the same when counting on from either would give the same result.
bool sameCount(const CodedCount& a, const CodedCount& b) {
    // The run of a marker matters only while its value byte is still to come.
    return a.produced == b.produced && a.afterMarker == b.afterMarker &&
           (!a.afterMarker || a.pendingRun == b.pendingRun);
}

std::string countText(size_t read, const CodedCount& count) {
    return "read " + std::to_string(read) + ", gave " + std::to_string(count.produced) +
           (count.afterMarker ? ", after a marker of " + std::to_string(count.pendingRun) : "");
}

// The first seven bytes are parameters, and the rest is coded data: a little-endian limit (4), the
// starting state (1: bit 7 already after a marker, the bits of PCX_RUN_MAX its run) and a
// little-endian block size (2). Missing parameter bytes read as 0, so an input of three bytes
// counts no data, from a plain start, without the test in blocks. Block bytes 10 01 (hex) give
// 0x0110, blocks of 272 bytes.
std::string checkCodedCount(const uint8_t* data, size_t size) {
    uint8_t params[7] = {};
    const size_t taken = std::min(size, sizeof params);
    memcpy(params, data, taken);
    const uint8_t* coded = data + taken;
    const size_t n = size - taken;
    const uint32_t limit = loadLe32(params);
    const uint64_t asked = limit == NO_LIMIT ? UINT64_MAX : limit;
    CodedCount start;
    start.afterMarker = (params[4] & 0x80) != 0;
    // Set even when bit 7 is clear; sameCount leaves the run out of the comparison then.
    start.pendingRun = params[4] & PCX_RUN_MAX;
    const size_t block = params[5] | size_t{params[6]} << 8;

    std::string problems;
    CodedCount plain = start;
    const size_t plainRead = pcxhost::countCodedBytesPlain(coded, n, asked, &plain);
    CodedCount vector = start;
    const size_t vectorRead = pcxhost::countCodedBytes(coded, n, asked, &vector);
    if (vectorRead != plainRead || !sameCount(vector, plain))
        problems += at("the count", countText(vectorRead, vector) + "; the plain count " + countText(plainRead, plain));

    // As a file is counted: through a buffer of `block` bytes, the count's
    // state carried from one to the next.
    if (block > 0) {
        // A block of 0 is kept out because the loop would never advance. A marker that is the last
        // byte of one block finds its value byte at the start of the next through the carried
        // state. With n = 10 and blocks of 4, the calls are offered 4, 4 and 2 bytes, unless the
        // limit is reached earlier.
        CodedCount streamed = start;
        size_t read = 0;
        while (streamed.produced < asked && read < n)
            read += pcxhost::countCodedBytes(coded + read, std::min(block, n - read), asked, &streamed);
        if (read != plainRead || !sameCount(streamed, plain))
            problems += at("the count in blocks of " + std::to_string(block),
                           countText(read, streamed) + "; the plain count " + countText(plainRead, plain));
    }

    // It reads to the end, or stops right after the byte that reached the count.
    if (plainRead > n || (plainRead < n && plain.produced < asked))
        problems += at("the plain count", "stopped early: " + countText(plainRead, plain) + " of " + std::to_string(n));
    // Counting again with one byte less must fall short of the limit, or the last byte was read
    // for nothing. With a limit of 0 no byte may be read at all, since a count of nothing reaches
    // it already.
    if (plainRead > 0) {
        CodedCount before = start;
        pcxhost::countCodedBytesPlain(coded, plainRead - 1, asked, &before);
        if (before.produced >= asked)
            problems += at("the plain count", "read past the byte that reached " + std::to_string(asked));
    }
    return problems;
}

// Window corners and bytes per line are signed in a PCX header: the bytes FF FF are -1 and not
// 65535.
int16_t le16s(const Bytes& file, size_t at) { return static_cast<int16_t>(le16At(file, at)); }

// The file as the bytes say it is laid out, worked out here from the bytes.
struct Expected {
    FileKind kind = FileKind::Foreign;
    std::vector<uint32_t> offsets;  // a plain or foreign file's one page at 0
    // Stays 0 for a file without a directory, so that its page at 0 does not count as starting
    // inside one.
    uint64_t directoryUsed = 0;     // magic, entries and the terminator
};

// The kind is judged by the first bytes alone: four bytes of DCX magic, else the PCX manufacturer
// byte, else foreign. A file shorter than four bytes can't be a DCX file.
Expected expectedOf(const Bytes& file) {
    Expected e;
    e.offsets = listedPages(file);
    if (file.size() >= 4 && loadLe32(file.data()) == DCX_MAGIC) {
        e.kind = FileKind::Dcx;
        // Four bytes an entry, plus four for the magic and four for the terminator: three pages
        // make 20 bytes.
        e.directoryUsed = 4 * uint64_t{e.offsets.size()} + 8;
    } else {
        e.kind = !file.empty() && file[0] == PCX_MANUFACTURER ? FileKind::Pcx : FileKind::Foreign;
        // Replaces what listedPages gave, so that a foreign or even an empty file has one page to
        // scan. In an empty file that page starts at the file's end and is expected to be outside
        // the page data.
        e.offsets = {0};
    }
    return e;
}

// A sound 256-colour page whose block the filter does not find at the page's
// end, or (in a DCX file) finds at the end of bytes behind its own: its
// palette is the block right behind its rows when there is one.
std::string checkPaletteAfterRows(const Bytes& file, FileKind kind, const PageScan& scan) {
    const pcxhost::PageHeader& h = scan.header;
    const bool eightBit = pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane));
    // In 64 bits, so that a page ending near the top of the 32-bit range cannot wrap round and
    // seem to have room for the block.
    const uint64_t blockEnd = uint64_t{scan.codedEnd} + PCX_TRAILING_PALETTE_SIZE;
    // The bound is tested before the marker is read, which keeps the index inside the range. With
    // rows ending at 1000 the block would end at 1769; a range ending at 1700 has no room for it.
    const bool behind = blockEnd <= scan.range.end && file[scan.codedEnd] == PCX_PALETTE_MARKER;
    // The place is counted back from the page's end only, not checked against its start, so on a
    // short page of a DCX file the marker may be a byte of an earlier page. The size test keeps
    // the subtraction from going below 0.
    const bool atEnd = scan.range.end >= PCX_TRAILING_PALETTE_SIZE &&
                       file[scan.range.end - PCX_TRAILING_PALETTE_SIZE] == PCX_PALETTE_MARKER;
    const std::string where = "page " + std::to_string(scan.number);
    // AfterRows needs bytes left over behind the block; one that ends exactly at the page's end is
    // a trailing palette. With rows ending at 1000 and the range at 1800, the block ends at 1769
    // and bytesAfterPalette must be 31. Should the filter's own place hold a marker too, the scan
    // must say so in paletteElsewhere, and that is accepted in a DCX file only.
    if (scan.palette == pcxhost::PaletteSource::AfterRows)
        return eightBit && behind && blockEnd < scan.range.end && scan.bytesAfterPalette == scan.range.end - blockEnd &&
                       scan.paletteElsewhere == atEnd && (!atEnd || kind == FileKind::Dcx)
                   ? ""
                   : at(where,
                        "a palette said after the rows where no block is, with bytes after it miscounted, "
                        "or said to be elsewhere otherwise than the filter looks");
    if (scan.paletteElsewhere) return at(where, "said to take its palette from elsewhere, not after its rows");
    if (eightBit && behind && scan.palette == pcxhost::PaletteSource::Grey)
        return at(where, "grey, with its palette right behind its rows");
    if (eightBit && behind && blockEnd < scan.range.end && kind == FileKind::Dcx &&
        scan.palette == pcxhost::PaletteSource::Trailing)
        return at(where, "the block at the end of bytes behind it taken, with its own right behind its rows");
    return "";
}

// What a page's scan must say, from the bytes of the file.
std::string checkScan(const Bytes& file, const Expected& e, size_t index, const PageScan& scan) {
    const std::string where = "page " + std::to_string(index + 1);
    const uint32_t size = static_cast<uint32_t>(file.size());
    const uint32_t begin = e.offsets[index];
    // A page runs to the nearest listed offset above its own, whatever the order of the directory,
    // or else to the end of the file. In a file of 9000 bytes listing 5000 and 3000, page 1 is
    // 5000-9000 and page 2 is 3000-5000. Pages listed at the same offset share one range, and one
    // starting at or past the file's end gets an empty range.
    uint32_t end = begin >= size ? begin : size;
    for (uint32_t other : e.offsets)
        if (begin < size && other > begin && other < end) end = other;
    if (scan.number != int32_t(index + 1)) return at(where, "numbered " + std::to_string(scan.number));
    if (scan.range.begin != begin || scan.range.end != end)
        return at(where, "range " + std::to_string(scan.range.begin) + "-" + std::to_string(scan.range.end) + ", not " +
                             std::to_string(begin) + "-" + std::to_string(end));
    if (scan.problem.empty() != (scan.damage == PageDamage::None))
        return at(where, "the problem text does not match the damage: '" + scan.problem + "'");

    // From here on the kinds of damage are tried in a fixed order, and the first that fits is the
    // one expected. Each is checked both ways: said when it holds, and not said when it does not.
    // A page starting inside the directory is outside the page data as well: with three entries,
    // offsets below 20 are.
    if (begin >= size || begin < e.directoryUsed)
        return scan.damage == PageDamage::OutsidePageData ? "" : at(where, "outside the page data, not said so");
    if (scan.damage == PageDamage::OutsidePageData) return at(where, "said outside the page data");
    // The header is measured against the end of the file and not of the page's range, so it may
    // run into the next page. The subtraction can't wrap, as a start at or past the file's end has
    // returned above.
    if (size - begin < PCX_HEADER_SIZE || file[begin] != PCX_MANUFACTURER)
        return scan.damage == PageDamage::NoHeader ? "" : at(where, "no header, not said so");
    if (scan.damage == PageDamage::NoHeader) return at(where, "said to have no header");

    const pcxhost::PageHeader& h = scan.header;
    PcxHeader raw;
    memcpy(&raw, file.data() + begin, sizeof raw);
    // The fields are read at the PCX header's fixed byte offsets and not through PcxHeader, so
    // that this side does not share a mistake in the struct with the scan. The struct serves only
    // the row layout test below.
    const int32_t width = pcxWindowWidth(le16s(file, begin + 4), le16s(file, begin + 8));
    const int32_t height = pcxWindowHeight(le16s(file, begin + 6), le16s(file, begin + 10));
    const int32_t planeBytes = le16s(file, begin + 66);
    if (h.version != file[begin + 1] || h.bitsPerPlane != file[begin + 3] || h.planes != file[begin + 65] ||
        h.width != width || h.height != height || h.planeBytesPerLine != planeBytes)
        return at(where, "the header read is not the header's bytes");
    // Tested before the remaining kinds of damage return, so it holds for a page with an empty
    // window or without a row layout too.
    if (scan.palette == pcxhost::PaletteSource::Trailing &&
        (!pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane)) || end < PCX_TRAILING_PALETTE_SIZE ||
         file[end - PCX_TRAILING_PALETTE_SIZE] != PCX_PALETTE_MARKER))
        return at(where, "a trailing palette said where no block's marker is");
    if (width <= 0 || height <= 0)
        return scan.damage == PageDamage::EmptyWindow ? "" : at(where, "an empty window, not said so");
    if (scan.damage == PageDamage::EmptyWindow) return at(where, "said to have an empty window");
    if (!pcxHasRowLayout(raw))
        return scan.damage == PageDamage::NoLoad ? "" : at(where, "rows without a layout, not said so");
    if (scan.damage == PageDamage::NoLoad) return at(where, "said to have rows without a layout");

    // Worked out in 64 bits, as the product of the two header values can pass 32 bits. The height
    // is above 0 here, since an empty window has returned.
    const uint64_t rowBytes = uint64_t(pcxDecodedLineLength(h.planes, planeBytes));
    if (scan.bytesAsked != rowBytes * uint32_t(height))
        return at(where, "asks for " + std::to_string(scan.bytesAsked) + " bytes, not " +
                             std::to_string(rowBytes * uint32_t(height)));
    // The coded bytes follow the header, to the end of the range (none when
    // the range is shorter than a header).
    const uint64_t codedBegin = uint64_t{begin} + PCX_HEADER_SIZE;
    CodedCount count;
    const size_t read = codedBegin < end ? pcxhost::countCodedBytesPlain(file.data() + codedBegin, end - codedBegin,
                                                                         scan.bytesAsked, &count)
                                         : 0;
    const bool complete = count.produced >= scan.bytesAsked;
    // Complete rows round down and begun rows round up, both held to the height. With rows of 100
    // bytes, 250 bytes give 2 complete rows and 3 begun, while 200 give 2 and 2.
    const int32_t rows = static_cast<int32_t>(std::min<uint64_t>(count.produced / rowBytes, height));
    const int32_t begun = static_cast<int32_t>(std::min<uint64_t>((count.produced + rowBytes - 1) / rowBytes, height));
    if (scan.completeRows != rows || scan.rowsBegun != begun)
        return at(where, std::to_string(scan.completeRows) + " complete rows and " + std::to_string(scan.rowsBegun) +
                             " begun, not " + std::to_string(rows) + " and " + std::to_string(begun));
    // The filter looks for an 8-bit page's block 769 bytes before the page's
    // end, before it decodes: one that ends nearer the file's start has no
    // place for it, whatever its rows.
    if (pcxHasPaletteBlock(h.version, pcxDepth(h.planes, h.bitsPerPlane)) && end < PCX_TRAILING_PALETTE_SIZE)
        return scan.damage == PageDamage::NoPaletteRoom && scan.palette == pcxhost::PaletteSource::None
                   ? ""
                   : at(where, "an 8-bit page without room for its block, not said so");
    // Accepted for a page whose data fall short, in place of Truncated. How dense the page would
    // have to be is not worked out here.
    if (scan.damage == PageDamage::TooDense)
        return complete ? at(where, "said too dense for its coded bytes, which give all it asks") : "";
    if (!complete) return scan.damage == PageDamage::Truncated ? "" : at(where, "its data ends early, not said so");
    if (scan.damage != PageDamage::None) return at(where, "damage said of a sound page: " + scan.problem);
    // Has to be right before the palette is checked, because checkPaletteAfterRows looks for the
    // block at codedEnd. It is compared only for a sound page.
    if (scan.codedEnd != codedBegin + read)
        return at(where,
                  "coded bytes end at " + std::to_string(scan.codedEnd) + ", not " + std::to_string(codedBegin + read));
    return checkPaletteAfterRows(file, e.kind, scan);
}

// Every page of a DCX file rewritten (as delete, merge and the edits do):
// refused exactly when a page lies outside the page data, else never more
// than a directory and the bytes of each distinct page once, however often
// the directory lists it; a page outside left out when asked, and named.
std::string checkRewrite(const pcxhost::FileLayout& layout, const std::string& path) {
    // A plain or foreign file, or a DCX directory without pages, has nothing to rewrite.
    if (layout.kind != FileKind::Dcx || layout.pages.empty()) return "";
    std::vector<pcxhost::PageBytes> copies, kept;
    std::vector<std::string> dropped;
    std::string why;
    const bool outside = pcxhost::listsOutsidePage(layout);
    const bool copied = pcxhost::pageCopiesOf(layout, path, &copies, &why);
    if (copied == outside) return at("rewriting", outside ? "took a page outside the page data" : "refused: " + why);
    // With a list for dropped pages the call leaves out those outside instead of refusing, and
    // succeeds as long as one page is kept. Of three pages with one outside, the call above fails,
    // and this one keeps 2 and names 1. If all are outside it must fail too.
    const bool keeping = pcxhost::pageCopiesOf(layout, path, &kept, &why, &dropped);
    if (kept.size() + dropped.size() != layout.pages.size() || keeping == kept.empty())
        return at("rewriting", "the pages kept and those dropped are not the pages listed");
    if (!copied) return "";
    // Keyed by the start, so that a page listed again adds nothing to the bound. Pages of 1000 and
    // 2000 bytes with the first listed twice allow the directory and 3000 bytes, not 4000.
    std::map<uint32_t, uint32_t> distinct;  // a page's start -> its bytes
    for (const pcxhost::PageBytes& copy : copies) distinct[copy.bytes.begin] = copy.bytes.end - copy.bytes.begin;
    uint64_t bound = DCX_DIRECTORY_SIZE;
    for (const auto& page : distinct) bound += page.second;
    const std::string out = path + ".rewrite";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return at("the rewrite", "could not be made");
    uint64_t written = 0;
    const bool done = pcxhost::writePageFile(copies, true, fd, &why, &written);
    ::close(fd);
    ::unlink(out.c_str());
    if (!done) return at("rewriting", "failed: " + why);
    if (written > bound)
        return at("rewriting", std::to_string(written) + " bytes, more than the directory and the " +
                                   std::to_string(distinct.size()) + " distinct pages' " + std::to_string(bound));
    return "";
}

// The file must be on disk before anything else, as the host functions take a path and not the
// bytes.
std::string checkLayout(const Bytes& file, const std::string& path) {
    writeFileBytes(path, file);
    const Expected e = expectedOf(file);
    std::string problems;
    const pcxhost::FileStart start = pcxhost::readFileStart(path);
    // A foreign file counts as having no pages, although its one page at 0 is still scanned below.
    const int32_t count = e.kind == FileKind::Foreign ? 0 : int32_t(e.offsets.size());
    if (start.kind != e.kind || start.pageCount != count)
        problems += at("the file's start", std::to_string(start.pageCount) + " pages of kind " +
                                               std::to_string(int(start.kind)) + ", not " + std::to_string(count) +
                                               " of kind " + std::to_string(int(e.kind)));
    for (size_t i = 0; i < e.offsets.size(); ++i) {
        PageScan scan;
        std::string why;
        if (!pcxhost::scanPage(path, int32_t(i + 1), &scan, &why))
            problems += at("page " + std::to_string(i + 1), "not scanned: " + why);
        else
            problems += checkScan(file, e, i, scan);
    }
    // The numbers on either side of the valid ones must be refused, and with a reason. For a plain
    // file these are 0 and 2.
    for (int32_t page : {0, int32_t(e.offsets.size()) + 1}) {
        PageScan scan;
        std::string why;
        if (pcxhost::scanPage(path, page, &scan, &why) || why.empty())
            problems += at("page " + std::to_string(page), "scanned, or refused without a reason");
    }
    return problems;
}

// Checks that inspecting a file and scanning a page alone agree. Of the header only the window's
// size is compared; the fields are held against the bytes in checkScan.
bool sameScan(const PageScan& a, const PageScan& b) {
    return a.number == b.number && a.range.begin == b.range.begin && a.range.end == b.range.end &&
           a.damage == b.damage && a.bytesAsked == b.bytesAsked && a.completeRows == b.completeRows &&
           a.codedEnd == b.codedEnd && a.palette == b.palette && a.paletteElsewhere == b.paletteElsewhere &&
           a.header.width == b.header.width && a.header.height == b.header.height;
}

// A sound page in a compacted copy: the same header and rows, loading as
// before, in a range of the bytes it used; and the same palette source when
// its range holds the block's place (a shorter page looks for a block's
// marker before its own start, among bytes that compacting moves), a block
// found after the rows now at the page's end.
bool sameInCopy(const pcxhost::PageLayout& a, const pcxhost::PageLayout& b) {
    const bool holdsBlock = a.range.end - a.range.begin >= PCX_HEADER_SIZE + PCX_TRAILING_PALETTE_SIZE;
    // Positions are compared from each page's start, since compacting moves pages. A page at
    // 5000-6000 that uses bytes up to 5800 must have a range of 800 bytes in the copy. With the
    // tail cut, a block behind the rows ends the page, which is why AfterRows turns into Trailing.
    return b.damage == PageDamage::None && b.result == FLT_SUCCESS && a.bytesAsked == b.bytesAsked &&
           a.header.width == b.header.width && a.header.height == b.header.height &&
           b.range.end - b.range.begin == a.usedEnd - a.range.begin &&
           b.codedEnd - b.range.begin == a.codedEnd - a.range.begin &&
           (!holdsBlock || (a.palette == pcxhost::PaletteSource::AfterRows ? pcxhost::PaletteSource::Trailing
                                                                           : a.palette) == b.palette);
}

// The bytes each page uses, and the unused ranges: inside the page data,
// apart from what pages use, and together with it the whole of the page data.
std::string checkUse(const Bytes& file, const pcxhost::FileLayout& layout) {
    std::string problems;
    // One mark for each byte of the file. Pages mark what they use, then the unused ranges mark
    // the rest; a byte of the page data still 0 at the end belongs to neither. Pages listed twice
    // mark the same bytes again without harm.
    std::vector<uint8_t> used(file.size(), 0);
    for (const pcxhost::PageLayout& page : layout.pages) {
        const std::string where = "page " + std::to_string(page.number);
        // A page starting at or past the end has no bytes to mark, and its range would lead
        // outside the vector.
        if (page.range.begin >= file.size()) continue;
        if (page.usedEnd < page.range.begin || page.usedEnd > page.range.end) {
            problems += at(where, "uses bytes up to " + std::to_string(page.usedEnd) + ", outside its range");
            continue;
        }
        // Sound here means that the page loaded as well as scanned without damage.
        const bool sound = page.damage == PageDamage::None && page.result == FLT_SUCCESS;
        const bool paletteBehind = sound && uint64_t{page.codedEnd} + PCX_TRAILING_PALETTE_SIZE == page.usedEnd &&
                                   file[page.codedEnd] == PCX_PALETTE_MARKER;
        // A sound page may end its use at its rows, behind its palette or at its range's end. Any
        // other page must keep its whole range, so that none of its bytes are given out as unused.
        if (sound ? page.usedEnd != page.codedEnd && !paletteBehind && page.usedEnd != page.range.end
                  : page.usedEnd != page.range.end)
            problems += at(where, "uses bytes up to " + std::to_string(page.usedEnd) + ", neither its rows, " +
                                      "their palette nor its range");
        if (sound && page.paletteElsewhere && (!paletteBehind || page.usedEnd == page.range.end))
            problems += at(where, "said to take its palette from elsewhere, with its own not behind its rows");
        std::fill(used.begin() + page.range.begin, used.begin() + page.usedEnd, 1);
    }
    if (layout.kind != FileKind::Dcx) {
        if (!layout.unused.empty()) problems += at("the file", "unused ranges outside a DCX file");
        return problems;
    }
    // The end of the last accepted range, which keeps ranges in rising order and apart. After
    // 20-40, a range 40-60 passes as it only touches, while 30-60 does not. A rejected range
    // leaves no marks, so its bytes can be reported again as a gap.
    uint32_t last = 0;
    for (const pcxhost::ByteRange& range : layout.unused) {
        const std::string where = "unused range " + std::to_string(range.begin) + "-" + std::to_string(range.end);
        if (range.begin >= range.end || range.begin < std::max(last, layout.directoryEnd) || range.end > file.size()) {
            problems += at(where, "empty, out of order or outside the page data");
            continue;
        }
        last = range.end;
        for (uint32_t b = range.begin; b < range.end; ++b) {
            if (used[b] == 1) {
                problems += at(where, "holds byte " + std::to_string(b) + ", which a page uses");
                break;
            }
            used[b] = 1;
        }
    }
    // The search starts behind the directory, whose bytes belong to no page. The start is held to
    // the file's size to keep the iterator valid.
    const auto gap = std::find(used.begin() + std::min<size_t>(layout.directoryEnd, used.size()), used.end(), 0);
    if (gap != used.end())
        problems += at("the file", "byte " + std::to_string(gap - used.begin()) + " is neither used nor unused");
    return problems;
}

std::string checkInspect(const Bytes& file, const std::string& path) {
    writeFileBytes(path, file);
    const Expected e = expectedOf(file);
    std::vector<PageScan> scans(e.offsets.size());
    for (size_t i = 0; i < scans.size(); ++i) {
        std::string why;
        if (!pcxhost::scanPage(path, int32_t(i + 1), &scans[i], &why)) return at("page " + std::to_string(i + 1), why);
    }
    // A hostile file's bitmap bytes (at most 4 a pixel) shared among its
    // pages as their pixel limit: the pages it admits load within those
    // bytes and time together, and a page over it must not be loaded at all.
    const uint64_t maxPixels = uint64_t(HOSTILE_PAGE_LIMITS.maxBitmapBytes) / 4 / std::max<size_t>(scans.size(), 1);
    pcxhost::FileLayout layout;
    if (!pcxhost::inspectFile(path, &layout, nullptr, maxPixels))
        return at("the file", "not inspected: " + layout.problem);
    std::string problems;
    // Returns at once, as the loops below index the layout's pages by the scans and checkUse
    // indexes the file by the layout's ranges.
    if (layout.kind != e.kind || layout.size != file.size() || layout.pages.size() != e.offsets.size())
        return at("the file", "kind, size or page count not the file's");
    for (size_t i = 0; i < scans.size(); ++i) {
        const PageScan& scan = scans[i];
        // These two kinds are the ones expected to be loaded, so only they can be over the limit;
        // any other page must carry no overLimit text. With four pages, 4096 x 1024 is just within
        // the limit and 4096 x 1025 is over it.
        const bool loads = scan.damage == PageDamage::None || scan.damage == PageDamage::Truncated;
        const bool over = loads && uint64_t(scan.header.width) * uint64_t(scan.header.height) > maxPixels;
        if (over != !layout.pages[i].overLimit.empty() || (over && layout.pages[i].result != 0))
            problems += at("page " + std::to_string(i + 1),
                           over ? "loaded over the pixel limit" : "refused within the pixel limit");
    }
    // Starts from the file's size, which stands when the directory lists no page. An offset
    // pointing into the directory pulls the allowed end down with it.
    uint32_t firstPage = uint32_t(file.size());
    for (uint32_t offset : e.offsets) firstPage = std::min(firstPage, offset);
    if (e.kind == FileKind::Dcx ? layout.directoryEnd > std::min<uint32_t>(firstPage, DCX_DIRECTORY_SIZE)
                                : layout.directoryEnd != 0)
        problems += at("the file", "its directory ends at " + std::to_string(layout.directoryEnd));
    for (size_t i = 0; i < scans.size(); ++i)
        if (!sameScan(layout.pages[i], scans[i]))
            problems += at("page " + std::to_string(i + 1), "laid out otherwise than scanned");
    problems += checkUse(file, layout);
    problems += checkRewrite(layout, path);
    // Compacting works from this layout, so a wrong one would only add problems that follow from
    // those already found.
    if (!problems.empty()) return problems;

    const std::string copyPath = path + ".compact";
    // Truncated on opening, because the copy is left on disk after the check and an earlier,
    // longer one must not show through.
    const int fd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return at("the copy", "could not be made");
    std::string why;
    uint64_t written = 0;
    const bool compacted = pcxhost::compactFile(layout, path, fd, &why, &written);
    ::close(fd);
    const Bytes copy = readFileBytes(copyPath);
    const bool outside = std::any_of(layout.pages.begin(), layout.pages.end(), [](const pcxhost::PageLayout& p) {
        return p.damage == PageDamage::OutsidePageData;
    });
    // These must be refused with a reason, so the check ends here either way.
    if (e.kind == FileKind::Foreign || outside)
        return compacted || why.empty() ? at("compacting", "a foreign file or a page outside the page data, taken")
                                        : "";
    if (!compacted) return at("compacting", "failed: " + why);
    if (written != copy.size()) return at("compacting", "said " + std::to_string(written) + " bytes written");
    if (e.kind == FileKind::Pcx) {
        // As it is, but for the bytes after a palette behind the rows.
        const pcxhost::PageLayout& page = layout.pages[0];
        // Only a sound page with its palette behind the rows loses its tail; a damaged one is
        // copied whole, with all its bytes.
        const bool trimmed = page.damage == PageDamage::None && page.palette == pcxhost::PaletteSource::AfterRows;
        const Bytes expected(file.begin(), file.begin() + (trimmed ? page.usedEnd : file.size()));
        return copy == expected ? ""
                                : at("compacting", "a PCX file not copied as it is, or not trimmed after its palette");
    }

    pcxhost::FileLayout after;
    // The same pixel limit as before, so that the copy's pages are admitted on the same terms as
    // the original's.
    if (!pcxhost::inspectFile(copyPath, &after, nullptr, maxPixels))
        return at("the copy", "not inspected: " + after.problem);
    if (after.kind != FileKind::Dcx || after.pages.size() != layout.pages.size() || !after.unused.empty())
        return at("the copy", "not a DCX file of the same pages without unused bytes");
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const pcxhost::PageLayout& page = layout.pages[i];
        const bool sound = page.damage == PageDamage::None && page.result == FLT_SUCCESS;
        // A page with its palette from elsewhere is left out: its use ends behind its own block,
        // so in the copy the filter finds that block at the page's end and the colours may change.
        if (sound && !page.paletteElsewhere && !sameInCopy(page, after.pages[i]))
            problems += at("page " + std::to_string(i + 1), "not the same page in the copy");
    }
    return problems;
}

}  // namespace

namespace {

std::string checkBmp(const uint8_t* input, size_t size) {
    // A copy of exactly the input's size, so that a read past its end is
    // caught under AddressSanitizer however the caller holds the bytes.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(size, 1)]);
    // Skipped for an empty input, whose pointer may be null; memcpy must not be given one even for
    // 0 bytes.
    if (size != 0) memcpy(exact.get(), input, size);
    const uint8_t* data = exact.get();
    std::string problem;
    pcxhost::PixPtr pix = pcxhost::readBmp(data, size, &problem);
    // Refusing is a good outcome for hostile bytes, as long as the reader says why.
    if (!pix) return problem.empty() ? at("the BMP reader", "refused the file without a reason") : "";
    const int32_t depth = pixGetDepth(pix.get());
    if (!problem.empty()) return at("the BMP reader", "read the file but said '" + problem + "'");
    if (depth != 1 && depth != 4 && depth != 8 && depth != 32)
        return at("the BMP reader", "gave a depth of " + std::to_string(depth));
    if (!pcxhost::bitmapFromPix(pix.get())) return at("the BMP reader", "gave an image no bitmap takes");
    Bytes longer(data, data + size);
    // The reader must go by what the file itself says and not by the length it was handed. 64
    // bytes of a value other than 0 are appended so that reading them would show in the image.
    longer.resize(size + 64, 0xA5);
    pcxhost::PixPtr again = pcxhost::readBmp(longer.data(), longer.size(), &problem);
    l_int32 same = 0;
    // pixEqualWithAlpha returns 0 when it could compare and gives its answer through the last
    // argument, so both are tested. The 1 brings the alpha channel into the comparison.
    if (!again || pixEqualWithAlpha(pix.get(), again.get(), 1, &same) != 0 || !same)
        return at("the BMP reader", "read the file otherwise with bytes appended");
    return "";
}

}  // namespace

const char* hostFuzzTargetName(HostFuzzTarget target) {
    // Indexed by the enum's value, so the names must keep the order of HostFuzzTarget. A target
    // added without a name would get a null pointer, and HOST_FUZZ_TARGET_COUNT itself is out of
    // range here.
    static const char* const names[HOST_FUZZ_TARGET_COUNT] = {"coded_count", "layout", "inspect", "bmp"};
    return names[target];
}

// Only the layout and inspect checks write to path, and inspect also makes files beside it, so
// runs at the same time need paths of their own. The other two work in memory.
std::string runHostFuzzInput(HostFuzzTarget target, const uint8_t* data, size_t size, const std::string& path) {
    switch (target) {
        case HOST_FUZZ_CODED_COUNT: return checkCodedCount(data, size);
        case HOST_FUZZ_LAYOUT: return checkLayout(Bytes(data, data + size), path);
        case HOST_FUZZ_INSPECT: return checkInspect(Bytes(data, data + size), path);
        case HOST_FUZZ_BMP: return checkBmp(data, size);
        case HOST_FUZZ_TARGET_COUNT: break;
    }
    // Reached for the count value or one outside the enum, and reported as a failure so that a
    // wrong target does not pass as "".
    return "no such target\n";
}
