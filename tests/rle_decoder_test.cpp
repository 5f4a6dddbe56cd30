// The resumable run-length decoder, called directly on coded bytes in a file.
#include <gtest/gtest.h>

#include <random>

#include "pcx/pcx.h"
#include "testing/load_host.h"
#include "testing/path_choices.h"

namespace {

// An open file of coded bytes and a decoder state over a read buffer of its own.
class CodedFile {
public:
    // paths: the vector paths the decoder may take (PATH_ bits).
    CodedFile(const Bytes& coded, uint32_t readBufferSize, uint32_t paths = 0) : buffer_(readBufferSize + 1) {
        std::string path = scratchPath("coded.bin");
        writeFileBytes(path, coded);
        file_ = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
        pcxStartDecoder(&state_, buffer_.data(), readBufferSize, paths);
    }
    ~CodedFile() { kernelClose(file_); }

    // Decodes one line into a buffer that starts out as 0xEE; returns the count.
    int32_t decode(int32_t length, Bytes* line) {
        // A negative length would turn into a huge size in assign(), so it becomes an empty line.
        // The 0xEE fill exposes bytes the decoder skips: the zeros expected after the end of the
        // data must have been written by the call.
        line->assign(length > 0 ? length : 0, 0xEE);
        return pcxDecodeLine(&state_, file_, line->data(), length);
    }
    RleDecoderState& state() { return state_; }

private:
    Bytes buffer_;
    KernelFile file_ = KERNEL_NO_FILE;
    RleDecoderState state_{};
};

struct Line {
    int32_t length;
    // Leaves out the zero fill: a line of 4 over the data 0x11, 0x22 returns 2 and holds 0x11,
    // 0x22, 0, 0.
    int32_t count;  // what the call returns
    Bytes bytes;    // the whole line afterwards
};

struct DecodeCase {
    const char* name;
    Bytes coded;
    uint32_t readBufferSize;
    std::vector<Line> lines;
};

TEST(RleDecoder, LinesFromCodedBytes) {
    const DecodeCase cases[] = {
        {"literals", {0x01, 0x02, 0xBF}, 64, {{3, 3, {0x01, 0x02, 0xBF}}}},
        {"run longer than the line goes on in the next line",
         {0xC5, 0xAA, 0x11},
         64,
         {{3, 3, {0xAA, 0xAA, 0xAA}}, {3, 3, {0xAA, 0xAA, 0x11}}}},
        {"run that ends with the line leaves nothing pending",
         {0xC3, 0xAA, 0x22},
         64,
         {{3, 3, {0xAA, 0xAA, 0xAA}}, {1, 1, {0x22}}}},
        {"run across three plane lines",
         {0xC7, 0x5A},
         64,
         {{2, 2, {0x5A, 0x5A}}, {2, 2, {0x5A, 0x5A}}, {3, 3, {0x5A, 0x5A, 0x5A}}}},
        {"marker 0xC0 emits nothing and eats its value", {0xC0, 0x55, 0x33}, 64, {{1, 1, {0x33}}}},
        {"value bytes of 0xC0 and above are values", {0xC2, 0xC1, 0xC1, 0xFF}, 64, {{3, 3, {0xC1, 0xC1, 0xFF}}}},
        {"longest run", {0xFF, 0x07}, 64, {{63, 63, Bytes(63, 0x07)}, {1, 0, {0x00}}}},
        {"marker last in a read block, value first in the next",
         {0x11, 0x22, 0xC4, 0x77, 0x33},
         3,
         {{7, 7, {0x11, 0x22, 0x77, 0x77, 0x77, 0x77, 0x33}}}},
        {"run bytes on both sides of a refill",
         {0x01, 0xC6, 0x09, 0x02},
         2,
         {{4, 4, {0x01, 0x09, 0x09, 0x09}}, {4, 4, {0x09, 0x09, 0x09, 0x02}}}},
        {"data ends inside a line", {0x11, 0x22}, 64, {{4, 2, {0x11, 0x22, 0, 0}}, {4, 0, {0, 0, 0, 0}}}},
        {"data ends while a run is pending across lines",
         {0xC5, 0xAA},
         64,
         {{3, 3, {0xAA, 0xAA, 0xAA}}, {3, 2, {0xAA, 0xAA, 0}}, {3, 0, {0, 0, 0}}}},
        {"data ends right after a marker: the run is dropped",
         {0x11, 0xC4},
         64,
         {{3, 1, {0x11, 0, 0}}, {3, 0, {0, 0, 0}}}},
        {"read buffer of 0 bytes: every line is 0", {0x11, 0x22, 0x33}, 0, {{3, 0, {0, 0, 0}}, {2, 0, {0, 0}}}},
        {"read buffer of 1 byte", {0x11, 0xC3, 0x44, 0x22}, 1, {{3, 3, {0x11, 0x44, 0x44}}, {2, 2, {0x44, 0x22}}}},
        {"length 0 and below place nothing", {0x11}, 64, {{0, 0, {}}, {-3, 0, {}}, {1, 1, {0x11}}}},
    };
    // Each case as given and with reads of one byte each (but for the empty
    // read buffer, whose lines are all 0), on the plain paths and on every
    // vector path the processor offers: the lines do not depend on either.
    for (const DecodeCase& c : cases) {
        for (uint32_t readBufferSize : {c.readBufferSize, c.readBufferSize > 0 ? 1u : 0u}) {
            for (uint32_t paths : pathChoices()) {
                SCOPED_TRACE(std::string(c.name) + ", read buffer " + std::to_string(readBufferSize) + ", paths " +
                             std::to_string(paths));
                KernelCheck kernel;
                {
                    CodedFile file(c.coded, readBufferSize, paths);
                    for (size_t n = 0; n < c.lines.size(); ++n) {
                        Bytes line;
                        EXPECT_EQ(file.decode(c.lines[n].length, &line), c.lines[n].count) << "line " << n;
                        EXPECT_EQ(line, c.lines[n].bytes) << "line " << n;
                    }
                }
                kernel.expectClean();
            }
        }
    }
}

TEST(RleDecoder, LengthZeroLeavesThePendingRunAndFetchesNothing) {
    KernelCheck kernel;
    CodedFile file({0xC5, 0xAA, 0x11}, 64);
    Bytes line;
    // Takes 2 of the run of 5 and leaves 3 pending, which the last decode must deliver ahead of
    // the literal 0x11.
    ASSERT_EQ(file.decode(2, &line), 2);
    uint32_t readsBefore = kernel.counters().calls[KERNEL_SERVICE_READ];
    RleDecoderState before = file.state();
    EXPECT_EQ(file.decode(0, &line), 0);
    EXPECT_EQ(file.decode(-1, &line), 0);
    EXPECT_EQ(file.state().repeatCount, before.repeatCount);
    EXPECT_EQ(file.state().pendingByte, before.pendingByte);
    EXPECT_EQ(file.state().position, before.position);
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_READ], readsBefore);
    EXPECT_EQ(file.decode(4, &line), 4);
    EXPECT_EQ(line, (Bytes{0xAA, 0xAA, 0xAA, 0x11}));
}

// Each refill asks for as many bytes as the one before delivered; after the
// end every refill asks for 0.
TEST(RleDecoder, RefillCountsFollowTheFillLevel) {
    struct Case {
        uint32_t readBufferSize;
        uint32_t dataBytes;
        std::vector<std::pair<uint32_t, int32_t>> reads;  // asked, delivered
    };
    // With blocks of 4 over 10 bytes the first call reads 4, 4 and 2, then asks for 2 and gets
    // none, which ends it. The second call tries once more and asks for 0.
    const Case cases[] = {
        {4, 10, {{4, 4}, {4, 4}, {4, 2}, {2, 0}, {0, 0}}},
        {5, 10, {{5, 5}, {5, 5}, {5, 0}, {0, 0}}},
        {16, 10, {{16, 10}, {10, 0}, {0, 0}}},
        {0, 10, {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readBufferSize);
        KernelCheck kernel;
        Bytes literals;
        // Values 1 to 10 stay below 0xC0, so each coded byte is one decoded byte.
        for (uint32_t k = 0; k < c.dataBytes; ++k) literals.push_back(static_cast<uint8_t>(k + 1));
        CodedFile file(literals, c.readBufferSize);
        // Switched on after the file is open, so that the trace holds nothing but the reads of the
        // two decode calls.
        kernelTestTrace(1);
        Bytes line;
        // Asks for more than the 10 bytes there are, so this call has to run into the end of the
        // data.
        EXPECT_EQ(file.decode(12, &line), c.readBufferSize > 0 ? 10 : 0);
        EXPECT_EQ(file.decode(3, &line), 0);
        KernelTraceEntry trace[16];
        uint32_t n = kernelTestTraceGet(trace, 16);
        kernelTestTrace(0);
        // Stops the test on a mismatch, since the loop below indexes both lists by n.
        ASSERT_EQ(n, c.reads.size());
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(trace[k].service, KERNEL_SERVICE_READ);
            EXPECT_EQ(trace[k].arg1, c.reads[k].first) << "read " << k;
            EXPECT_EQ(static_cast<int32_t>(trace[k].result), c.reads[k].second) << "read " << k;
        }
    }
}

TEST(RleDecoder, FailedReadEndsTheData) {
    KernelCheck kernel;
    CodedFile file({0x11, 0x22, 0x33, 0x44}, 2);
    Bytes line;
    EXPECT_EQ(file.decode(1, &line), 1);
    // Aims the fault at the next read. The first block held 0x11 and 0x22, so the next call still
    // places 0x22 from the buffer before its refill fails.
    kernelTestFailCall(KERNEL_SERVICE_READ, kernel.counters().calls[KERNEL_SERVICE_READ] + 1, KERNEL_FAULT_FAIL);
    EXPECT_EQ(file.decode(3, &line), 1);
    EXPECT_EQ(line, (Bytes{0x22, 0, 0}));
    // The next refill asks for as many bytes as the fill level, so 0 makes the end permanent
    // although 0x33 and 0x44 were never read.
    EXPECT_EQ(file.state().fillLevel, 0u);
    EXPECT_EQ(file.decode(2, &line), 0);
}

// Whatever the block size and the line lengths, the decoded stream is the same.
TEST(RleDecoder, BlockSizeDoesNotChangeTheStream) {
    std::mt19937 random(7);
    Bytes coded;
    for (int k = 0; k < 3000; ++k)
        coded.push_back(static_cast<uint8_t>(random() % 4 == 0 ? 0xC0 | random() % 64 : random()));
    // every marker needs its value byte
    coded.push_back(0x01);

    // The bytes each call reports placed, in order, until a call places none.
    auto decodeAll = [&coded](uint32_t blockSize, int32_t lineLength, uint32_t paths = 0) {
        CodedFile file(coded, blockSize, paths);
        Bytes all, line;
        for (int32_t count; (count = file.decode(lineLength, &line)) > 0;) {
            all.insert(all.end(), line.begin(), line.begin() + count);
        }
        return all;
    };
    Bytes reference = decodeAll(65536, 4096);
    ASSERT_GT(reference.size(), coded.size());
    for (uint32_t blockSize : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        for (int32_t lineLength : {1, 5, 64, 331}) {
            for (uint32_t paths : pathChoices()) {
                EXPECT_EQ(decodeAll(blockSize, lineLength, paths), reference)
                    << "paths " << paths << ", block " << blockSize << ", line " << lineLength;
            }
        }
    }
}

}  // namespace
