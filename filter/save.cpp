// filterSave, the body of fltSave: one host bitmap as a PCX page, in a file of
// its own or listed in a DCX directory and written at the end of the file.
#include "../dcx/dcx.h"
#include "../interface/bytes.h"
#include "../interface/flt_result.h"
#include "../pcx/cpu.h"
#include "../pcx/pcx.h"
#include "../pcx/pcx_save.h"
#include "../pcx/wide_bytes.h"
#include "operations.h"

namespace {

// What one save holds; everything here is released by finishSave.
struct Save {
    SaveRequest* request;
    int32_t bitsPerPixel;
    uint32_t flags;  // the copy SaveBeginFn and SaveEndFn get the address of
    BitmapHandle* workingBitmap = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePalette* palette = nullptr;
    KernelFile file = KERNEL_NO_FILE;
    uint32_t position = 0;  // where the next write lands
    int32_t lineLength = 0;
    uint8_t* codedLineBuffer = nullptr;
    uint8_t* planeBuffer = nullptr;
    uint32_t paths = 0;  // the processor's vector paths, for the coder and the split of 24-bit rows
};

// The clean-up order is fixed: file, then the host's working copy, then our
// buffers.
int32_t finishSave(Save& save, int32_t result) {
    if (save.file != KERNEL_NO_FILE) kernelClose(save.file);
    SaveRequest* request = save.request;
    request->saveEndFn(request->bitmap, &save.workingBitmap, &save.flags, &save.rowBuffer, &save.palette);
    if (save.planeBuffer != nullptr) kernelFree(save.planeBuffer);
    if (save.codedLineBuffer != nullptr) kernelFree(save.codedLineBuffer);
    return result;
}

// Sizes and takes the two buffers, for a width the header holds. A working
// bitmap whose row is shorter than the line the encoder reads is refused as
// if the memory could not be had.
int32_t allocateBuffers(Save& save) {
    const BitmapHandle* working = save.workingBitmap;
    const int64_t lineLength = pcxLineLength(working->width, save.bitsPerPixel);
    if (working->bytesPerLine < lineLength) return FLT_ERR_NO_MEMORY;
    save.lineLength = static_cast<int32_t>(lineLength);
    const uint32_t codedSize = 2 * static_cast<uint32_t>(working->width) + 4;
    save.codedLineBuffer = static_cast<uint8_t*>(kernelAllocate(codedSize));
    if (save.codedLineBuffer == nullptr) return FLT_ERR_NO_MEMORY;
    if (save.bitsPerPixel == 24) {
        const uint32_t planeSize = static_cast<uint32_t>(working->bytesPerLine);
        save.planeBuffer = static_cast<uint8_t*>(kernelAllocate(planeSize));
        if (save.planeBuffer == nullptr) return FLT_ERR_NO_MEMORY;
        // The pad byte of an odd width is coded but never filled from a row.
        fillBytes(save.planeBuffer, 0, planeSize);
    }
    return FLT_SUCCESS;
}

int32_t openFile(Save& save, uint32_t mode) {
    save.file = kernelOpen(save.request->fileName, mode, KERNEL_PERMISSION_WRITE);
    return save.file == KERNEL_NO_FILE ? FLT_ERR_CREATE : FLT_SUCCESS;
}

// The most bytes the page can take: the header, every plane line of every row
// at the encoder's worst of two bytes per byte, and the trailing block. Below
// 2^64: the line length stays under 2^15 and the rows under 2^31.
uint64_t pageBound(const Save& save) {
    const int32_t height = save.request->bitmap->height;
    const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 0;
    const uint64_t planes = save.bitsPerPixel == 24 ? 3 : 1;
    const uint64_t trailer = save.bitsPerPixel == 8 ? uint64_t{PCX_TRAILING_PALETTE_SIZE} : 0;
    return PCX_HEADER_SIZE + rows * planes * 2 * static_cast<uint64_t>(save.lineLength) + trailer;
}

// Opens the target and lists the page in its directory where one is due;
// the file position is then where the page goes.
int32_t openTarget(Save& save) {
    SaveRequest* request = save.request;
    PageOptions* options = request->pageOptions;
    const int32_t page = options->pageNumber;
    const bool replace = (options->flags & PAGE_REPLACE) != 0;
    const bool append = (request->flags & SAVE_APPEND) != 0;
    if (page <= 1 && !append && (options->flags & (PAGE_REPLACE | PAGE_INSERT)) == 0) {
        return openFile(save, KERNEL_MODE_CREATE_READ_WRITE);
    }
    if (append) options->flags &= ~(PAGE_REPLACE | PAGE_INSERT);

    FileInfo info;
    fillBytes(&info, 0, sizeof info);
    info.structSize = FILE_INFO_SIZE;
    info.totalPages = 1;
    const bool existing =
        request->fileInfoFn(request->fileName, &info, FILE_INFO_SIZE, 0, 0) == FLT_SUCCESS && info.format == FORMAT_PCX;
    const int32_t total = info.totalPages;

    bool directory;
    uint32_t mode = KERNEL_MODE_CREATE_READ_WRITE;
    if (existing) {
        if (total <= 0) return FLT_ERR_WRITE;
        // Only page 1 of a one-page file may be replaced by rewriting the
        // file; a higher page goes through the directory (where it is
        // appended), so the page already there survives.
        directory = !(total == 1 && replace && page <= 1);
        if (directory) mode = KERNEL_MODE_READ_WRITE;
    } else {
        directory = total >= 2 || (total == 1 && !replace);
    }

    int32_t result = openFile(save, mode);
    if (result != FLT_SUCCESS || !directory) return result;
    uint32_t listed = 0;
    result = dcxUpdateDirectory(save.file, options, pageBound(save), &listed);
    if (result != FLT_SUCCESS) return result;
    // The directory now lists the end of the file; writing anywhere else would
    // overwrite page data or leave the page where no entry finds it.
    save.position = kernelSeek(save.file, 0, KERNEL_SEEK_END);
    return save.position == listed ? FLT_SUCCESS : FLT_ERR_SEEK;
}

// Counts a write of `bytes` before it is made. One that would carry the page
// past the last position a seek reports leaves a page no reader can reach,
// so it ends the save as a short write does.
bool fitsInFile(Save& save, uint32_t bytes) {
    if (uint64_t{save.position} + bytes > KERNEL_FILE_LIMIT) return false;
    save.position += bytes;
    return true;
}

int32_t writeLine(Save& save, const uint8_t* line) {
    int32_t coded = pcxEncodeLine(line, save.lineLength, save.codedLineBuffer, save.paths & ENCODER_WINDOW_PATHS);
    if (!fitsInFile(save, static_cast<uint32_t>(coded))) return FLT_ERR_WRITE;
    return kernelWrite(save.file, save.codedLineBuffer, static_cast<uint32_t>(coded)) == coded ? FLT_SUCCESS
                                                                                               : FLT_ERR_WRITE;
}

int32_t writeRow(Save& save) {
    if (save.bitsPerPixel != 24) return writeLine(save, save.rowBuffer);
    const int32_t width = save.workingBitmap->width;
    for (uint32_t plane = 0; plane < 3; ++plane) {
        pcxSplitPlane(save.rowBuffer, width, plane, save.planeBuffer, save.paths);
        int32_t result = writeLine(save, save.planeBuffer);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

int32_t writeRows(Save& save, bool invertRows) {
    SaveRequest* request = save.request;
    const BitmapHandle* source = request->bitmap;
    const int32_t height = source->height;
    const bool bottomUp = source->viewPerspective == VIEW_BOTTOM_UP;
    const int32_t invertCount = save.workingBitmap->bytesPerLine;
    for (int32_t n = 0; n < height; ++n) {
        const int32_t row = bottomUp ? height - 1 - n : n;
        int32_t result = request->saveGetRowFn(request->bitmap, save.workingBitmap, save.rowBuffer, row, 1,
                                               request->flags, request->saveParam1, request->saveParam2, save.palette);
        if (result != FLT_SUCCESS) return result;
        if (invertRows) {
            for (int32_t i = 0; i < invertCount; ++i) save.rowBuffer[i] = static_cast<uint8_t>(~save.rowBuffer[i]);
        }
        result = writeRow(save);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

// A window and line the header's fields hold as the readers read them back.
// A row of no pixels has no line to code and no page a reader could show.
bool fitsHeader(const Save& save) {
    const BitmapHandle* working = save.workingBitmap;
    return working->width > 0 && working->width <= int32_t{PCX_MAX_WINDOW} && working->height >= 0 &&
           working->height <= int32_t{PCX_MAX_WINDOW} &&
           pcxLineLength(working->width, save.bitsPerPixel) <= int64_t{PCX_MAX_LINE_LENGTH};
}

int32_t savePrepared(Save& save) {
    // A page that could not be read back as it was saved: nothing is opened
    // or written.
    if (!fitsHeader(save)) return FLT_ERR_WRITE;
    int32_t result = allocateBuffers(save);
    // Asked of the processor once per save.
    save.paths = processorPaths();
    if (result == FLT_SUCCESS) result = openTarget(save);
    int32_t invertRows = 0;
    if (result == FLT_SUCCESS) {
        result = fitsInFile(save, PCX_HEADER_SIZE)
                     ? pcxWriteHeader(save.file, save.workingBitmap, save.bitsPerPixel, save.palette, &invertRows)
                     : FLT_ERR_WRITE;
    }
    if (result == FLT_SUCCESS) result = writeRows(save, invertRows != 0);
    if (result == FLT_SUCCESS && save.bitsPerPixel == 8) {
        result = fitsInFile(save, PCX_TRAILING_PALETTE_SIZE) ? pcxWriteTrailingPalette(save.file, save.palette)
                                                             : FLT_ERR_WRITE;
    }
    return result;
}

}  // namespace

int32_t filterSave(SaveRequest* request) {
    const int32_t bitsPerPixel = request->bitsPerPixel;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        return FLT_ERR_BITS_PER_PIXEL;
    }
    Save save{request, bitsPerPixel, request->flags};
    int32_t result = request->saveBeginFn(request->bitmap, &save.workingBitmap, bitsPerPixel, &save.flags,
                                          &save.rowBuffer, 1, request->saveParam1, request->saveParam2, &save.palette);
    request->flags = save.flags;
    if (result < FLT_SUCCESS) return finishSave(save, result);
    if (request->bitmap->bitsPerPixel == 24 && bitsPerPixel == 24) request->flags = save.flags | SAVE_24_TO_24;
    return finishSave(save, savePrepared(save));
}
