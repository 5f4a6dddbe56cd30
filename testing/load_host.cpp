/*
 * Builds load requests for the filter, keeps what a load gave so that two can be compared, and
 * makes PCX and DCX files in memory. loadedPage describes a page, creates a bitmap of the
 * described size and loads into it, keeping the result of each step. The byte builders are
 * separate pieces for a caller to join: header, coded rows, palette block, and a DCX file around
 * whole pages.
 */
#include "load_host.h"

#include <string.h>

#include "dcx/dcx.h"

// The request only points at path's characters, the bitmap's handle and the options, so all three
// must outlive the load.
LoadRequest loadRequest(const std::string& path, KernelBitmap* bitmap, PageOptions* options, uint32_t readBufferSize,
                        RowCallback callback, uint32_t userData, uint32_t callbackParam) {
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap->handle;
    request.rowCallback = callback;
    request.callbackParam = callbackParam;
    request.readBufferSize = readBufferSize;
    request.userData = userData;
    request.pageOptions = options;
    return request;
}

int32_t loadInto(const std::string& path, KernelBitmap* bitmap, int32_t page, uint32_t readBufferSize,
                 RowCallback callback, uint32_t userData, uint32_t callbackParam) {
    PageOptions options{};
    options.pageNumber = page;
    LoadRequest request = loadRequest(path, bitmap, &options, readBufferSize, callback, userData, callbackParam);
    return filter().fltLoad(&request);
}

// Takes whole lines, so any padding at their ends is part of what sameRows compares.
Bytes LoadedPage::rows() const {
    if (bitmap == nullptr || bitmap->pixels == nullptr) return {};
    return Bytes(bitmap->pixels, bitmap->pixels + int64_t{bitmap->handle.bytesPerLine} * bitmap->handle.height);
}

std::vector<PaletteEntry> LoadedPage::palette() const {
    if (bitmap == nullptr) return {};
    return std::vector<PaletteEntry>(bitmap->palette, bitmap->palette + bitmap->paletteCount);
}

bool LoadedPage::sameRows(const LoadedPage& other) const {
    if (infoResult != other.infoResult || loadResult != other.loadResult ||
        (bitmap == nullptr) != (other.bitmap == nullptr)) {
        return false;
    }
    // Two pages that fail to be described with the same result count as the same. Palettes are not
    // compared.
    return infoResult != FLT_SUCCESS || (info.width == other.info.width && info.height == other.info.height &&
                                         info.bitsPerPixel == other.info.bitsPerPixel && rows() == other.rows());
}

bool PageLimits::admits(const FileInfo& info) const {
    // Lines are rounded up to 4 bytes: 33 pixels of 1 bit take 8.
    const int64_t bytes = (int64_t{info.width} * info.bitsPerPixel + 31) / 32 * 4 * info.height;
    return info.width >= 0 && info.width <= maxSide && info.height >= 0 && info.height <= maxSide &&
           bytes <= maxBitmapBytes;
}

LoadedPage loadedPage(const std::string& path, int32_t page, uint32_t readBufferSize, const PageLimits* limits) {
    LoadedPage loaded;
    loaded.infoResult = describePage(path, page, &loaded.info);
    if (loaded.infoResult != FLT_SUCCESS || (limits != nullptr && !limits->admits(loaded.info))) return loaded;
    loaded.bitmap.reset(kernelCreateBitmap(loaded.info.width, loaded.info.height, loaded.info.bitsPerPixel));
    if (loaded.bitmap == nullptr) {
        // Under limits the size comes from a hostile file, so a missing bitmap is no test failure;
        // without them it is.
        if (limits == nullptr) {
            ADD_FAILURE() << path << ": no bitmap of " << loaded.info.width << " x " << loaded.info.height;
        }
        return loaded;
    }
    loaded.loadResult = loadInto(path, loaded.bitmap.get(), page, readBufferSize);
    return loaded;
}

Bytes pcxHeaderBytes(const PcxFields& f) {
    Bytes h(128, 0);
    auto put16 = [&h](size_t at, int32_t v) { putLe16(&h, at, static_cast<uint16_t>(v)); };
    h[0] = 10;
    h[1] = f.version;
    h[2] = f.encoding;
    h[3] = f.bitsPerPlane;
    put16(4, f.xMin);
    put16(6, f.yMin);
    put16(8, f.xMax);
    put16(10, f.yMax);
    put16(12, f.hDpi);
    put16(14, f.vDpi);
    memcpy(&h[16], f.colorMap, 48);
    h[65] = f.planes;
    put16(66, f.planeBytesPerLine);
    put16(68, f.paletteInfo);
    return h;
}

Bytes rleCode(const Bytes& raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size();) {
        size_t run = 1;
        while (i + run < raw.size() && run < 63 && raw[i + run] == raw[i]) ++run;
        // A single byte from 0xC0 up would read as a marker, so it is coded as a run of one: 0xC5
        // becomes C1 C5. A run holds at most 63, so seventy bytes of 07 become FF 07 C7 07.
        if (run > 1 || raw[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(raw[i]);
        } else {
            out.push_back(raw[i]);
        }
        i += run;
    }
    return out;
}

Bytes trailingPaletteBytes(const Bytes& triples) {
    Bytes block(1, 0x0C);
    block.insert(block.end(), triples.begin(), triples.end());
    return block;
}

Bytes dcxFileBytes(const std::vector<Bytes>& pages) {
    Bytes file = dcxDirectoryBytes({}, DCX_DIRECTORY_SIZE);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The entry is set before the page is appended, while the file's size is still the page's
        // offset.
        setDcxEntry(&file, i, static_cast<uint32_t>(file.size()));
        file.insert(file.end(), pages[i].begin(), pages[i].end());
    }
    return file;
}

Bytes joinBytes(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
