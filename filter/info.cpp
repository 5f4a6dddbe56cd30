// filterInfo, the body of fltInfo: what one page holds, from its header alone.
#include "../dcx/dcx.h"
#include "../interface/flt_result.h"
#include "../pcx/pcx_load.h"
#include "operations.h"

namespace {

// "Run Length" and its terminating zero, as UTF-16 units.
constexpr uint16_t COMPRESSION_TEXT[] = {'R', 'u', 'n', ' ', 'L', 'e', 'n', 'g', 't', 'h', 0};
static_assert(sizeof COMPRESSION_TEXT == 22, "the compression text is 22 bytes");

bool isReportedDepth(int32_t depth) { return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 24; }

}  // namespace

int32_t filterInfo(const InfoRequest* request) {
    KernelFile file = request->fileHandle;
    uint32_t pageStart = 0;
    uint32_t pageEnd = 0;

    // A lookup that fails (it could not allocate, or not reach the directory or
    // the end) says nothing about the file.
    int32_t totalPages = DCX_PAGE_COUNT_REQUEST;
    if (dcxLocatePage(file, &totalPages, &pageStart, &pageEnd) != FLT_SUCCESS) return FLT_ERR_FORMAT;
    int32_t page = request->pageOptions->pageNumber;
    if (dcxLocatePage(file, &page, &pageStart, &pageEnd) != FLT_SUCCESS) return FLT_ERR_FORMAT;

    PcxHeader header;
    if (pcxReadHeader(file, pageStart, &header) != FLT_SUCCESS || header.version > PCX_VERSION) {
        return FLT_ERR_FORMAT;
    }

    FileInfo* info = request->info;
    info->format = FORMAT_PCX;
    info->width = pcxWindowWidth(header.xMin, header.xMax);
    info->height = pcxWindowHeight(header.yMin, header.yMax);
    info->bitsPerPixel = static_cast<int32_t>(pcxDepth(header.planes, header.bitsPerPlane));
    // Three 1-bit planes are delivered at 4 bits per pixel.
    if (info->bitsPerPixel == 3) {
        info->bitsPerPixel = 4;
    } else if (!isReportedDepth(info->bitsPerPixel)) {
        return FLT_ERR_FORMAT;
    }
    // Rows padded to 4 bytes; unsigned so that odd windows wrap instead of overflowing.
    uint32_t rowBytes =
        ((static_cast<uint32_t>(info->bitsPerPixel) * static_cast<uint32_t>(info->width) + 31) >> 3) & ~3u;
    info->imageSize = rowBytes * static_cast<uint32_t>(info->height);
    info->xResolution = header.hDpi;
    info->yResolution = header.vDpi;
    info->viewPerspective = VIEW_TOP_DOWN;
    info->colorOrder = 0;
    for (uint32_t k = 0; k < sizeof COMPRESSION_TEXT / sizeof COMPRESSION_TEXT[0]; ++k) {
        info->compression[k] = COMPRESSION_TEXT[k];
    }
    info->pageNumber = page;
    info->totalPages = totalPages;
    return FLT_SUCCESS;
}
