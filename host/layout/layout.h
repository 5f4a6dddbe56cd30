// Where a PCX or DCX file's pages lie, read from the file without loading it
// whole: the directory (at most its first 4100 bytes), each page's header and
// a count of its coded bytes, streamed through a fixed buffer. Also the bytes
// each page uses and the ranges no page uses any more (left by replaced and
// deleted pages). Files up to 0xFFFFFFFE bytes, the most the format's unsigned
// 32-bit positions reach.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../interface/kernel.h"
#include "../io/file_io.h"

namespace pcxhost {

enum class FileKind { Foreign, Pcx, Dcx };

struct FileStart {
    FileKind kind = FileKind::Foreign;
    int32_t pageCount = 0;  // listed in a DCX directory; 1 for a PCX file
};

// The refusal of a file larger than any position of the format reaches, by
// every command that reads one: "the file is larger than 4 GiB - 2 bytes,
// beyond any PCX or DCX file"; empty for any other (one that cannot be
// looked at too, whose reading says why).
std::string fileSizeProblem(const std::string& path);

// From the file's first bytes: the DCX magic makes it a DCX file, the PCX
// marker byte 10 a PCX file; anything else (a missing file too) is foreign.
FileStart readFileStart(const std::string& path);

// The formats' numbers, for readers of their own that find a page's bytes
// before the filter reads them (the Python module's Pillow plugin): the PCX
// marker byte that opens a page, the sizes of a page's header and of its
// trailing palette block, the DCX magic (a little-endian 32-bit number) and
// the size of the DCX directory.
struct FormatNumbers {
    uint32_t pcxMarker, pcxHeaderSize, trailingPaletteSize, dcxMagic, dcxDirectorySize;
};
extern const FormatNumbers FORMAT_NUMBERS;

struct ByteRange {
    uint32_t begin = 0, end = 0;  // end exclusive
};

// The header fields a tool needs, as the format's fields give them: the
// window's are signed 16-bit, so width and height (computed in 32 bits) may
// be 0 or negative.
struct PageHeader {
    uint32_t version = 0, encoding = 0, bitsPerPlane = 0, planes = 0;
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int32_t width = 0, height = 0;  // xMax - xMin + 1, yMax - yMin + 1
    int32_t planeBytesPerLine = 0;  // signed 16-bit, as the decoder takes it
    uint32_t paletteInfo = 0;
    uint8_t headerColours[6] = {};  // the first two of the header's 16 colours
};

// Where the filter takes a page's colours from.
enum class PaletteSource {
    None,      // 24-bit pages, and depths without a palette
    Header,    // the header's 16 colours (2, 4 and 16 colours)
    Trailing,  // the 256 colours behind the rows
    Fixed,     // black and white, or the eight colours of a 3-bit page
    Grey,      // a grey ramp: version 3 pages, or a 256-colour page missing its block
    // The 256 colours right behind the rows of a page that has bytes after
    // them, where the filter looks elsewhere: finding no block at the page's
    // end, it would take the grey ramp (what DOS-era transfers, XMODEM's 0x1A
    // padding, did to files); or, in a DCX file, it would take the block that
    // ends the bytes no page uses behind the page (paletteElsewhere). The
    // host takes this block (loadScannedPage); any reader finds it once those
    // bytes are gone (compactFile, pageBytesOf).
    AfterRows,
};
const char* paletteSourceName(PaletteSource source);

// The pixel depth a page's header gives: planes x bits per plane.
int32_t headerDepth(const PageHeader& header);

// What is wrong with a page before anything is decoded, the first that
// holds in this order.
enum class PageDamage {
    None,
    OutsidePageData,  // it starts at or beyond the end of the file, or inside the directory
    NoHeader,         // fewer than 128 bytes there, or no PCX marker
    EmptyWindow,      // width or height 0 or negative
    NoLoad,           // the filter refuses to load it before decoding: its rows have no layout it
                      // builds (pcxHasRowLayout)
    NoPaletteRoom,    // an 8-bit page that ends less than its 769-byte palette block from the start of the
                      // file: the filter has nowhere to look for the block and refuses the page, whatever its
                      // rows are
    TooDense,         // its header asks for more bytes than its coded bytes could give even at the densest
                      // coding (one coded pair gives at most 63 bytes)
    Truncated,        // its coded data ends before its last row
};

// One page as its directory entry, its header and its coded bytes describe
// it, before anything is decoded or allocated.
struct PageScan {
    int32_t number = 0;  // from 1
    ByteRange range;     // from its offset to the next page start in the file, or the end
    PageHeader header;   // read when the damage is None or comes after NoHeader
    // What the header asks the decoder for: height × planes × planeBytesPerLine,
    // 0 when any of them is 0 or negative.
    uint64_t bytesAsked = 0;
    // Rows whose coded data lies complete within the range: when it is below
    // the height, the data ends in row completeRows + 1 of header.height.
    int32_t completeRows = 0;
    uint32_t codedEnd = 0;  // one past the coded bytes the rows use, when all are complete
    // Rows the coded data within the range gives at least a byte of: the
    // height unless the data ends early (TooDense and Truncated pages).
    int32_t rowsBegun = 0;
    uint32_t bytesAfterPalette = 0;  // AfterRows: between the block and the page's end
    // AfterRows in a DCX file, where the filter reads the block that ends the
    // bytes behind the page, which no page uses (another page's palette, left
    // when it was taken out of the directory alone): every colour wrong.
    bool paletteElsewhere = false;
    PageDamage damage = PageDamage::None;
    std::string problem;                          // a line saying what the damage is; empty when there is none
    PaletteSource palette = PaletteSource::None;  // when the header was read
};

// Pillow's limit: a larger page is refused before anything is allocated for it.
const uint64_t DEFAULT_MAX_PIXELS = 89478485;

// The refusal of a page of width x height when it has more pixels than
// maxPixels (0: no limit), "20000 x 20000 is 400000000 pixels, more than the
// limit of 89478485"; empty within it.
std::string pixelLimitProblem(int32_t width, int32_t height, uint64_t maxPixels);

// The damage that keeps the host from loading a page as it stands: its rows
// have no layout, its palette block has no room, or its data ends early. Of those, a page whose data ends
// early is recoverable: it loads as far as its data goes when asked.
bool refusesLoad(PageDamage damage);
bool recoverable(PageDamage damage);

// What a page's palette source says on stderr where the host reads colours
// the filter would not; empty for every other source.
std::string paletteFinding(const PageScan& scan);

// Where the palette block that a page's colours are read from starts (its
// marker byte): the page's last 769 bytes for a Trailing page, right behind
// its rows for an AfterRows one; -1 for every other source.
int64_t paletteBlockStart(const PageScan& scan);

// A header whose encoding byte is not 1, run-length: the filter reads every
// page as run-length coded all the same, so an uncompressed page (0) decodes
// wrong. "encoding 0 (uncompressed), read as run-length"; empty for 1 and
// for a page whose header was not read.
std::string encodingFinding(const PageScan& scan);

// A page listed at or past the end of its file (OutsidePageData, with no
// bytes at all): the file was cut before it.
bool startsBeyondEnd(const PageScan& scan);
// How such a page is named: "page 5 starts beyond the end of the file: the
// file is cut"; page 0 gives "it starts ...", for a line that names the page
// already.
std::string cutPageText(int32_t page);

// Why a rewrite of the file (compaction, deletion, merge, every edit) cannot
// copy a page: it lies outside the file's page data, so it has no bytes of
// its own. "page 5 starts beyond the end of the file: the file is cut", "page
// 2: it starts inside the directory"; empty for any other page. Every rewrite
// refuses such a page, or leaves it out and names it.
std::string outsidePageProblem(const PageScan& page);

// outsidePageProblem of the first such page the file's directory lists,
// found from the directory alone; empty when there is none or the file
// cannot be read (its reading says why).
std::string firstOutsidePage(const std::string& path);

// For each page the file's directory lists, in order, the number (from 1) of
// the first page listed at the same offset: its own number unless it is a
// listing again of one page, whose bytes a command loads once and shows as
// often as it is listed. Found from the directory alone; empty when the file
// cannot be read.
std::vector<int32_t> firstListings(const std::string& path);

// The page's first listing in firstListings' answer: the page itself where
// the answer has none for it (a plain PCX file, a directory not read).
inline int32_t firstListingOf(const std::vector<int32_t>& first, int32_t page) {
    return page >= 1 && size_t(page) <= first.size() ? first[size_t(page) - 1] : page;
}

// The refusal, by every command but check (which names it as a finding), of
// a DCX file whose directory lists no page: "the file holds no pages". Empty
// for any other file: one that lists pages, a plain PCX file (one page) and a
// foreign file (refused for what it is).
std::string noPagesProblem(const FileStart& start);

// The bytes between a page's header and its range's end, its coded bytes;
// and whether its header asks for more bytes of rows (bytesAsked) than they
// could give even at the densest coding: a TooDense page, found from its
// header and range alone, whether its rows were counted or not.
uint64_t codedBytesOf(const PageScan& scan);
bool asksTooMuch(const PageScan& scan);

// Page `page` (from 1) of the file: reads the directory and that page's
// header, and scans only that page's coded bytes (none unless countRows:
// then the rows are not counted, and TooDense, Truncated and an AfterRows
// palette are not found). False
// (with problem set) when the file cannot be read, is too large, or has no
// such page.
bool scanPage(const std::string& path, int32_t page, PageScan* scan, std::string* problem, bool countRows = true);

// A page as inspectFile finds it. problem is the scan's, or the filter's
// reason when it refuses a page that the scan finds sound or without header.
struct PageLayout : PageScan {
    int32_t result = 0;     // of loading it through the filter; 0 when it was not loaded
    std::string overLimit;  // more pixels than the limit (pixelLimitProblem): not loaded, its whole range kept
    uint32_t usedEnd = 0;   // one past the bytes the page itself uses
};

struct FileLayout {
    FileKind kind = FileKind::Foreign;
    uint32_t size = 0;
    uint32_t directoryEnd = 0;  // end of the directory area; 0 for a plain PCX file
    std::vector<PageLayout> pages;
    std::vector<ByteRange> unused;  // DCX files only
    // What makes the file itself unreadable; a DCX file of no pages is
    // laid out all the same, with noPagesProblem here.
    std::string problem;
};
std::string noPagesProblem(const FileLayout& layout);

// Whether any page of the layout lies outside its page data.
bool listsOutsidePage(const FileLayout& layout);

// Runs work(i) for each i below count, in any order and side by side if it
// likes, and returns when all are done.
typedef std::function<void(size_t count, const std::function<void(size_t)>& work)> PageRunner;

// A file laid out in two steps on one open file, around the loads of its
// pages (inspectFile): scan() reads the directory and scans every page as
// scanPage does; measure(), once each page's load result is in, finds the
// bytes each page uses and, in a DCX file, the ranges no page uses. Each is
// false (with layout->problem set and the pages cleared) when the file cannot
// be read or is too large.
class FileScan {
public:
    explicit FileScan(const std::string& path);
    ~FileScan();
    FileScan(const FileScan&) = delete;
    FileScan& operator=(const FileScan&) = delete;

    bool scan(FileLayout* layout);
    bool measure(FileLayout* layout);

private:
    struct Open;
    std::unique_ptr<Open> open_;
};

// The 256 colours of the palette block a page's colours are read from
// (paletteBlockStart: a Trailing or an AfterRows page's), red, green, blue
// each; false when the page has none or they cannot be read.
bool readPaletteBlock(const std::string& path, const PageScan& scan, uint8_t triples[3 * 256]);

// Writes, at out's position, the file `source` as `layout` describes it
// without the bytes no page uses: a DCX file's pages in directory order, each
// page's used bytes copied unchanged behind a full directory (a page listed
// twice stored once); a plain PCX file as it is, but for the bytes after an
// AfterRows palette. Streams through a fixed buffer; every write is checked. False (problem set, with the system's
// reason for a failed read or write) for a foreign file, a page outside the
// file's page data (outsidePageProblem), a copy beyond the format's positions,
// or a source that changed since it was examined. With dropped given, a page
// outside the page data is left out instead and its outsidePageProblem added
// there; a file left with no page is refused. *size, when given, is the bytes
// written.
bool compactFile(const FileLayout& layout, const std::string& source, const Output& out, std::string* problem,
                 uint64_t* size = nullptr, std::vector<std::string>* dropped = nullptr);

// True when compactFile would write the file as it is, byte for byte: a plain
// PCX file that it copies whole, or a DCX file whose pages follow a full
// directory in its order with no byte between or behind them that no page
// uses.
bool alreadyCompact(const FileLayout& layout, const std::string& source);

// A page's own bytes in a file (header, coded rows, trailing palette), as a
// layout's page gives them: from range.begin to usedEnd.
// The refusal of more pages than a DCX directory lists.
std::string pageLimitText();

struct PageBytes {
    std::string path;
    ByteRange bytes;
};
PageBytes pageBytesOf(const std::string& path, const PageLayout& page);

// The bytes of each page of layout in order (pageBytesOf of source), the
// one rule of what every rewrite copies: false (problem set) at a page
// outside the page data (outsidePageProblem), or with dropped given, such a
// page left out and its outsidePageProblem added there, false when that
// leaves no page of a file that listed some.
bool pageCopiesOf(const FileLayout& layout, const std::string& source, std::vector<PageBytes>* copies,
                  std::string* problem, std::vector<std::string>* dropped = nullptr);

// Writes, at out's position, a file of the pages in order, each copied
// unchanged: with asDcx a DCX file (a full directory, then the pages, the
// same bytes of a source given many times stored once and listed as often),
// else one page as a plain PCX file. Streams through a fixed buffer, every write
// checked. False (problem set) for no pages, more than DCX_MAX_PAGES, several
// pages without asDcx, a result beyond the format's positions, or a source
// that cannot be read to the end of its page. *size, when given, is the bytes
// written.
bool writePageFile(const std::vector<PageBytes>& pages, bool asDcx, const Output& out, std::string* problem,
                   uint64_t* size = nullptr);

}  // namespace pcxhost
