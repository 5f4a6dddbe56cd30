/*
 * Reads and writes little-endian fields in byte vectors and, on top of them, builds, edits and
 * lists DCX directories. Directory slot i sits at byte 4 + 4 * i, behind the four-byte magic. The
 * accessors index without bounds checks, so callers must pass offsets whose bytes exist.
 */
#include "byte_kit.h"

#include <algorithm>

#include "dcx/dcx.h"
#include "interface/bytes.h"

uint16_t le16At(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

uint32_t le32At(const Bytes& bytes, size_t at) { return loadLe32(&bytes[at]); }

void putLe16(Bytes* bytes, size_t at, uint16_t value) {
    (*bytes)[at] = static_cast<uint8_t>(value);
    (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(Bytes* bytes, size_t at, uint32_t value) { storeLe32(&(*bytes)[at], value); }

Bytes le32Bytes(std::initializer_list<uint32_t> values) {
    Bytes bytes(4 * values.size());
    size_t at = 0;
    for (uint32_t v : values) putLe32(&bytes, (at++) * 4, v);
    return bytes;
}

Bytes dcxDirectoryBytes(const std::vector<uint32_t>& entries, size_t size) {
    // Room for the whole list comes first, so setDcxEntry stays in bounds; the cut follows. Three
    // entries with size 10 fill 16 bytes, then end inside the second entry.
    Bytes file(std::max(size, 4 + 4 * entries.size()), 0);
    putLe32(&file, 0, DCX_MAGIC);
    for (size_t i = 0; i < entries.size(); ++i) setDcxEntry(&file, i, entries[i]);
    file.resize(size);
    return file;
}

uint32_t dcxEntry(const Bytes& file, size_t i) { return le32At(file, 4 + 4 * i); }

void setDcxEntry(Bytes* file, size_t i, uint32_t offset) { putLe32(file, 4 + 4 * i, offset); }

std::vector<uint32_t> listedPages(const Bytes& file) {
    std::vector<uint32_t> pages;
    if (file.size() < 4 || le32At(file, 0) != DCX_MAGIC) {
        if (!file.empty()) pages.push_back(0);
        return pages;
    }
    // The filter reads the area into zeros: a file ending inside it, even
    // inside an entry, reads as if zeros followed.
    Bytes area(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(file.size(), DCX_DIRECTORY_SIZE)));
    area.resize(DCX_DIRECTORY_SIZE, 0);
    for (size_t i = 0; i < DCX_MAX_PAGES; ++i) {
        uint32_t entry = le32At(area, 4 + 4 * i);
        // The first zero entry ends the list, so a directory that starts with one lists no pages.
        if (entry == 0) break;
        pages.push_back(entry);
    }
    return pages;
}
