#include "filter_host.h"

#include <algorithm>

#include "callbacks.h"
#include "pcx/pcx_format.h"

namespace pcxhost {

std::string resultLine(int32_t code) { return std::string(fltResultText(code)) + " (" + fltResultName(code) + ")"; }

std::string compressionText(const FileInfo& info) {
    std::string text;
    for (uint16_t unit : info.compression) {
        if (unit == 0) break;
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

namespace {

// describePage's result as describeListedPage gives it.
int32_t listedResult(int32_t page, int32_t described, const FileInfo& info) {
    return described == FLT_SUCCESS && info.pageNumber != page ? FLT_ERR_PAGE_RANGE : described;
}

}  // namespace

int32_t countPages(const std::string& path, int32_t* pages, PageDescription* firstPage) {
    FileInfo info{};
    info.structSize = FILE_INFO_SIZE;
    const int32_t described = describePage(path, 1, &info);
    if (firstPage != nullptr) *firstPage = {1, listedResult(1, described, info), info};
    int32_t result = describedFile(path.c_str(), described, &info);
    if (result == FLT_SUCCESS) *pages = info.totalPages;
    return result;
}

namespace {

// What storeWantedRow returns once the rows wanted are in: no result of the
// filter's, so the load ends with it.
constexpr int32_t ROWS_WANTED_IN = 0;

// storeRow for the first callbackParam rows, the count wanted; the load ends
// after the last of them (at once when none is wanted).
int32_t FLT_API storeWantedRow(uint32_t userData, BitmapHandle* bitmap, uint8_t* rowData, uint32_t flags,
                               int32_t rowIndex, uint32_t rowCount, uint32_t rowsWanted) {
    if (uint32_t(rowIndex) < rowsWanted) storeRow(userData, bitmap, rowData, flags, rowIndex, rowCount, rowsWanted);
    return uint32_t(rowIndex) + 1 < rowsWanted ? FLT_SUCCESS : ROWS_WANTED_IN;
}

}  // namespace

int32_t describeListedPage(const std::string& path, int32_t page, FileInfo* info) {
    *info = FileInfo{};
    info->structSize = FILE_INFO_SIZE;
    return listedResult(page, describePage(path, page, info), *info);
}

int32_t loadDescribedPage(const std::string& path, const FileInfo& info, Bitmap* bitmap, int32_t rows) {
    Bitmap loaded = createBitmap(info.width, info.height, info.bitsPerPixel);
    if (!loaded) return FLT_ERR_NO_MEMORY;
    const bool cut = rows < info.height;
    int32_t result = loadRows(path, info.pageNumber, &loaded->handle, cut ? storeWantedRow : storeRow,
                              cut ? uint32_t(std::max(rows, 0)) : 0);
    if (cut && result == ROWS_WANTED_IN) result = FLT_SUCCESS;
    if (result == FLT_SUCCESS) *bitmap = std::move(loaded);
    return result;
}

int32_t loadPage(const std::string& path, int32_t page, Bitmap* bitmap, FileInfo* info, int32_t rows) {
    int32_t result = describeListedPage(path, page, info);
    return result == FLT_SUCCESS ? loadDescribedPage(path, *info, bitmap, rows) : result;
}

// The filter's read buffer for a load: a system read costs microseconds
// on a virtual machine, a page of 4 MB took 5 % longer in reads of 32 KiB
// than of 256 KiB, which still stay in the processor's second-level cache
// (more gained nothing).
constexpr uint32_t LOAD_READ_BUFFER_SIZE = 256 * 1024;

int32_t loadRows(const std::string& path, int32_t page, BitmapHandle* bitmap, RowCallback rowCallback,
                 uint32_t callbackParam) {
    PageOptions options{};
    options.pageNumber = page;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.rowCallback = rowCallback;
    request.callbackParam = callbackParam;
    request.readBufferSize = LOAD_READ_BUFFER_SIZE;
    request.pageOptions = &options;
    return filter().fltLoad(&request);
}

const int32_t MAX_PAGE_SIDE = PCX_MAX_WINDOW;
const int32_t MAX_RESOLUTION = PCX_MAX_RESOLUTION;

std::string pageSizeProblem(int32_t width, int32_t height, int32_t bitsPerPixel) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > int32_t{PCX_MAX_WINDOW} || height > int32_t{PCX_MAX_WINDOW})
        return size + ": a PCX page holds at most " + std::to_string(PCX_MAX_WINDOW) + " columns and rows";
    // A plane line is rounded up to an even number of bytes.
    const int64_t pixelsPerByte = bitsPerPixel == 1 ? 8 : bitsPerPixel == 4 ? 2 : 1;
    const int64_t columns = std::min<int64_t>(PCX_MAX_WINDOW, (PCX_MAX_LINE_LENGTH & ~1u) * pixelsPerByte);
    if (width > columns)
        return size + ": a PCX page of " + std::to_string(bitsPerPixel) + " bits holds at most " +
               std::to_string(columns) + " columns";
    return "";
}

int32_t savePage(const std::string& path, const KernelBitmap& source, const PageSave& options,
                 const DepthConversion& convert) {
    PageOptions page{};
    page.pageNumber =
        options.placement == Placement::Insert || options.placement == Placement::Replace ? options.page : 1;
    page.flags = options.placement == Placement::Insert    ? uint32_t{PAGE_INSERT}
                 : options.placement == Placement::Replace ? uint32_t{PAGE_REPLACE}
                                                           : 0u;
    SaveSource from = saveSource(source, convert);
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &from.handle;
    request.bitsPerPixel = options.bitsPerPixel;
    request.flags = options.placement == Placement::Append ? uint32_t{SAVE_APPEND} : 0u;
    request.fileInfoFn = describeFile;
    request.saveBeginFn = beginSave;
    request.saveEndFn = endSave;
    request.saveGetRowFn = fetchRow;
    request.pageOptions = &page;
    return filter().fltSave(&request);
}

int32_t deletePage(const std::string& path, int32_t page) {
    DeleteRequest request{};
    request.fileName = path.c_str();
    request.page = page;
    return filter().fltDeletePage(&request);
}

}  // namespace pcxhost
