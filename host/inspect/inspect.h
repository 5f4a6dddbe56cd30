// Pages as the host reads them: one page inspected before anything is
// allocated for it (its description, its scan, the limit and the verdict on
// loading it, and its fields as pcxtool info and the Python module give them),
// a whole file's pages scanned and loaded, and the load of a scanned page
// through the filter: the one inspection of pcxtool and the Python module.
#pragma once

#include <stdint.h>

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "../base/bitmap.h"
#include "../base/filter_library.h"
#include "../io/host_result.h"
#include "../layout/layout.h"

namespace pcxhost {

struct PageDescription;  // host/operations/filter_host.h

// The page as the host reads what it has scanned: through the filter
// (loadPage), only the rows its data begins decoded (the others filled with
// the page's white, its lightest palette entry or white at 24 bits, rather
// than decoded from whatever follows the page), and an AfterRows page's
// palette taken from behind its rows. The one load of pcxtool and the Python
// module. The page is described first, as loadPage describes it.
int32_t loadScannedPage(const std::string& path, const PageScan& scan, Bitmap* bitmap, FileInfo* info);

// What a page loaded as far as its data goes (recoverable damage) keeps:
// "3 of 10 rows recovered, row 4 in part, the rest filled with white", and
// "; its palette was lost: it is grey" for an 8-bit page whose block went with
// the rest of its data; for a page whose plane lines are narrower than its
// window (narrowLineProblem), "12 of 88 columns recovered, the rest blank".
// Empty for a page that is not so damaged.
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
    // The kind of the first of failure (Filter for the filter's refusal, Format for
    // the library's of a cut page or an empty window, File for a file the scan
    // cannot read), overLimit (OverLimit) and damage (Damaged); Success for none.
    HostResult kind = HostResult::Success;
    std::string overLimit;  // pixelLimitProblem: more pixels than allowed, not loaded
    std::string damage;     // what is wrong with its data (refusesLoad)
    bool loadable = true;   // a page whose data ends early loads as far as it goes; one without row layout not at all
    PageScan scan;          // its header and palette source, when headerRead
    bool headerRead = false;
};

// described, when it is this page's, is taken for its description rather
// than asking the filter again, and scanned (a page of inspectFile's layout),
// when it is this page's, for its scan rather than reading it again. Without
// countRows the page's coded bytes are not counted (scanPage): its failure
// and limit are found as with them, but of the damage only what its header
// shows.
PageInspection inspectPage(const std::string& path, int32_t page, uint64_t maxPixels,
                           const PageDescription* described = nullptr, const PageScan* scanned = nullptr,
                           bool countRows = true);

// The inspection of page `page`, a listing again of the page `first` is the
// inspection of (firstListings): the same findings, named as page `page`.
// Its scan still names the first listing, whose load gives both.
PageInspection listedAgain(const PageInspection& first, int32_t page);

// loadScannedPage of a page that loadVerdict lets load, from what its
// inspection found: its description and its scan, neither asked again.
int32_t loadInspectedPage(const std::string& path, const PageInspection& inspection, Bitmap* bitmap);

// A plane line narrower than the window: its bytes hold fewer pixels (bytes
// per plane line x 8 / bits per plane) than the window is wide. The filter
// leaves the columns past the line blank; other readers read past it or
// refuse the page, so the page is damaged, loaded only as far as it goes
// when asked. "its plane lines of 12 bytes hold 12 of the window's 88
// columns"; empty for a line that covers the window, and for a negative
// field, whose rows have no layout (refused as such).
std::string narrowLineProblem(const PageHeader& header);

// Whether a page may be loaded, or the first reason it may not.
enum class LoadVerdict { Load, Failure, OverLimit, Damaged };
// A page is loaded unless it cannot be described, it is over the limit, or
// its data is damaged, unless it is only cut short and damagedToo (then it
// loads as far as its data goes). A negative origin (an origin field of
// 0x8000 and up before its end field) is read as the filter reads it, by
// every front end.
LoadVerdict loadVerdict(const PageInspection& inspection, bool damagedToo);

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
// allocate for its full size. A page listed many times is scanned and loaded
// once, its other listings given the same findings. False (with problem set)
// when the file cannot be read or is too large. A page that loadedByCaller
// picks is not loaded here: the caller, which decodes it anyway, judges it
// by its own inspection (inspectPage, given the page's scan) and load
// instead, so that the page is decoded once. Its bytes are not for copying:
// they are measured as if it loaded.
bool inspectFile(const std::string& path, FileLayout* layout, const PageRunner& forEach = nullptr,
                 uint64_t maxPixels = DEFAULT_MAX_PIXELS,
                 const std::function<bool(const PageLayout&)>& loadedByCaller = nullptr);

}  // namespace pcxhost
