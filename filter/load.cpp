// filterLoad, the body of fltLoad: one page, row by row, to the host.
//
// The page is streamed: one row's plane lines, one merged row and the read
// buffer are all the memory a load takes, whatever the page's height.
#include "../dcx/dcx.h"
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "../pcx/pcx_load.h"
#include "../pcx/wide_bytes.h"
#include "operations.h"

namespace {

enum : uint32_t { LINE_SLACK = 8, ROW_SLACK = 20 };

bool isAcceptedDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32: return true;
    }
    return false;
}

struct LoadBuffers {
    uint8_t* lineBuffer;
    uint8_t* mergedRowBuffer;  // pages of two or more planes only
    uint8_t* readBuffer;
};

int64_t larger(int64_t a, int64_t b) { return a > b ? a : b; }

// The rows handed to the host span at least its bytesPerLine, and every byte
// that no row fills stays 0 from here on. Sizes stay below 2^31 + 20: the
// host's bytesPerLine is a signed 32-bit value, 255 planes of 32767 bytes are
// far less.
uint8_t* allocateZeroed(int64_t size) {
    auto* block = static_cast<uint8_t*>(kernelAllocate(static_cast<uint32_t>(size)));
    if (block != nullptr) fillBytes(block, 0, static_cast<size_t>(size));
    return block;
}

void freeBuffers(const LoadBuffers& buffers) {
    if (buffers.readBuffer != nullptr) kernelFree(buffers.readBuffer);
    if (buffers.mergedRowBuffer != nullptr) kernelFree(buffers.mergedRowBuffer);
    if (buffers.lineBuffer != nullptr) kernelFree(buffers.lineBuffer);
}

// Sizes in 64 bits: the host's bytesPerLine may be anything.
bool allocateBuffers(const LoadRequest* request, const PcxHeader& header, LoadBuffers* buffers) {
    int64_t planeBytes = header.planeBytesPerLine;
    int64_t planes = header.planes;
    int64_t hostRow = int64_t{request->bitmap->bytesPerLine} + ROW_SLACK;
    if (planes == 1) {
        buffers->lineBuffer = allocateZeroed(larger(planeBytes + ROW_SLACK, hostRow));
        if (buffers->lineBuffer == nullptr) return false;
    } else {
        uint32_t depth = pcxDepth(header.planes, header.bitsPerPlane);
        int64_t lineLength = pcxDecodedLineLength(header.planes, header.planeBytesPerLine);
        int64_t extra = depth == 3 ? planeBytes : depth == 2 ? 2 * planeBytes : 0;
        buffers->lineBuffer = allocateZeroed(lineLength + LINE_SLACK);
        if (buffers->lineBuffer == nullptr) return false;
        buffers->mergedRowBuffer = allocateZeroed(larger(lineLength + extra + ROW_SLACK, hostRow));
        if (buffers->mergedRowBuffer == nullptr) return false;
    }
    buffers->readBuffer = static_cast<uint8_t*>(kernelAllocate(request->readBufferSize));
    return buffers->readBuffer != nullptr;
}

int32_t deliverRows(const LoadRequest* request, const PcxHeader& header, KernelFile file, const LoadBuffers& buffers) {
    // The vector paths, asked once per load.
    const uint32_t paths = processorPaths();
    RleDecoderState decoder;
    pcxStartDecoder(&decoder, buffers.readBuffer, request->readBufferSize, paths & WINDOW_PATHS);

    BitmapHandle* bitmap = request->bitmap;
    int32_t planeBytes = header.planeBytesPerLine;
    uint32_t planes = header.planes;
    uint8_t* row = planes > 1 ? buffers.mergedRowBuffer : buffers.lineBuffer;
    int32_t result = FLT_SUCCESS;
    // The host may change the height while rows arrive.
    for (int32_t r = 0; r < bitmap->height; ++r) {
        // A short count leaves zeros where the data ran out; the row still goes.
        for (uint32_t p = 0; p < planes; ++p) {
            pcxDecodeLine(&decoder, file, buffers.lineBuffer + p * planeBytes, planeBytes);
        }
        if (planes > 1) {
            pcxMergePlanes(buffers.lineBuffer, planeBytes, planes, header.bitsPerPlane, row, paths);
        }
        uint32_t flags = ROW_ALWAYS | (r == 0 ? ROW_FIRST : 0u) | (r == bitmap->height - 1 ? ROW_LAST : 0u);
        result = request->rowCallback(request->userData, bitmap, row, flags, r, 1, request->callbackParam);
        if (result != FLT_SUCCESS) break;
    }
    return result;
}

// The load's own failures to reach its page or to have its buffers give the
// host's bitmap back.
int32_t releaseBitmap(BitmapHandle* bitmap, int32_t result) {
    kernelReleaseBitmap(bitmap);
    return result;
}

int32_t loadFromFile(const LoadRequest* request, KernelFile file) {
    BitmapHandle* bitmap = request->bitmap;
    int32_t page = request->pageOptions->pageNumber;
    uint32_t pageStart = 0;
    uint32_t pageEnd = 0;
    PcxHeader header;
    int32_t result = dcxLocatePage(file, &page, &pageStart, &pageEnd);
    if (result == FLT_SUCCESS) result = pcxReadHeader(file, pageStart, &header);
    if (result == FLT_ERR_SEEK) return releaseBitmap(bitmap, result);
    if (result != FLT_SUCCESS) return result;
    if (!pcxHasRowLayout(header)) return FLT_ERR_FORMAT;

    bitmap->xResolution = header.hDpi;
    bitmap->yResolution = header.vDpi;
    bitmap->viewPerspective = VIEW_TOP_DOWN;
    if (bitmap->colorOrder > 1) bitmap->colorOrder = 0;

    result = pcxDerivePalette(&header, file, pageEnd, bitmap);
    if (result != FLT_SUCCESS) return releaseBitmap(bitmap, result);
    // Rows decoded from anywhere but the first coded byte would be another
    // page's data or none, delivered as if they were this page's.
    if (!seekTo(file, uint64_t{pageStart} + PCX_HEADER_SIZE)) return releaseBitmap(bitmap, FLT_ERR_SEEK);

    LoadBuffers buffers{};
    if (!allocateBuffers(request, header, &buffers)) {
        freeBuffers(buffers);
        return releaseBitmap(bitmap, FLT_ERR_NO_MEMORY);
    }
    result = deliverRows(request, header, file, buffers);
    freeBuffers(buffers);
    return result;
}

}  // namespace

int32_t filterLoad(const LoadRequest* request) {
    if (!isAcceptedDepth(request->bitmap->bitsPerPixel)) return FLT_ERR_BITS_PER_PIXEL;
    if (request->fileName == nullptr) return FLT_ERR_PARAMETER;
    KernelFile file = kernelOpen(request->fileName, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (file == KERNEL_NO_FILE) return FLT_ERR_OPEN;
    int32_t result = loadFromFile(request, file);
    kernelClose(file);
    return result;
}
