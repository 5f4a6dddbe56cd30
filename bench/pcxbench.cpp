// pcxbench: a host that loads and saves one page through the filter's
// exports, into and from a bitmap in memory, and reports how fast and how
// much memory it took. It also writes the benchmark pages, through the same
// save path. Built twice: pcxbench on the reference kernel, pcxplainbench on
// a kernel as plain as a host's (bench_kernel.h).
//
//   pcxbench load [--sink] [--buffer BYTES] [--rounds N] FILE
//   pcxbench save [--sink] [--buffer BYTES] [--rounds N] IN.pcx OUT.pcx
//   pcxbench make KIND WIDTH HEIGHT OUT.pcx [RAW]
//
// --rounds times each call N times in this process and reports the median,
// as the benchmark times Pillow inside its own process: the first round
// meets what is cold (the process's first touch of its buffers, the page
// cache, the clock's ramp), the others what a host that keeps running meets.
// --sink keeps one row in memory instead of the whole bitmap: loaded rows
// overwrite each other (the first WINDOW_ROWS are kept), and a save codes
// those kept rows over and over for the page's height. Memory then measures
// the filter alone. RAW receives the generated pixels as packed rows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <psapi.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_kernel.h"
#include "host/base/filter_library.h"
#include "page_kinds.h"

namespace {

constexpr uint32_t DEFAULT_READ_BUFFER = 65536;
constexpr int32_t WINDOW_ROWS = 64;

// The host side of one run; the callbacks reach it from here because the
// records carry 32-bit parameters only.
struct Host {
    KernelBitmap* bitmap = nullptr;
    bool sink = false;
    int32_t height = 0;  // of the page, also when the bitmap holds one row
    std::vector<uint8_t> window;
    std::vector<uint8_t> rowBuffer;
    SavePalette palette{};
    int32_t rounds = 1;
};

Host host;

size_t rowStride() { return size_t(host.bitmap->handle.bytesPerLine); }

int32_t FLT_API storeRow(uint32_t, BitmapHandle*, uint8_t* rowData, uint32_t, int32_t rowIndex, uint32_t, uint32_t) {
    const size_t stride = rowStride();
    if (rowIndex < 0 || rowIndex >= host.height) return FLT_SUCCESS;
    if (!host.sink) {
        memcpy(host.bitmap->pixels + size_t(rowIndex) * stride, rowData, stride);
        return FLT_SUCCESS;
    }
    memcpy(host.bitmap->pixels, rowData, stride);
    if (rowIndex < WINDOW_ROWS) memcpy(host.window.data() + size_t(rowIndex) * stride, rowData, stride);
    return FLT_SUCCESS;
}

int32_t FLT_API fileInfo(const char*, FileInfo*, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t FLT_API saveBegin(BitmapHandle* bitmap, BitmapHandle** working, int32_t, uint32_t*, uint8_t** rowBuffer,
                          uint32_t, uint32_t, uint32_t, SavePalette** palette) {
    *working = bitmap;
    host.rowBuffer.assign(rowStride(), 0);
    *rowBuffer = host.rowBuffer.data();
    memcpy(host.palette.entries, host.bitmap->palette, sizeof host.palette.entries);
    *palette = &host.palette;
    return FLT_SUCCESS;
}

int32_t FLT_API saveEnd(BitmapHandle*, BitmapHandle**, uint32_t*, uint8_t**, SavePalette**) { return FLT_SUCCESS; }

int32_t FLT_API saveRow(BitmapHandle*, BitmapHandle*, uint8_t* rowBuffer, int32_t rowIndex, uint32_t, uint32_t,
                        uint32_t, uint32_t, SavePalette*) {
    const size_t stride = rowStride();
    if (rowIndex < 0 || rowIndex >= host.height) return 0;
    const uint8_t* source = host.sink ? host.window.data() + size_t(rowIndex % WINDOW_ROWS) * stride
                                      : host.bitmap->pixels + size_t(rowIndex) * stride;
    memcpy(rowBuffer, source, stride);
    return FLT_SUCCESS;
}

// The process's own peak: the high-water mark of its memory since it
// started. (getrusage's maximum on Linux also counts the parent that spawned
// it, from before the program was loaded.)
long peakKiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return long(counters.PeakWorkingSetSize / 1024);
#else
    long kib = -1;
    if (FILE* status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status) != nullptr)
            if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        fclose(status);
    }
    return kib;
#endif
}

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The kernel's part of a save: as many writes of the same sizes to a fresh
// file, timed alone (every plane line is one write, which the kernel gathers
// in its buffer). A save cannot be faster than this floor.
double writeFloor(const char* path, uint32_t writes, uint32_t bytes) {
    const std::string scratch = std::string(path) + ".floor";
    KernelFile file =
        kernelOpen(scratch.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_READ | KERNEL_PERMISSION_WRITE);
    if (file == KERNEL_NO_FILE || writes == 0) return 0;
    std::vector<uint8_t> line(bytes / writes + 1, 0x55);
    const auto start = Clock::now();
    for (uint32_t n = 0; n < writes; ++n) kernelWrite(file, line.data(), uint32_t(line.size()));
    const double seconds = secondsSince(start);
    kernelClose(file);
    remove(scratch.c_str());
    return seconds;
}

uint32_t fileBytes(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return 0;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fclose(file);
    return size > 0 ? uint32_t(size) : 0;
}

// The clock's step: the least difference it shows between two readings.
double clockStep() {
    double step = 1;
    for (int i = 0; i < 100; ++i) {
        const auto a = Clock::now();
        auto b = Clock::now();
        while (b == a) b = Clock::now();
        step = std::min(step, std::chrono::duration<double>(b - a).count());
    }
    return step;
}

// One round of an export call: the seconds of one call. A call that lasts
// no longer than a hundred steps of the clock is timed again, twice as many
// calls each time, until the calls together last longer; the time is then
// one call's share. Negative when a call did not return 1.
template <typename Call>
double timedRound(const char* what, const char* path, Call call, uint32_t* calls) {
    const double least = 100 * clockStep();
    for (*calls = 1;; *calls *= 2) {
        benchResetWrites();
        auto start = Clock::now();
        for (uint32_t n = 0; n < *calls; ++n) {
            int32_t result = call();
            if (result != 1) {
                fprintf(stderr, "pcxbench: %s of %s gave %d\n", what, path, result);
                return -1;
            }
        }
        const double seconds = secondsSince(start);
        if (seconds > least) return seconds / *calls;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs one export call (what: "load" or "save") for host.rounds rounds and
// reports the median round's speed; false when a call did not return 1.
// before runs ahead of every round, untimed.
template <typename Before, typename Call>
bool timed(const char* what, const char* path, Before before, Call call) {
    std::vector<double> rounds, floors;
    uint32_t calls = 1;
    uint32_t writes = 0;
    for (int32_t round = 0; round < host.rounds; ++round) {
        before();
        const double seconds = timedRound(what, path, call, &calls);
        if (seconds < 0) return false;
        rounds.push_back(seconds);
        if (strcmp(what, "save") == 0) {
            writes = benchWrites() / calls;
            floors.push_back(writeFloor(path, writes, fileBytes(path)));
        }
    }
    const double seconds = median(rounds);
    const BitmapHandle& b = host.bitmap->handle;
    const double pixels = double(b.width) * host.height;
    const double bytes = double(packedRowBytes(b.width, b.bitsPerPixel)) * host.height;
    printf(
        "%s %s: %d x %d at %d bits, %.9f s, %.1f Mpixel/s, %.1f MB/s of pixel bytes, peak memory %ld KiB, "
        "timed over %u call%s, median of %d round%s\n",
        what, path, b.width, host.height, b.bitsPerPixel, seconds, pixels / seconds / 1e6, bytes / seconds / 1e6,
        peakKiB(), calls, calls == 1 ? "" : "s", host.rounds, host.rounds == 1 ? "" : "s");
    if (!floors.empty()) printf("save writes: %u, write floor %.9f s\n", writes, median(floors));
    return true;
}

// Sizes the host bitmap from fltInfo and loads page 1 of path into it.
bool timedLoad(const char* path, uint32_t readBufferSize) {
    PageOptions options{};
    options.pageNumber = 1;
    FileInfo info{};
    InfoRequest infoRequest{};
    infoRequest.fileHandle = kernelOpen(path, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (infoRequest.fileHandle == KERNEL_NO_FILE) {
        fprintf(stderr, "pcxbench: cannot open %s\n", path);
        return false;
    }
    infoRequest.info = &info;
    infoRequest.pageOptions = &options;
    int32_t result = filter().fltInfo(&infoRequest);
    kernelClose(infoRequest.fileHandle);
    if (result != 1) {
        fprintf(stderr, "pcxbench: fltInfo on %s gave %d\n", path, result);
        return false;
    }

    host.height = info.height;
    host.bitmap = benchCreateBitmap(info.width, host.sink ? 1 : info.height, info.bitsPerPixel);
    if (host.bitmap == nullptr) {
        fprintf(stderr, "pcxbench: no memory for a %d x %d bitmap\n", info.width, info.height);
        return false;
    }
    host.bitmap->handle.height = info.height;
    if (host.sink) host.window.assign(rowStride() * WINDOW_ROWS, 0);

    LoadRequest request{};
    request.fileName = path;
    request.bitmap = &host.bitmap->handle;
    request.rowCallback = storeRow;
    request.readBufferSize = readBufferSize;
    request.pageOptions = &options;
    return timed(
        "load", path, [] {}, [&] { return filter().fltLoad(&request); });
}

// Saves the host bitmap at its own depth as a single page, into a new file
// as pcxtool saves (beside the old one, renamed over it): emptying a file
// written a moment ago waits for the system to write it out, which timed the
// file system rather than the save.
bool timedSave(const char* path) {
    PageOptions options{};
    options.pageNumber = 1;
    SaveRequest request{};
    request.fileName = path;
    request.bitmap = &host.bitmap->handle;
    request.bitsPerPixel = host.bitmap->handle.bitsPerPixel;
    request.fileInfoFn = fileInfo;
    request.saveBeginFn = saveBegin;
    request.saveEndFn = saveEnd;
    request.saveGetRowFn = saveRow;
    request.pageOptions = &options;
    return timed(
        "save", path, [path] { remove(path); }, [&] { return filter().fltSave(&request); });
}

bool makePage(const char* kindName, int32_t width, int32_t height, const char* path, const char* rawPath) {
    const PageKindInfo* kind = findPageKind(kindName);
    if (kind == nullptr || width <= 0 || height <= 0) {
        fprintf(stderr, "pcxbench: no page kind %s of %d x %d\n", kindName, width, height);
        return false;
    }
    host.height = height;
    host.bitmap = benchCreateBitmap(width, height, kind->bitsPerPixel);
    if (host.bitmap == nullptr) return false;
    PageGenerator generator(kind->kind, width, height);
    for (int32_t y = 0; y < height; ++y) generator.row(y, host.bitmap->pixels + size_t(y) * rowStride());
    PaletteEntry entries[256];
    uint32_t colours = generator.palette(entries);
    if (colours > 0) kernelSetPalette(&host.bitmap->handle, entries, colours);

    if (rawPath != nullptr) {
        FILE* raw = fopen(rawPath, "wb");
        const size_t packed = size_t(packedRowBytes(width, kind->bitsPerPixel));
        bool written = raw != nullptr;
        for (int32_t y = 0; written && y < height; ++y) {
            written = fwrite(host.bitmap->pixels + size_t(y) * rowStride(), 1, packed, raw) == packed;
        }
        if (raw != nullptr && fclose(raw) != 0) written = false;
        if (!written) {
            fprintf(stderr, "pcxbench: cannot write %s\n", rawPath);
            return false;
        }
    }
    return timedSave(path);
}

int usage() {
    fprintf(stderr,
            "usage: pcxbench load [--sink] [--buffer BYTES] [--rounds N] FILE\n"
            "       pcxbench save [--sink] [--buffer BYTES] [--rounds N] IN.pcx OUT.pcx\n"
            "       pcxbench make KIND WIDTH HEIGHT OUT.pcx [RAW]\n"
            "kinds:");
    for (const PageKindInfo& kind : PAGE_KINDS) fprintf(stderr, " %s (%s)", kind.name, kind.description);
    fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::vector<const char*> operands;
    uint32_t readBufferSize = DEFAULT_READ_BUFFER;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--sink") == 0) {
            host.sink = true;
        } else if (strcmp(argv[i], "--buffer") == 0 && i + 1 < argc) {
            readBufferSize = uint32_t(strtoul(argv[++i], nullptr, 10));
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            host.rounds = atoi(argv[++i]);
            if (host.rounds < 1) return usage();
        } else {
            operands.push_back(argv[i]);
        }
    }

    bool ok;
    if (mode == "load" && operands.size() == 1) {
        ok = timedLoad(operands[0], readBufferSize);
    } else if (mode == "save" && operands.size() == 2) {
        ok = timedLoad(operands[0], readBufferSize) && timedSave(operands[1]);
    } else if (mode == "make" && (operands.size() == 4 || operands.size() == 5)) {
        ok = makePage(operands[0], atoi(operands[1]), atoi(operands[2]), operands[3],
                      operands.size() == 5 ? operands[4] : nullptr);
    } else {
        return usage();
    }
    if (host.bitmap != nullptr) benchDestroyBitmap(host.bitmap);
    return ok ? 0 : 1;
}
