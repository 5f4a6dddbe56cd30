/*
 * Turns page operations on a file into filter calls: a zeroed request is filled with the path, the
 * page and any callbacks, and the filter's status goes back to the caller. Loading first describes
 * the page, sizes a bitmap from that description and lets rows arrive through storeRow. Saving
 * runs the other way, with rows handed out through fetchRow.
 */
#include "filter_host.h"

#include "callbacks.h"

namespace pcxhost {

int32_t countPages(const std::string& path, int32_t* pages) {
    FileInfo info{};
    info.structSize = FILE_INFO_SIZE;
    int32_t result = describeFile(path.c_str(), &info, FILE_INFO_SIZE, 0, 0);
    if (result == FLT_SUCCESS) *pages = info.totalPages;
    return result;
}

int32_t loadPage(const std::string& path, int32_t page, Bitmap* bitmap, FileInfo* info) {
    *info = FileInfo{};
    info->structSize = FILE_INFO_SIZE;
    int32_t result = describePage(path, page, info);
    if (result != FLT_SUCCESS) return result;
    // A description that names another page counts as out of range, before any bitmap is sized
    // from it.
    if (info->pageNumber != page) return FLT_ERR_PAGE_RANGE;
    Bitmap loaded = createBitmap(info->width, info->height, info->bitsPerPixel);
    if (!loaded) return FLT_ERR_NO_MEMORY;
    PageOptions options{};
    options.pageNumber = page;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &loaded->handle;
    request.rowCallback = storeRow;
    request.readBufferSize = 32768;
    request.pageOptions = &options;
    result = filter().fltLoad(&request);
    // The caller's bitmap is replaced only on success, whereas info has been overwritten by now
    // whatever the result.
    if (result == FLT_SUCCESS) *bitmap = std::move(loaded);
    return result;
}

int32_t savePage(const std::string& path, const KernelBitmap& source, const SaveOptions& options) {
    PageOptions page{};
    // The page number counts only for Insert and Replace. Append with options.page at 5, for
    // example, sends page 1, no page flag and SAVE_APPEND in the request flags.
    page.pageNumber =
        options.placement == Placement::Insert || options.placement == Placement::Replace ? options.page : 1;
    page.flags = options.placement == Placement::Insert    ? uint32_t{PAGE_INSERT}
                 : options.placement == Placement::Replace ? uint32_t{PAGE_REPLACE}
                                                           : 0u;
    SaveRequest request{};
    request.fileName = path.c_str();
    // The filter reads the source and hands it back to the callbacks; it never writes it.
    request.bitmap = const_cast<BitmapHandle*>(&source.handle);
    request.bitsPerPixel = options.bitsPerPixel;
    request.flags = options.placement == Placement::Append ? uint32_t{SAVE_APPEND} : 0u;
    request.saveParam1 = static_cast<uint32_t>(options.reduction);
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
