/*
 * Plays the host's side of a save. recordedSave fills the thread's SaveHost from the source bitmap
 * and calls fltSave, whose callbacks log themselves there and answer from the same state. The
 * callbacks find that state through a thread-local variable, so they have to run on the thread
 * that called recordedSave. Knobs are set before the call and survive it, applying to later saves
 * until resetSaveHost. The source is held by pointer and must stay alive while the save runs.
 */
#include "save_host.h"

#include <algorithm>

namespace {

// One host per thread: saves on different threads share nothing.
thread_local SaveHost host;

// Samples the kernel's counters at the moment of the callback, which shows what is open or
// allocated in the middle of a save and not just after it.
SaveCall call(SaveCallKind kind, uint32_t flags, int32_t rowIndex = -1, bool same = false) {
    KernelCounters counters{};
    kernelTestGetCounters(&counters);
    return SaveCall{kind, flags, rowIndex, counters.filesOpen, counters.blocksLive, same};
}

int32_t FLT_API fileInfo(const char* fileName, FileInfo* info, uint32_t infoSize, uint32_t, uint32_t) {
    // Copied before the answers below write into the same record.
    host.infoSeen = *info;
    host.calls.push_back(call(CALL_FILE_INFO, 0));
    // A scripted answer sets the format and page count only; the other fields stay as they came
    // in.
    if (host.scriptedInfo) {
        info->format = host.infoFormat;
        info->totalPages = host.infoPages;
        return host.infoResult;
    }
    // The null test has to come before fileExists, which would build a std::string from the
    // pointer.
    if (fileName == nullptr || infoSize != FILE_INFO_SIZE || !fileExists(fileName)) return 0;
    return describePage(fileName, 1, info);
}

int32_t FLT_API saveBegin(BitmapHandle*, BitmapHandle** workingBitmap, int32_t, uint32_t* flags, uint8_t** rowBuffer,
                          uint32_t, uint32_t, uint32_t, SavePalette** palette) {
    // Logged before beginAddsFlags is ORed in, so the record holds the flags as they arrived. The
    // outputs below are filled in even when beginResult is set to report a failure.
    host.calls.push_back(call(CALL_BEGIN, *flags));
    host.beginAddresses[0] = workingBitmap;
    host.beginAddresses[1] = flags;
    host.beginAddresses[2] = rowBuffer;
    host.beginAddresses[3] = palette;
    *flags |= host.beginAddsFlags;
    *workingBitmap = &host.working;
    *rowBuffer = host.rowBuffer.data();
    *palette = &host.palette;
    return host.beginResult;
}

int32_t FLT_API saveEnd(BitmapHandle*, BitmapHandle** workingBitmap, uint32_t* flags, uint8_t** rowBuffer,
                        SavePalette** palette) {
    // Compares the addresses of the caller's variables, not what they hold. It is true only if the
    // end call passes the very variables that the begin call was given.
    bool same = host.beginAddresses[0] == workingBitmap && host.beginAddresses[1] == flags &&
                host.beginAddresses[2] == rowBuffer && host.beginAddresses[3] == palette;
    host.calls.push_back(call(CALL_END, *flags, -1, same));
    return FLT_SUCCESS;
}

int32_t FLT_API saveGetRow(BitmapHandle*, BitmapHandle*, uint8_t* rowBuffer, int32_t rowIndex, uint32_t rowCount,
                           uint32_t flags, uint32_t, uint32_t, SavePalette*) {
    // The number is taken before the count goes up, so failingRowCall = 0 fails the first fetch
    // and the default of -1 matches none. Refused calls are counted and logged too.
    int32_t callNumber = host.rowCalls++;
    host.calls.push_back(call(CALL_GET_ROW, flags, rowIndex));
    if (callNumber == host.failingRowCall) return host.failingRowResult;
    const BitmapHandle& source = host.source->handle;
    // Serves exactly one row inside the source per call; other requests get -999. The copy below
    // has the source's line length, even when the working bitmap was resized.
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= source.height) return -999;
    std::copy_n(host.source->pixels + int64_t{rowIndex} * source.bytesPerLine, source.bytesPerLine, rowBuffer);
    return FLT_SUCCESS;
}

}  // namespace

size_t SaveHost::count(SaveCallKind kind) const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [kind](const SaveCall& c) { return c.kind == kind; }));
}

// Lists the rows asked for in call order, including those whose fetch failed or was refused.
std::vector<int32_t> SaveHost::rowsFetched() const {
    std::vector<int32_t> rows;
    for (const SaveCall& c : calls) {
        if (c.kind == CALL_GET_ROW) rows.push_back(c.rowIndex);
    }
    return rows;
}

SaveHost& saveHost() { return host; }

void resetSaveHost() { host = SaveHost(); }

SaveOutcome recordedSave(const std::string& path, KernelBitmap* bitmap, int32_t bitsPerPixel, int32_t pageNumber,
                         uint32_t pageFlags, uint32_t saveFlags) {
    host.calls.clear();
    host.rowCalls = 0;
    host.source = bitmap;
    host.path = path;
    // A copy of the handle, so resizing the working bitmap below leaves the source's own handle
    // alone.
    host.working = bitmap->handle;
    if (host.workingResized) {
        host.working.width = host.workingWidth;
        host.working.bytesPerLine = host.workingBytesPerLine;
    }
    std::copy_n(bitmap->palette, 256, host.palette.entries);
    // Room for a row of the source, and for the line the filter may read
    // (working bitmaps too large for a save are never read).
    int32_t workingBytes = host.working.bytesPerLine < (1 << 20) ? host.working.bytesPerLine : 0;
    // The 0 keeps a negative line length from turning into a huge size_t. With a source line of 12
    // bytes and a working line of 40 the buffer gets 40 + 8 = 48 bytes; a working line of
    // 2,000,000 counts as 0, which leaves 12 + 8 = 20.
    size_t rowBytes = static_cast<size_t>(std::max({bitmap->handle.bytesPerLine, workingBytes, 0}));
    host.rowBuffer.assign(rowBytes + 8, 0);

    PageOptions options{};
    options.pageNumber = pageNumber;
    options.flags = pageFlags;
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap->handle;
    request.bitsPerPixel = bitsPerPixel;
    request.flags = saveFlags;
    request.fileInfoFn = fileInfo;
    request.saveBeginFn = saveBegin;
    request.saveEndFn = saveEnd;
    request.saveGetRowFn = saveGetRow;
    request.pageOptions = &options;
    int32_t result = filter().fltSave(&request);
    // request.flags is read only now, after fltSave has had the request by pointer and may have
    // changed it.
    return SaveOutcome{result, request.flags, options};
}

LoadedPage patternSource(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed, bool whiteFirst) {
    LoadedPage source;
    source.bitmap.reset(kernelCreateBitmap(width, height, bitsPerPixel));
    KernelBitmap* b = source.bitmap.get();
    // Runs over whole lines, padding included. For i = 8 and seed 1 the byte is (232 + 53) ^ 1 =
    // 284, cut to 28. The shifted term keeps the pattern from simply repeating every 256 bytes.
    for (int32_t i = 0; i < b->handle.bytesPerLine * height; ++i) {
        b->pixels[i] = static_cast<uint8_t>((i * 29 + seed * 53) ^ (i >> 3));
    }
    if (bitsPerPixel == 1) {
        b->palette[whiteFirst ? 0 : 1] = {255, 255, 255, 0};
        b->palette[whiteFirst ? 1 : 0] = {0, 0, 0, 0};
    } else {
        // Green alone, 255 - i, differs for every entry, so the 256 colours are distinct whatever
        // the seed does to red.
        for (int i = 0; i < 256; ++i) b->palette[i] = {uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 3), 0};
    }
    return source;
}
