// In-process speed of the run-length decoder, the encoder and the plane
// merges, on plane lines of each benchmark page kind, in bytes per second of
// decoded (plain) bytes, on both targets. The decoder reads a coded file through the stand-in
// kernel, as the loader uses it: one state per pass, refilled from its own
// read buffer.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "page_kinds.h"
#include "pcx/pcx.h"
#include "pcx/pcx_load.h"
#include "pcx/wide_bytes.h"

namespace {

constexpr int32_t PAGE_WIDTH = 6000;
constexpr int32_t FIRST_ROW = 1000;  // below the document's top margin
constexpr int32_t ROWS = 256;
// Room past a line that the loader's buffers also have.
constexpr size_t LINE_SLACK = 20;

// The plane lines of ROWS rows of a page, in file order, and their coding.
struct KindLines {
    const PageKindInfo* kind;
    int32_t lineLength;  // planeBytesPerLine
    int32_t lineCount;
    std::vector<uint8_t> plain;  // lineCount lines of lineLength bytes
    std::vector<uint8_t> coded;
    std::string path;  // the coded lines as a file
};

KindLines makeLines(const PageKindInfo& kind) {
    KindLines lines{&kind, 0, 0, {}, {}, {}};
    const int32_t planes = kind.bitsPerPixel == 24 ? 3 : 1;
    const int32_t planeBits = kind.bitsPerPixel == 24 ? 8 : kind.bitsPerPixel;
    const int32_t packed = int32_t(packedRowBytes(PAGE_WIDTH, planeBits));
    lines.lineLength = packed + (packed & 1);
    lines.lineCount = ROWS * planes;
    lines.plain.assign(size_t(lines.lineLength) * size_t(lines.lineCount), 0);

    PageGenerator generator(kind.kind, PAGE_WIDTH, FIRST_ROW + ROWS);
    std::vector<uint8_t> row(size_t(packedRowBytes(PAGE_WIDTH, kind.bitsPerPixel)));
    for (int32_t r = 0; r < ROWS; ++r) {
        generator.row(FIRST_ROW + r, row.data());
        for (int32_t p = 0; p < planes; ++p) {
            uint8_t* line = lines.plain.data() + size_t(r * planes + p) * size_t(lines.lineLength);
            if (planes == 1) {
                std::copy(row.begin(), row.end(), line);
            } else {
                for (int32_t x = 0; x < PAGE_WIDTH; ++x) line[x] = row[size_t(3 * x + p)];
            }
        }
    }

    std::vector<uint8_t> out(2 * size_t(lines.lineLength) + 4);
    for (int32_t i = 0; i < lines.lineCount; ++i) {
        int32_t n =
            pcxEncodeLine(lines.plain.data() + size_t(i) * size_t(lines.lineLength), lines.lineLength, out.data(), 0);
        lines.coded.insert(lines.coded.end(), out.begin(), out.begin() + n);
    }
    // A name of this run's own: runs at the same time must not write each other's files.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    lines.path = (std::filesystem::temp_directory_path() /
                  ("pcx_codec_bench_" + std::string(kind.name) + "_" + std::to_string(stamp)))
                     .string();
    FILE* file = fopen(lines.path.c_str(), "wb");
    if (file != nullptr) {
        fwrite(lines.coded.data(), 1, lines.coded.size(), file);
        fclose(file);
    }
    return lines;
}

std::vector<KindLines>& allLines() {
    static std::vector<KindLines> lines;
    return lines;
}

// A case: one pass over its lines; returns false when the result is void.
struct Case {
    std::string name;
    const KindLines* lines;  // null for the merges
    int64_t bytesPerPass;
    std::function<bool()> pass;
};

// The best of a few batches, each of as many passes as fill MIN_BATCH: the
// least disturbed figure on a shared machine, from the same loop on both
// targets (Google Benchmark has no build for the 32-bit one).
constexpr double MIN_BATCH = 0.1;
constexpr int BATCHES = 5;

double bytesPerSecond(const Case& c, bool* valid) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    *valid = c.pass();
    int64_t passes = 1;
    for (int batch = 0; batch < BATCHES; ++batch) {
        for (;;) {
            const auto start = Clock::now();
            for (int64_t n = 0; n < passes; ++n) *valid = c.pass() && *valid;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (seconds >= MIN_BATCH) {
                best = std::max(best, double(c.bytesPerPass) * double(passes) / seconds);
                break;
            }
            passes *= 2;
        }
    }
    return best;
}

// The loader's use of the decoder: one state per pass over the coded file,
// refilled from its own read buffer through the stand-in kernel.
struct Decoding {
    const KindLines* lines;
    KernelFile file;
    std::vector<uint8_t> readBuffer;
    std::vector<uint8_t> line;
    uint32_t paths;

    bool pass() {
        kernelSeek(file, 0, KERNEL_SEEK_START);
        RleDecoderState decoder;
        pcxStartDecoder(&decoder, readBuffer.data(), uint32_t(readBuffer.size()), paths);
        for (int32_t i = 0; i < lines->lineCount; ++i) {
            pcxDecodeLine(&decoder, file, line.data(), lines->lineLength);
        }
        // The last line must come out as it went in, or the figure is void.
        return std::equal(line.begin(), line.begin() + lines->lineLength, lines->plain.end() - lines->lineLength);
    }
};

// One row's plane lines of random bytes merged into packed pixels; bytes of
// merged output.
struct Merging {
    uint32_t planes, bitsPerPlane;
    int32_t planeBytes;
    std::vector<uint8_t> lineBuffer, out;
    uint32_t paths;

    Merging(uint32_t planeCount, uint32_t bits, uint32_t vectorPaths)
        : planes(planeCount),
          bitsPerPlane(bits),
          planeBytes(int32_t(packedRowBytes(PAGE_WIDTH, int32_t(bits)))),
          paths(vectorPaths) {
        lineBuffer.resize(size_t(planes) * size_t(planeBytes) + LINE_SLACK);
        uint32_t seed = 12345;
        for (uint8_t& b : lineBuffer) {
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 16);
        }
        out.resize(mergedBytes() + 4 * size_t(planeBytes) + LINE_SLACK);
    }
    size_t mergedBytes() const {
        const uint32_t depth = pcxDepth(planes, bitsPerPlane);
        return (depth == 2 ? 2 : depth <= 4 ? 4 : 3) * size_t(planeBytes);
    }
    bool pass() {
        pcxMergePlanes(lineBuffer.data(), planeBytes, planes, bitsPerPlane, out.data(), paths);
        return out[0] != 0 || out[1] != 0 || out[2] != 0 || lineBuffer[0] == 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // --plain: the plain paths, as a processor without SSSE3 takes them;
    // --ssse3: the 16-byte paths, as one without AVX2 does; --avx2: the
    // paths up to AVX2's, as one without AVX-512 does. The coders take the
    // paths the operations offer them.
    // Further arguments pick the cases whose names contain one of them.
    const std::string option = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    std::vector<std::string> picks(argv + 1 + (option.empty() ? 0 : 1), argv + argc);
    auto picked = [&picks](const std::string& name) {
        return picks.empty() || std::any_of(picks.begin(), picks.end(), [&name](const std::string& pick) {
                   return name.find(pick) != std::string::npos;
               });
    };
    const uint32_t widest = option == "--plain"   ? 0u
                            : option == "--ssse3" ? uint32_t{PATH_SSSE3}
                            : option == "--avx2"  ? PATH_SSSE3 | PATH_AVX2
                                                  : ~0u;
    const uint32_t paths = processorPaths() & widest;
    for (const PageKindInfo& kind : PAGE_KINDS) allLines().push_back(makeLines(kind));
    std::vector<Decoding> decodings;
    decodings.reserve(allLines().size() * 3);
    std::vector<Case> cases;
    for (const KindLines& lines : allLines()) {
        for (uint32_t size : {4096u, 65536u, 1u << 20}) {
            KernelFile file = kernelOpen(lines.path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
            if (file == KERNEL_NO_FILE) {
                fprintf(stderr, "pcx_codec_bench: %s cannot be opened\n", lines.path.c_str());
                return 1;
            }
            decodings.push_back({&lines, file, std::vector<uint8_t>(size),
                                 std::vector<uint8_t>(size_t(lines.lineLength) + LINE_SLACK), paths & WINDOW_PATHS});
            Decoding* d = &decodings.back();
            cases.push_back({"pcxDecodeLine/" + std::string(lines.kind->name) + "/readBuffer:" + std::to_string(size),
                             &lines, int64_t(lines.lineLength) * lines.lineCount, [d] { return d->pass(); }});
        }
    }
    std::vector<uint8_t> out(2 * size_t(allLines().front().lineLength) * 3 + 4);
    for (const KindLines& lines : allLines()) {
        const KindLines* l = &lines;
        cases.push_back({"pcxEncodeLine/" + std::string(lines.kind->name), &lines,
                         int64_t(lines.lineLength) * lines.lineCount, [l, &out, paths] {
                             int64_t coded = 0;
                             for (int32_t i = 0; i < l->lineCount; ++i) {
                                 coded += pcxEncodeLine(l->plain.data() + size_t(i) * size_t(l->lineLength),
                                                        l->lineLength, out.data(), paths & ENCODER_WINDOW_PATHS);
                             }
                             return coded == int64_t(l->coded.size());
                         }});
    }
    Merging merges[] = {{2, 1, paths}, {4, 1, paths}, {3, 8, paths}};
    const char* mergeNames[] = {"two-1-bit", "four-1-bit", "three-8-bit"};
    for (size_t m = 0; m < 3; ++m) {
        Merging* merge = &merges[m];
        cases.push_back({std::string("pcxMergePlanes/") + mergeNames[m], nullptr, int64_t(merge->mergedBytes()),
                         [merge] { return merge->pass(); }});
    }

    // One JSON object a line: name, bytes per second, coded/plain.
    bool allValid = true;
    for (const Case& c : cases) {
        if (!picked(c.name)) continue;
        bool valid = false;
        const double speed = bytesPerSecond(c, &valid);
        allValid = allValid && valid;
        printf("{\"name\": \"%s\", \"bytes_per_second\": %.0f, \"valid\": %s", c.name.c_str(), speed,
               valid ? "true" : "false");
        if (c.lines != nullptr && c.name.rfind("pcxDecodeLine", 0) == 0) {
            printf(", \"coded/plain\": %.3f", double(c.lines->coded.size()) / double(c.lines->plain.size()));
        }
        printf("}\n");
        fflush(stdout);
    }
    for (Decoding& d : decodings) kernelClose(d.file);
    for (const KindLines& lines : allLines()) std::filesystem::remove(lines.path);
    return allValid ? 0 : 1;
}
