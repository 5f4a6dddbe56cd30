// Pages as the host reads them: one page inspected before anything is
// allocated for it (its description, its scan, the limit and the verdict on
// loading it, and its fields as pcxtool info and the Python module give them),
// a whole file's pages scanned and loaded, and the load of a scanned page
// through the filter: the one inspection of pcxtool and the Python module.
#pragma once

#include <stdint.h>

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "../base/bitmap.h"
#include "../base/filter_library.h"
#include "../layout/layout.h"

namespace pcxhost {

// The page as the host reads what it has scanned: through the filter
// (loadPage), only the rows its data begins decoded (the others filled with
// the page's white, its lightest palette entry or white at 24 bits, rather
// than decoded from whatever follows the page), and an AfterRows page's
// palette taken from behind its rows. The one load of pcxtool and the Python
// module.
int32_t loadScannedPage(const std::string& path, const PageScan& scan, Bitmap* bitmap, FileInfo* info);

// What a page loaded as far as its data goes (recoverable damage) keeps:
// "3 of 10 rows recovered, row 4 in part, the rest filled with white", and
// "; its palette was lost: it is grey" for an 8-bit page whose block went with
// the rest of its data. Empty for a page that is not so damaged.
std::string recoveryText(const PageScan& scan);

// What a page is before anything is allocated for it: the filter's
// description and what the scan of its header and coded bytes found, the
// first failure of them in this order: a page that starts beyond the end of
// a cut file, named as such; a window the signed fields make empty
// or negative, named as such whatever the filter made of it; the filter's
// refusal to describe it; a file the scan cannot read.
struct PageInspection {
    int32_t page = 0;
    FileInfo info{};
    std::string failure;                // it cannot be described: no size to show, nothing to load
    bool cut = false;                   // failure is cutPageText: the file ends before the page starts
    int32_t failureCode = FLT_SUCCESS;  // the filter's result behind failure, 0 for a file the scan cannot read
    std::string overLimit;              // pixelLimitProblem: more pixels than allowed, not loaded
    std::string damage;                 // what is wrong with its data (refusesLoad)
    bool loadable = true;  // a page whose data ends early loads as far as it goes; one without row layout not at all
    PageScan scan;         // its header and palette source, when headerRead
    bool headerRead = false;
    // negativeOriginProblem of its header: the filter reads the page, other
    // readers do not; each front end says whether it loads it.
    std::string negativeOrigin;
};

PageInspection inspectPage(const std::string& path, int32_t page, uint64_t maxPixels);

// An origin field past its end field, the two read unsigned: in the format's
// signed fields, a negative origin (0x8000 and up; 0xFFFF is -1) before an
// end at 0 or more. The filter reads such a window as the signed fields give
// it; other readers (Pillow's among them) read the fields unsigned, find the
// origin past the end, and refuse the size or make it out differently. "the
// window's x origin field 65535 lies past its end field 446: a negative
// origin"; empty when each origin lies at or before its end.
std::string negativeOriginProblem(const PageHeader& header);

// Whether a page may be loaded, or the first reason it may not.
enum class LoadVerdict { Load, Failure, OverLimit, NegativeOrigin, Damaged };
// A page is loaded unless it cannot be described, it is over the limit, its
// origin is negative and refuseNegativeOrigin, or its data is damaged, unless
// it is only cut short and damagedToo (then it loads as far as its data goes).
LoadVerdict loadVerdict(const PageInspection& inspection, bool damagedToo, bool refuseNegativeOrigin);

// "page 3 is damaged: " and the damage.
std::string damagedText(int32_t page, const std::string& damage);

// The page's fields in order, as pcxtool info --json names them: page; then
// error when it cannot be described, else width, height, bitsPerPixel,
// imageSize, xResolution, yResolution and compression as the filter
// describes it, version, encoding, bitsPerPlane, planes and paletteSource as
// its header says when it was read, and refused (over the limit) or damaged.
nlohmann::ordered_json pageFields(const PageInspection& inspection);

// Lays the file out, scanning every page as scanPage does and loading each
// one through the filter (through forEach when given), except pages outside
// the page data, those whose header the scan refuses (EmptyWindow, NoLoad,
// TooDense), whose load could only allocate for nothing or fail, and those of
// more pixels than maxPixels (0: no limit), which a hostile header would make
// allocate for its full size. False (with problem set) when the file cannot
// be read or is too large.
bool inspectFile(const std::string& path, FileLayout* layout, const PageRunner& forEach = nullptr,
                 uint64_t maxPixels = DEFAULT_MAX_PIXELS);

}  // namespace pcxhost
