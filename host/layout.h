// Where a PCX or DCX file's pages lie, read from its bytes: the directory,
// each page's range and the bytes it uses, and the ranges no page uses any
// more (left by replaced and deleted pages). The pages themselves are checked
// through the filter.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace pcxhost {

typedef std::vector<uint8_t> Bytes;

enum class FileKind { Foreign, Pcx, Dcx };

struct FileStart {
    FileKind kind = FileKind::Foreign;
    int32_t pageCount = 0;  // listed in a DCX directory; 1 for a PCX file
};

// From the file's first bytes: the DCX magic makes it a DCX file, the PCX
// marker byte 10 a PCX file; anything else (a missing file too) is foreign.
FileStart readFileStart(const std::string& path);

struct ByteRange {
    uint32_t begin, end;  // end exclusive
};

struct PageLayout {
    int32_t number = 0;
    ByteRange range{};  // from its offset to the next page start in the file, or the end
    uint32_t usedEnd = 0;  // one past the bytes the page itself uses
    int32_t result = 0;    // of loading it through the filter
    std::string problem;   // what is wrong with it; empty when sound
    // An 8-bit page whose own palette follows its rows but which is followed
    // by bytes no page uses: the filter reads its palette from the end of
    // those instead.
    bool paletteElsewhere = false;
};

struct FileLayout {
    FileKind kind = FileKind::Foreign;
    uint32_t size = 0;
    uint32_t directoryEnd = 0;  // end of the directory area; 0 for a plain PCX file
    std::vector<PageLayout> pages;
    std::vector<ByteRange> unused;  // DCX files only
    std::string problem;            // what makes the file itself unreadable
};

// Reads the file and lays it out; every page is loaded through the filter.
// False (with problem set) when it cannot be read or is too large.
bool examineFile(const std::string& path, FileLayout* layout, Bytes* bytes);

// A DCX file of the same pages in the same order, each page's used bytes
// copied unchanged behind a full directory; a plain PCX file unchanged.
// False when a page lies outside the file's page data.
bool compactBytes(const FileLayout& layout, const Bytes& bytes, Bytes* compacted);

}  // namespace pcxhost
