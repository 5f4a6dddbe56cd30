// The block-wise count of what coded bytes give against the byte-at-a-time
// one: a table of cases with their answers worked by hand, then every length
// up to 300 of random and run-heavy bytes, split anywhere between two blocks,
// with every state a count may carry in.
#include "host/layout/coded_count.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using pcxhost::CodedCount;
using pcxhost::countCodedBytes;
using pcxhost::countCodedBytesPlain;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeated(const Bytes& part, size_t times) {
    Bytes all;
    for (size_t i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

void expectSame(const CodedCount& a, const CodedCount& b) {
    EXPECT_EQ(a.produced, b.produced);
    EXPECT_EQ(a.afterMarker, b.afterMarker);
    if (a.afterMarker && b.afterMarker) {
        EXPECT_EQ(a.pendingRun, b.pendingRun);
    }
}

TEST(CodedCount, CasesWorkedByHand) {
    struct Case {
        const char* name;
        Bytes data;
        uint64_t asked;
        CodedCount in;
        size_t read;
        uint64_t produced;
        bool afterMarker;
    } cases[] = {
        {"nothing", {}, 10, {}, 0, 0, false},
        {"literals", {1, 2, 0xBF}, 10, {}, 3, 3, false},
        {"a run", {0xC3, 7}, 10, {}, 2, 3, false},
        {"a value that looks like a marker", {0xC3, 0xC5, 1}, 10, {}, 3, 4, false},
        {"a marker without its value", {1, 0xC3}, 10, {}, 2, 1, true},
        {"a run of none", {0xC0, 9, 5}, 10, {}, 3, 1, false},
        {"the value of a marker before", {0xC5, 2}, 10, {0, 7, true}, 2, 8, false},
        {"nothing asked", {1, 2}, 0, {}, 0, 0, false},
        {"stops at the asked literal", {1, 2, 3, 4}, 2, {}, 2, 2, false},
        {"stops after the run that passes it", {0xC5, 1, 7}, 3, {}, 2, 5, false},
        {"full runs of full runs", Bytes(4, 0xFF), 1000, {}, 4, 126, false},
        // Long enough for whole blocks.
        {"pairs across blocks", Bytes(70, 0xC1), 1000, {}, 70, 35, false},
        {"a block's last byte a marker", Bytes(65, 0xC1), 1000, {}, 65, 32, true},
        {"a block's first byte a value", Bytes(64, 0xC2), 1000, {0, 5, true}, 64, 5 + 31 * 2, true},
        {"a block of literals, all asked", Bytes(64, 9), 64, {}, 64, 64, false},
        {"a block of literals, one too many", Bytes(128, 9), 63, {}, 63, 63, false},
        {"a run ends the count inside a block", joined(Bytes(100, 1), {0xFF, 0xFF, 3}), 110, {}, 102, 163, false},
        {"literals and runs", repeated({0xC4, 0xD0, 5, 0xC1, 0xC1}, 30), 1000, {}, 150, 30 * 6, false},
        {"the count passed by a run in a block", repeated({0xC4, 0xD0, 5, 0xC1, 0xC1}, 30), 61, {}, 52, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodedCount fast = c.in, plain = c.in;
        EXPECT_EQ(countCodedBytes(c.data.data(), c.data.size(), c.asked, &fast), c.read);
        EXPECT_EQ(countCodedBytesPlain(c.data.data(), c.data.size(), c.asked, &plain), c.read);
        EXPECT_EQ(fast.produced, c.produced);
        EXPECT_EQ(fast.afterMarker, c.afterMarker);
        expectSame(fast, plain);
    }
}

// Bytes of one kind: any byte; mostly marker-shaped, in long runs; or runs of
// marker-shaped bytes between literals, as coded rows have them.
Bytes randomBytes(std::mt19937* random, size_t n, int kind) {
    Bytes data(n);
    std::uniform_int_distribution<int> any(0, 255), shaped(0xC0, 0xFF), percent(0, 99);
    for (uint8_t& b : data)
        b = uint8_t(kind == 0   ? any(*random)
                    : kind == 1 ? (percent(*random) < 95 ? shaped(*random) : any(*random) % 0xC0)
                                : (percent(*random) < 50 ? shaped(*random) : 0xBF));
    return data;
}

TEST(CodedCount, SameAsByteAtATimeOnRandomBytes) {
    std::mt19937 random(20261224);
    for (size_t n = 0; n <= 300; ++n) {
        for (int kind = 0; kind < 3; ++kind) {
            for (int trial = 0; trial < 8; ++trial) {
                const Bytes data = randomBytes(&random, n, kind);
                // Often more than the bytes give; else a count ending anywhere.
                const uint64_t asked =
                    trial < 2 ? UINT64_MAX : std::uniform_int_distribution<uint64_t>(0, 2 * n)(random);
                CodedCount in;
                in.afterMarker = trial % 2 == 1;
                in.pendingRun = trial * 9;
                // Two blocks, as the reads of the page's buffer give them.
                const size_t split = std::uniform_int_distribution<size_t>(0, n)(random);
                CodedCount fast = in, plain = in;
                size_t fastRead = countCodedBytes(data.data(), split, asked, &fast);
                if (fastRead == split) fastRead += countCodedBytes(data.data() + split, n - split, asked, &fast);
                const size_t plainRead = countCodedBytesPlain(data.data(), n, asked, &plain);
                SCOPED_TRACE("length " + std::to_string(n) + ", kind " + std::to_string(kind) + ", trial " +
                             std::to_string(trial));
                ASSERT_EQ(fastRead, plainRead);
                expectSame(fast, plain);
            }
        }
    }
}

}  // namespace
