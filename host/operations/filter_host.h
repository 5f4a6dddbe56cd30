// The four operations of the filter as the host calls them: through the
// exports of the library beside the program (filter()), with the host's
// callbacks and bitmaps. A save's depth conversion is the caller's.
#pragma once

#include <string>

#include "../base/bitmap.h"
#include "../base/filter_library.h"
#include "../base/reading.h"
#include "callbacks.h"

namespace pcxhost {

// The filter's failure in one line, its code named.
std::string resultLine(int32_t code);

// The compression a page's description names, as ASCII ('?' for any other
// character).
std::string compressionText(const FileInfo& info);

// A page's description as describeListedPage gives it, kept for a later
// step of the same command, which then need not ask the filter again.
struct PageDescription {
    int32_t page = 0;  // 0: none made
    int32_t result = FLT_ERR_PAGE_RANGE;
    FileInfo info{};
};

// The number of pages as describeFile reports it (1 for a plain PCX file),
// or a failure code for a missing or foreign file. The count is read from
// page 1's description, which is kept in firstPage when given.
int32_t countPages(const std::string& path, int32_t* pages, PageDescription* firstPage = nullptr);

// fltInfo of the page (describePage). A page number beyond the file's pages
// is FLT_ERR_PAGE_RANGE here, where the filter would describe the last page.
int32_t describeListedPage(const std::string& path, int32_t page, FileInfo* info);

// fltLoad of the page that describeListedPage described as info, into a
// bitmap of its size. Only the first `rows` rows are taken: the load ends
// after them, and the rows below stay blank (0 bytes).
int32_t loadDescribedPage(const std::string& path, const FileInfo& info, Bitmap* bitmap, int32_t rows = INT32_MAX);

// describeListedPage, then loadDescribedPage.
int32_t loadPage(const std::string& path, int32_t page, Bitmap* bitmap, FileInfo* info, int32_t rows = INT32_MAX);

// fltLoad of the page into the bitmap described by `bitmap` (its size and
// depth as fltInfo gives them), each row handed to rowCallback with
// callbackParam: for a host whose rows live elsewhere than a KernelBitmap's
// pixels (the callback finds its own record from the handle, which starts it).
int32_t loadRows(const std::string& path, int32_t page, BitmapHandle* bitmap, RowCallback rowCallback,
                 uint32_t callbackParam);

enum class Placement { NewFile, Append, Insert, Replace };

// Where fltSave puts a page, and at what depth.
struct PageSave {
    int32_t bitsPerPixel = 24;
    Placement placement = Placement::NewFile;
    int32_t page = 1;  // for Insert and Replace
};

// What a PCX header holds, for callers that check an image before it is
// saved: columns and rows, and the resolution in dpi on each axis (0 to it;
// savePage clamps a resolution to it).
extern const int32_t MAX_PAGE_SIDE;
extern const int32_t MAX_RESOLUTION;

// The refusal of a page that a PCX header cannot hold at bitsPerPixel, which
// the filter would refuse or a reader would take for another size: more
// columns or rows than the window's signed 16-bit fields hold ("70000 x 2: a
// PCX page holds at most 32768 columns and rows"), or a plane line longer
// than its field holds. Empty when it fits.
std::string pageSizeProblem(int32_t width, int32_t height, int32_t bitsPerPixel);

// fltSave of the bitmap into path, the host's callbacks handing the filter
// the source as convert makes it (resolutions clamped to 0-32767, the most
// the header's fields hold).
int32_t savePage(const std::string& path, const KernelBitmap& source, const PageSave& options,
                 const DepthConversion& convert);

// fltDeletePage; page -1 is the last page.
int32_t deletePage(const std::string& path, int32_t page);

}  // namespace pcxhost
