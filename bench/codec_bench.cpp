// In-process speed of the run-length decoder, the encoder and the plane
// merges, on plane lines of each benchmark page kind, in bytes per second of
// decoded (plain) bytes. The decoder reads a coded file through the stand-in
// kernel, as the loader uses it: one state per pass, refilled from its own
// read buffer.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "page_kinds.h"
#include "pcx/pcx.h"
#include "pcx/pcx_load.h"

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
            pcxEncodeLine(lines.plain.data() + size_t(i) * size_t(lines.lineLength), lines.lineLength, out.data());
        lines.coded.insert(lines.coded.end(), out.begin(), out.begin() + n);
    }
    lines.path = (std::filesystem::temp_directory_path() / ("pcx_codec_bench_" + std::string(kind.name))).string();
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

void decodeLines(benchmark::State& state, const KindLines* lines) {
    const uint32_t bufferSize = uint32_t(state.range(0));
    KernelFile file = kernelOpen(lines->path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    std::vector<uint8_t> readBuffer(bufferSize);
    std::vector<uint8_t> line(size_t(lines->lineLength) + LINE_SLACK);
    if (file == KERNEL_NO_FILE) {
        state.SkipWithError("the coded lines cannot be opened");
        return;
    }
    bool same = true;
    for (auto _ : state) {
        kernelSeek(file, 0, KERNEL_SEEK_START);
        RleDecoderState decoder;
        pcxStartDecoder(&decoder, readBuffer.data(), bufferSize);
        for (int32_t i = 0; i < lines->lineCount; ++i) {
            pcxDecodeLine(&decoder, file, line.data(), lines->lineLength);
            benchmark::DoNotOptimize(line.data());
        }
        // The last line must come out as it went in, or the figure is void.
        same = std::equal(line.begin(), line.begin() + lines->lineLength, lines->plain.end() - lines->lineLength);
    }
    kernelClose(file);
    if (!same) state.SkipWithError("the decoded lines differ from the plain ones");
    state.SetBytesProcessed(int64_t(state.iterations()) * lines->lineLength * lines->lineCount);
    state.counters["coded/plain"] = double(lines->coded.size()) / double(lines->plain.size());
}

void encodeLines(benchmark::State& state, const KindLines* lines) {
    std::vector<uint8_t> out(2 * size_t(lines->lineLength) + 4);
    for (auto _ : state) {
        int64_t coded = 0;
        for (int32_t i = 0; i < lines->lineCount; ++i) {
            coded += pcxEncodeLine(lines->plain.data() + size_t(i) * size_t(lines->lineLength), lines->lineLength,
                                   out.data());
        }
        benchmark::DoNotOptimize(coded);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * lines->lineLength * lines->lineCount);
}

// One row's plane lines of random bytes merged into packed pixels; bytes per
// second of merged output.
void mergePlanes(benchmark::State& state, uint32_t planes, uint32_t bitsPerPlane) {
    const int32_t planeBytes = int32_t(packedRowBytes(PAGE_WIDTH, int32_t(bitsPerPlane)));
    std::vector<uint8_t> lineBuffer(size_t(planes) * size_t(planeBytes) + LINE_SLACK);
    uint32_t seed = 12345;
    for (uint8_t& b : lineBuffer) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    const size_t merged = (planes * bitsPerPlane == 2 ? 2 : planes * bitsPerPlane <= 4 ? 4 : 3) * size_t(planeBytes);
    std::vector<uint8_t> out(merged + 4 * size_t(planeBytes) + LINE_SLACK);
    for (auto _ : state) {
        pcxMergePlanes(lineBuffer.data(), planeBytes, planes, bitsPerPlane, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(merged));
}

}  // namespace

int main(int argc, char** argv) {
    for (const PageKindInfo& kind : PAGE_KINDS) allLines().push_back(makeLines(kind));
    for (const KindLines& lines : allLines()) {
        benchmark::RegisterBenchmark(("pcxDecodeLine/" + std::string(lines.kind->name)).c_str(), decodeLines, &lines)
            ->ArgName("readBuffer")
            ->Arg(4096)
            ->Arg(65536)
            ->Arg(1 << 20);
    }
    for (const KindLines& lines : allLines()) {
        benchmark::RegisterBenchmark(("pcxEncodeLine/" + std::string(lines.kind->name)).c_str(), encodeLines, &lines);
    }
    benchmark::RegisterBenchmark("pcxMergePlanes/two-1-bit", mergePlanes, 2u, 1u);
    benchmark::RegisterBenchmark("pcxMergePlanes/four-1-bit", mergePlanes, 4u, 1u);
    benchmark::RegisterBenchmark("pcxMergePlanes/three-8-bit", mergePlanes, 3u, 8u);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const KindLines& lines : allLines()) std::filesystem::remove(lines.path);
    return 0;
}
