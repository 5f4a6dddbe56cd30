// The bulk paths of the run-length decoder and encoder, and the saver's
// plane split, against plain byte-by-byte versions of the coding rules (the
// decoder's written here): same bytes, same counts, same decoder state after
// every line, on every vector path this processor offers and on none. Buffers are exactly as large
// as the contracts say, so a wide load or store past them shows up under the
// address sanitizer.
#include <gtest/gtest.h>

#include <random>

#include "pcx/pcx.h"
#include "pcx/pcx_load.h"
#include "pcx/pcx_save.h"
#include "pcx/wide_bytes.h"
#include "testing/load_host.h"
#include "testing/path_choices.h"
#include "testing/save_host.h"

namespace {

// --- plain decoder: one byte per fetch, over the same bytes in memory ---

struct PlainDecoder {
    const Bytes* data;
    size_t filePosition = 0;
    Bytes buffer;
    RleDecoderState state{};

    PlainDecoder(const Bytes* coded, uint32_t bufferSize) : data(coded), buffer(bufferSize) {
        pcxStartDecoder(&state, buffer.data(), bufferSize, 0);
    }

    bool fetch(uint8_t* byte) {
        if (state.position >= state.fillLevel) {
            size_t n = std::min<size_t>(state.fillLevel, data->size() - filePosition);
            std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(filePosition), n, buffer.begin());
            filePosition += n;
            state.fillLevel = static_cast<uint32_t>(n);
            if (n == 0) return false;
            state.position = 0;
        }
        *byte = buffer[state.position++];
        return true;
    }

    int32_t decode(uint8_t* line, int32_t length) {
        if (length <= 0) return 0;
        std::fill_n(line, length, 0);
        int32_t i = 0;
        for (; state.repeatCount > 0; --state.repeatCount, ++i) {
            if (i == length) return i;
            line[i] = state.pendingByte;
        }
        while (i < length) {
            uint8_t b;
            if (!fetch(&b)) return i;
            if ((b & 0xC0) == 0xC0) {
                if (!fetch(&state.pendingByte)) return i;
                state.repeatCount = b & 0x3F;
                for (; state.repeatCount > 0; --state.repeatCount, ++i) {
                    if (i == length) return i;
                    line[i] = state.pendingByte;
                }
            } else {
                line[i++] = b;
                state.repeatCount = 0;
                state.pendingByte = 0;
            }
        }
        return i;
    }
};

// --- content: stretches of the kinds that steer the bulk paths ---

// Bytes made of stretches: plain bytes, bytes of 0xC0 and above, runs of
// every length up to past two full runs, and the odd long run.
Bytes mixedBytes(std::mt19937& random, size_t size) {
    Bytes bytes;
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 9), shortRun(2, 8), anyRun(1, 130);
    while (bytes.size() < size) {
        int k = kind(random);
        uint8_t v = static_cast<uint8_t>(byte(random));
        size_t count = k < 4   ? 1
                       : k < 7 ? static_cast<size_t>(shortRun(random))
                       : k < 9 ? static_cast<size_t>(anyRun(random))
                               : 700;
        if (k == 1) v |= 0xC0;
        bytes.insert(bytes.end(), std::min(count, size - bytes.size()), v);
    }
    return bytes;
}

// Coded bytes as a reader may meet them: what the encoder writes, and also
// markers of length 0 and 1, runs of plain values, and high values after
// high markers. Runs are at most longestRun long; with a short longest run
// stretches of plain bytes also come, of up to 20.
Bytes mixedCode(std::mt19937& random, size_t size, int longestRun = 63) {
    Bytes coded;
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 7), length(0, longestRun), stretch(1, 20);
    while (coded.size() < size) {
        int k = kind(random);
        if (k == 0 && longestRun < 63) {
            for (int n = stretch(random); n > 0; --n) coded.push_back(static_cast<uint8_t>(byte(random) % 0xC0));
        } else if (k < 3) {
            coded.push_back(static_cast<uint8_t>(byte(random) % 0xC0));
        } else if (k < 5) {
            coded.push_back(static_cast<uint8_t>(0xC0 | length(random) % 4));
            coded.push_back(static_cast<uint8_t>(byte(random)));
        } else {
            coded.push_back(static_cast<uint8_t>(0xC0 | length(random)));
            coded.push_back(static_cast<uint8_t>(k == 7 ? 0xC0 | byte(random) : byte(random)));
        }
    }
    return coded;
}

// Coded bytes in stretches of the kinds that steer the windowed path:
// literals with runs of one and two (0xC1 and 0xC2, high values among them:
// the blocks taken without their markers, with one or two runs of two in 8
// bytes), literals with short runs and the odd empty one (0xC0), stretches
// of high bytes of every length (whose markers fall on either parity and on
// a block's last byte), and now and then a run long enough to send a block
// code by code.
Bytes windowedCode(std::mt19937& random, size_t size) {
    Bytes coded;
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3), codes(1, 200), pick(0, 15), highStretch(1, 40);
    while (coded.size() < size) {
        const int k = kind(random);
        for (int n = codes(random); n > 0; --n) {
            const int p = pick(random);
            if (p < 8) {
                coded.push_back(static_cast<uint8_t>(byte(random) % 0xC0));
            } else if (k == 0 || p < 11) {
                coded.push_back(p == 9 ? 0xC2 : 0xC1);
                coded.push_back(static_cast<uint8_t>(p == 10 ? 0xC1 : p == 11 ? 0xC2 : byte(random)));
                // Plain bytes after a run of two: 8 bytes without a marker after it.
                for (int m = p == 9 ? byte(random) % 16 : 0; m > 0; --m) {
                    coded.push_back(static_cast<uint8_t>(byte(random) % 0xC0));
                }
            } else if (k == 1 || p < 14) {
                coded.push_back(static_cast<uint8_t>(0xC0 | (p == 13 ? 0 : 2 + byte(random) % 3)));
                coded.push_back(static_cast<uint8_t>(byte(random)));
            } else if (k == 2 || p == 14) {
                coded.insert(coded.end(), static_cast<size_t>(highStretch(random)), static_cast<uint8_t>(0xC1 + p % 3));
            } else {
                coded.push_back(static_cast<uint8_t>(0xC0 | (17 + byte(random) % 47)));
                coded.push_back(static_cast<uint8_t>(byte(random)));
            }
        }
    }
    return coded;
}

// Coded bytes in stretches whose runs are all at most as long as the
// stretch's bound, for the step that spreads each coded byte over as many
// slots as a block's longest run needs (2, 8 or 16, a longer run split
// between its marker and its value): bounds of 2, 8, 16 and 32, their
// neighbours 3, 9, 17 and 33 (which need the next size, or the block path),
// and 63. Runs of 0 and of high values, and high bytes in stretches of every
// length (markers on either parity, on a block's last byte, and values past
// it) come in every stretch.
Bytes slotCode(std::mt19937& random, size_t size) {
    Bytes coded;
    const int bounds[] = {2, 2, 3, 8, 9, 16, 16, 17, 32, 32, 33, 63};
    std::uniform_int_distribution<int> byte(0, 255), bound(0, 11), codes(1, 300), pick(0, 15), highStretch(1, 70);
    while (coded.size() < size) {
        const int longest = bounds[bound(random)];
        std::uniform_int_distribution<int> count(0, longest);
        for (int n = codes(random); n > 0; --n) {
            const int p = pick(random);
            if (p < 7) {
                coded.push_back(static_cast<uint8_t>(byte(random) % 0xC0));
            } else if (p < 14) {
                // The bound itself now and then, so that every block meets it.
                coded.push_back(static_cast<uint8_t>(0xC0 | (p == 13 ? longest : count(random))));
                coded.push_back(static_cast<uint8_t>(p == 12 ? 0xC0 | byte(random) : byte(random)));
            } else {
                const int runs = std::min(longest, 2);
                coded.insert(coded.end(), static_cast<size_t>(highStretch(random)), static_cast<uint8_t>(0xC0 + runs));
            }
        }
    }
    return coded;
}

// Decodes lines of the given lengths through the filter and the plain
// decoder side by side, from a file of the coded bytes, and compares each
// line, its count and the state after it. The line buffers start out as 0xEE
// and are exactly one line long.
void expectSameDecodeOn(uint32_t paths, const Bytes& coded, uint32_t bufferSize, const std::vector<int32_t>& lengths,
                        const std::string& what) {
    std::string path = scratchPath("fast_paths.bin");
    writeFileBytes(path, coded);
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    ASSERT_NE(file, KERNEL_NO_FILE);
    Bytes buffer(bufferSize);
    RleDecoderState state;
    pcxStartDecoder(&state, buffer.data(), bufferSize, paths);
    PlainDecoder plain(&coded, bufferSize);
    for (size_t n = 0; n < lengths.size(); ++n) {
        const int32_t length = lengths[n];
        Bytes line(static_cast<size_t>(std::max(length, 0)), 0xEE);
        Bytes expected(line.size(), 0xEE);
        int32_t count = pcxDecodeLine(&state, file, line.data(), length);
        int32_t expectedCount = plain.decode(expected.data(), length);
        SCOPED_TRACE(what + ", paths " + std::to_string(paths) + ", read buffer " + std::to_string(bufferSize) +
                     ", line " + std::to_string(n) + " of " + std::to_string(length) + " bytes");
        ASSERT_EQ(count, expectedCount);
        ASSERT_EQ(line, expected);
        ASSERT_EQ(state.repeatCount, plain.state.repeatCount);
        ASSERT_EQ(state.pendingByte, plain.state.pendingByte);
        ASSERT_EQ(state.position, plain.state.position);
        ASSERT_EQ(state.fillLevel, plain.state.fillLevel);
    }
    kernelClose(file);
}

// The decoder's paths: none (the block path), and each vector path of this
// processor (none in a build that forces the plain paths).
void expectSameDecode(const Bytes& coded, uint32_t bufferSize, const std::vector<int32_t>& lengths,
                      const std::string& what) {
    for (uint32_t paths : pathChoices()) expectSameDecodeOn(paths, coded, bufferSize, lengths, what);
}

// Line lengths of 1 to `longest` bytes, every `longEvery`-th line 6000 bytes
// (many blocks of a line, and runs across their ends).
std::vector<int32_t> lineLengths(std::mt19937& random, int count, int32_t longest, int longEvery) {
    std::uniform_int_distribution<int32_t> length(1, longest);
    std::vector<int32_t> lengths;
    for (int n = 0; n < count; ++n) lengths.push_back(n % longEvery == 0 ? 6000 : length(random));
    return lengths;
}

const uint32_t READ_BUFFERS[] = {1,  2,  3,  7,   16,  17,  31,   32,   33,    64,      65,
                                 79, 80, 81, 127, 128, 129, 1000, 4096, 65536, 1u << 20};

TEST(FastPaths, DecoderMatchesThePlainOneOnMixedCode) {
    std::mt19937 random(7);
    for (int round = 0; round < 4; ++round) {
        Bytes coded = mixedCode(random, 40000);
        const std::vector<int32_t> lengths = lineLengths(random, 300, 400, 50);
        for (uint32_t size : READ_BUFFERS) expectSameDecode(coded, size, lengths, "round " + std::to_string(round));
    }
}

// Blocks of short codes only (runs and stretches of plain bytes up to 16,
// taken without a check per code) next to blocks with a longer one.
TEST(FastPaths, DecoderMatchesThePlainOneOnShortCodes) {
    std::mt19937 random(17);
    for (int longestRun : {16, 17}) {
        Bytes coded = mixedCode(random, 40000, longestRun);
        const std::vector<int32_t> lengths = lineLengths(random, 300, 400, 50);
        for (uint32_t size : READ_BUFFERS) {
            expectSameDecode(coded, size, lengths, "runs up to " + std::to_string(longestRun));
        }
    }
}

TEST(FastPaths, DecoderMatchesThePlainOneOnWindowedCode) {
    std::mt19937 random(23);
    for (int round = 0; round < 3; ++round) {
        Bytes coded = windowedCode(random, 60000);
        const std::vector<int32_t> lengths = lineLengths(random, 200, 700, 4);
        for (uint32_t size : {63u, 64u, 65u, 80u, 127u, 128u, 129u, 191u, 4096u, 65536u}) {
            expectSameDecode(coded, size, lengths, "windowed round " + std::to_string(round));
        }
    }
}

TEST(FastPaths, DecoderMatchesThePlainOneOnBoundedRuns) {
    std::mt19937 random(29);
    for (int round = 0; round < 3; ++round) {
        Bytes coded = slotCode(random, 80000);
        // Lines that end inside a block's output or just past it, and long ones.
        const std::vector<int32_t> lengths = lineLengths(random, 200, 1200, 5);
        for (uint32_t size : {64u, 65u, 127u, 128u, 129u, 1000u, 4096u, 65536u}) {
            expectSameDecode(coded, size, lengths, "bounded runs, round " + std::to_string(round));
        }
    }
}

TEST(FastPaths, DecoderMatchesThePlainOneOnEncodedLines) {
    std::mt19937 random(11);
    Bytes plainLines = mixedBytes(random, 300 * 1000);
    Bytes coded;
    Bytes out(2 * 1000);
    for (size_t at = 0; at < plainLines.size(); at += 1000) {
        int32_t n = pcxEncodeLine(plainLines.data() + at, 1000, out.data(), processorPaths());
        coded.insert(coded.end(), out.begin(), out.begin() + n);
    }
    std::vector<int32_t> lengths(300, 1000);
    for (uint32_t size : {80u, 81u, 4096u, 65536u}) expectSameDecode(coded, size, lengths, "encoded lines");
}

// The data ends inside a line, after a marker, and in the middle of a run;
// every byte not placed must be 0, and every later line all 0.
TEST(FastPaths, DecoderClearsWhatTheDataDoesNotReach) {
    std::mt19937 random(3);
    Bytes coded = mixedCode(random, 3000);
    for (size_t cut : {size_t(0), size_t(1), size_t(79), size_t(80), size_t(81), size_t(1999), size_t(3000)}) {
        Bytes shortCode(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(std::min(cut, coded.size())));
        if (cut == 3000) shortCode.push_back(0xC5);  // ends right after a marker
        for (uint32_t size : {1u, 80u, 4096u}) {
            expectSameDecode(shortCode, size, {500, 2000, 7000, 300, 0, -4, 64}, "cut at " + std::to_string(cut));
        }
    }
}

// Markers and values on every side of a refill and of a 64-byte block, and
// lines that end at every offset inside a run or a stretch of literals.
TEST(FastPaths, DecoderMatchesThePlainOneAtBufferAndLineEnds) {
    Bytes coded;
    for (int k = 0; k < 400; ++k) {
        coded.push_back(static_cast<uint8_t>(k % 0xC0));
        coded.push_back(static_cast<uint8_t>(0xC0 | (k % 64)));
        coded.push_back(static_cast<uint8_t>(0xC0 | (k % 7)));
        if (k % 5 == 0) coded.insert(coded.end(), 70, static_cast<uint8_t>(k % 0xC0));
    }
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 200; ++n) lengths.push_back(n);
    for (uint32_t size = 1; size <= 200; ++size) expectSameDecode(coded, size, lengths, "edges");
}

void expectSameEncode(const Bytes& line, const std::string& what) {
    const int32_t length = static_cast<int32_t>(line.size());
    // The encoder may read the byte after an odd line, and nothing more.
    Bytes source(line);
    if (length & 1) source.push_back(0x5A);
    // rleCode takes the stretches of the bytes given one by one, as the rule is stated.
    const Bytes expected = rleCode(source);
    // Each path the processor offers: none, SSSE3's alone, and all.
    const uint32_t offered = processorPaths();
    for (uint32_t paths : {0u, offered & PATH_SSSE3, offered}) {
        Bytes out(2 * source.size());
        int32_t count = pcxEncodeLine(source.data(), length, out.data(), paths);
        out.resize(static_cast<size_t>(count));
        ASSERT_EQ(out, expected) << what << ", paths " << paths << ", length " << length;
    }
}

TEST(FastPaths, EncoderMatchesThePlainOne) {
    std::mt19937 random(5);
    for (int32_t length = 1; length <= 400; ++length) {
        expectSameEncode(mixedBytes(random, static_cast<size_t>(length)), "mixed");
    }
    std::uniform_int_distribution<int> byte(0, 255);
    for (int32_t length : {79, 80, 81, 128, 1000, 6000}) {
        Bytes noise(static_cast<size_t>(length));
        for (uint8_t& b : noise) b = static_cast<uint8_t>(byte(random));
        expectSameEncode(noise, "noise");
        expectSameEncode(mixedBytes(random, static_cast<size_t>(length)), "mixed");
    }
}

// Runs of every length from 1 to 200 at every offset of a 64-byte block, of a
// plain value and of a high one, between plain and high neighbours.
TEST(FastPaths, EncoderMatchesThePlainOneOnRunsAtEveryOffset) {
    for (uint8_t value : {uint8_t(0x05), uint8_t(0xC5)}) {
        for (size_t run = 1; run <= 200; run += (run < 70 ? 1 : 7)) {
            for (size_t offset = 0; offset < 64; ++offset) {
                Bytes line(offset + run + 100);
                for (size_t k = 0; k < line.size(); ++k) line[k] = static_cast<uint8_t>(k * 37 + 0x61);
                std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(offset), run, value);
                expectSameEncode(line, "run of " + std::to_string(run) + " at " + std::to_string(offset));
            }
        }
    }
    expectSameEncode(Bytes(6000, 0xFF), "one long run");
}

// Lines of single bytes and runs of two, as photographs with sensor noise
// have them, which the windowed paths lay out half a window at a time: two
// stretches, each a run of two plain or two high bytes, one high byte or a
// run of three (left to the general step), at every pair of offsets over
// the first three windows, among plain singles and among singles of every
// value; lines of even and odd length.
TEST(FastPaths, EncoderMatchesThePlainOneOnSinglesAndRunsOfTwo) {
    std::mt19937 random(23);
    std::uniform_int_distribution<int> byte(0, 255);
    const Bytes stretches[] = {{0x21, 0x21}, {0xD3, 0xD3}, {0xE7}, {0x44, 0x44, 0x44}};
    for (bool plainSingles : {true, false}) {
        for (const Bytes& a : stretches) {
            for (const Bytes& b : stretches) {
                for (size_t first = 0; first < 48; ++first) {
                    for (size_t second = first + a.size() + 1; second < 50; ++second) {
                        Bytes line(80 + (second & 1));
                        for (size_t k = 0; k < line.size(); ++k) {
                            line[k] = static_cast<uint8_t>(plainSingles ? (k * 7 + 0x50) % 0xC0 : byte(random));
                        }
                        std::copy(a.begin(), a.end(), line.begin() + static_cast<std::ptrdiff_t>(first));
                        std::copy(b.begin(), b.end(), line.begin() + static_cast<std::ptrdiff_t>(second));
                        expectSameEncode(line,
                                         "stretches at " + std::to_string(first) + " and " + std::to_string(second));
                    }
                }
            }
        }
    }
}

// The merged row as the layout states it: 8-bit planes interleaved as red,
// green, blue (a fourth plane is not shown); 1-bit planes give each pixel
// the index whose bit p is plane p's bit, two pixels a byte, high first.
Bytes mergedByTheRule(const Bytes& lines, int32_t length, uint32_t planes, uint32_t bits) {
    const size_t n = static_cast<size_t>(length);
    if (bits == 8) {
        Bytes out(3 * n);
        for (size_t j = 0; j < n; ++j)
            for (size_t c = 0; c < 3; ++c) out[3 * j + c] = lines[c * n + j];
        return out;
    }
    Bytes out(4 * n);
    for (size_t x = 0; x < 8 * n; ++x) {
        uint32_t index = 0;
        for (uint32_t p = 0; p < planes; ++p) index |= ((lines[p * n + x / 8] >> (7 - x % 8)) & 1u) << p;
        out[x / 2] = static_cast<uint8_t>(out[x / 2] | (x % 2 == 0 ? index << 4 : index));
    }
    return out;
}

// The merges on the plain path and on the processor's against the rule, for
// plane lines of every length from 1 to 200 and long ones, of three and four
// planes of 8 and of 1 bit. The merged row is exactly as long as it must be.
TEST(FastPaths, MergeMatchesTheRuleOnEveryPath) {
    std::mt19937 random(19);
    std::vector<int32_t> lengths;
    for (int32_t length = 1; length <= 200; ++length) lengths.push_back(length);
    lengths.push_back(6000);
    for (uint32_t planes : {3u, 4u}) {
        for (uint32_t bits : {1u, 8u}) {
            for (int32_t length : lengths) {
                const Bytes lines = mixedBytes(random, planes * static_cast<size_t>(length));
                const Bytes expected = mergedByTheRule(lines, length, planes, bits);
                for (uint32_t paths : {0u, processorPaths()}) {
                    Bytes merged(expected.size());
                    pcxMergePlanes(lines.data(), length, planes, bits, merged.data(), paths);
                    ASSERT_EQ(merged, expected)
                        << planes << " planes of " << bits << " bits, length " << length << ", paths " << paths;
                }
            }
        }
    }
}

// The split of one plane on each path against the loop, for rows of every
// width from 1 to 100 (both sides of the 16- and 32-pixel steps) and a
// long one; the row is exactly as long as its pixels, the plane line as
// the width, so that a step reading or writing past them shows up under
// the address sanitizer.
TEST(FastPaths, SplitMatchesTheLoopOnEveryPath) {
    std::mt19937 random(29);
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 100; ++width) widths.push_back(width);
    widths.push_back(6001);
    const uint32_t offered = processorPaths();
    for (int32_t width : widths) {
        const Bytes row = mixedBytes(random, 3 * static_cast<size_t>(width));
        for (uint32_t plane = 0; plane < 3; ++plane) {
            Bytes expected(static_cast<size_t>(width));
            for (size_t x = 0; x < expected.size(); ++x) expected[x] = row[3 * x + plane];
            for (uint32_t paths : {0u, offered & PATH_SSSE3, offered}) {
                Bytes line(static_cast<size_t>(width));
                pcxSplitPlane(row.data(), width, plane, line.data(), paths);
                ASSERT_EQ(line, expected) << "width " << width << ", plane " << plane << ", paths " << paths;
            }
        }
    }
}

// 24-bit pages through fltSave: each coded plane line in the file is the
// plain coding of byte p of every pixel (and the 0 pad byte of an odd width),
// for widths on both sides of the 16-pixel steps of the split.
TEST(FastPaths, SaverSplitsPlanesAsThePlainLoop) {
    std::mt19937 random(13);
    const std::string path = scratchPath("fast_paths_planes.pcx");
    const int32_t rows = 3;
    std::vector<int32_t> widths;
    for (int32_t width = 1; width <= 50; ++width) widths.push_back(width);
    for (int32_t width : {63, 64, 65, 1000, 6001}) widths.push_back(width);
    for (int32_t width : widths) {
        Bitmap bitmap(kernelCreateBitmap(width, rows, 24));
        const size_t stride = static_cast<size_t>(bitmap->handle.bytesPerLine);
        const Bytes pixels = mixedBytes(random, stride * rows);
        std::copy(pixels.begin(), pixels.end(), bitmap->pixels);
        ASSERT_EQ(recordedSave(path, bitmap.get(), 24).result, FLT_SUCCESS) << "width " << width;

        Bytes expected;
        for (int32_t y = 0; y < rows; ++y) {
            for (size_t plane = 0; plane < 3; ++plane) {
                Bytes line(static_cast<size_t>(width + (width & 1)), 0);
                for (size_t x = 0; x < static_cast<size_t>(width); ++x) line[x] = pixels[y * stride + 3 * x + plane];
                const Bytes coded = rleCode(line);
                expected.insert(expected.end(), coded.begin(), coded.end());
            }
        }
        const Bytes file = readFileBytes(path);
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(Bytes(file.begin() + 128, file.end()), expected) << "width " << width;
    }
}

}  // namespace
