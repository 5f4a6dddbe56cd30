// Pages as the host reads them: each page's scan, then its load through the
// filter, the one load of pcxtool and the Python module.
#pragma once

#include <stdint.h>

#include <string>

#include "../base/bitmap.h"
#include "../base/filter_library.h"
#include "../layout/layout.h"

namespace pcxhost {

// The page as the host reads what it has scanned: through the filter
// (loadPage), only the rows its data begins decoded (the others stay blank
// rather than be decoded from whatever follows the page), and an AfterRows
// page's palette taken from behind its rows. The one load of pcxtool and the
// Python module.
int32_t loadScannedPage(const std::string& path, const PageScan& scan, Bitmap* bitmap, FileInfo* info);

// Lays the file out, scanning every page as scanPage does and loading each
// one through the filter (through forEach when given), except pages outside
// the page data, those whose header the scan refuses (EmptyWindow, NoLoad,
// TooDense), whose load could only allocate for nothing or fail, and those of
// more pixels than maxPixels (0: no limit), which a hostile header would make
// allocate for its full size. False (with problem set) when the file cannot
// be read or is too large.
bool examineFile(const std::string& path, FileLayout* layout, const PageRunner& forEach = nullptr,
                 uint64_t maxPixels = DEFAULT_MAX_PIXELS);

}  // namespace pcxhost
