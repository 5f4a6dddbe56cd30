// The DCX multi-page container.
//
// A DCX file begins with its directory area, DCX_DIRECTORY_SIZE bytes of
// little-endian dwords: the magic, then page offsets from the start of the
// file, ended by the first zero entry. At most DCX_MAX_PAGES are listed; the
// last dword of the area is only ever the terminator slot of a full list. A
// page ends at the smallest listed offset above its start, or at the end of
// the file. A file without the magic is a plain PCX file: one page, offset 0.
#pragma once

#include <stdint.h>

enum : uint32_t {
    DCX_MAGIC = 987654321u,  // 0x3ADE68B1
    DCX_DIRECTORY_SIZE = 4100,
    DCX_MAX_PAGES = 1023,
};
