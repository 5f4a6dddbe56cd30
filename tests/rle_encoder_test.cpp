// pcxEncodeLine: exact coded bytes for the edge cases, and agreement with the
// byte-by-byte statement of the rule over many random lines.
#include <gtest/gtest.h>

#include <random>

#include "pcx/cpu.h"
#include "pcx/pcx.h"
#include "testing/load_host.h"

namespace {

Bytes repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The length is passed apart from the vector, so a test can keep one more byte in memory than it
// asks to have coded.
Bytes encode(const Bytes& line, int32_t length) {
    // The longest coding is two bytes for each input byte, reached when each is a single of 0xC0
    // or more. Sizing from the vector also leaves room for the extra byte that an odd length
    // codes.
    Bytes out(2 * line.size() + 4, 0xEE);
    int32_t n = pcxEncodeLine(line.data(), length, out.data(), processorPaths());
    EXPECT_GE(n, 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The rule counted one byte at a time, as it is stated.
Bytes referenceEncode(const Bytes& line) {
    Bytes out;
    auto emit = [&out](uint8_t v, int c) {
        // A count of zero arrives when the previous run was closed at exactly 63, and it must add
        // nothing.
        if (c == 0) return;
        // A lone byte below 0xC0 stands for itself. From 0xC0 up it would read as a count, so even
        // a single one needs the prefix 0xC1.
        if (c == 1 && v < 0xC0) {
            out.push_back(v);
        } else {
            // The count fills the low six bits, so 63 is the largest that fits and gives 0xFF.
            out.push_back(static_cast<uint8_t>(0xC0 | c));
            out.push_back(v);
        }
    };
    // Needs at least one byte in the line.
    uint8_t v = line[0];
    int c = 1;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == v) {
            // A full run is written at once but v is kept, so an equal byte after it starts again
            // at 1. For 64 bytes of 0x05 this gives 0xFF 0x05 and then the literal 0x05; for 126
            // the count ends at zero.
            if (++c == 63) {
                emit(v, c);
                c = 0;
            }
        } else {
            emit(v, c);
            v = line[i];
            c = 1;
        }
    }
    emit(v, c);
    return out;
}

TEST(RleEncoder, CodesTheEdgeCasesExactly) {
    struct Case {
        const char* what;
        Bytes line;
        Bytes coded;
    };
    // Runs split at 63: 200 zeros are three full runs, 189 bytes, and 11 more, coded as 0xC0 + 11
    // = 0xCB.
    const Case cases[] = {
        {"run of two below 0xC0", {0x10, 0x10}, {0xC2, 0x10}},
        {"two different literals", {0x10, 0x20}, {0x10, 0x20}},
        {"single 0xC0 then literal", {0xC0, 0x01}, {0xC1, 0xC0, 0x01}},
        {"run of two 0xC0", {0xC0, 0xC0}, {0xC2, 0xC0}},
        {"run of two 0xFF", {0xFF, 0xFF}, {0xC2, 0xFF}},
        {"two singles above 0xC0", {0xF0, 0xF1}, {0xC1, 0xF0, 0xC1, 0xF1}},
        {"63 then a different byte", joinBytes({repeat(0x05, 63), {0x07}}), {0xFF, 0x05, 0x07}},
        {"64 equal bytes", repeat(0x05, 64), {0xFF, 0x05, 0x05}},
        {"62 then a run of two", joinBytes({repeat(0x05, 62), {0x06, 0x06}}), {0xFE, 0x05, 0xC2, 0x06}},
        {"126 equal bytes end on a full run", repeat(0x05, 126), {0xFF, 0x05, 0xFF, 0x05}},
        {"128 equal bytes", repeat(0x05, 128), {0xFF, 0x05, 0xFF, 0x05, 0xC2, 0x05}},
        {"64 bytes of 0xC5", repeat(0xC5, 64), {0xFF, 0xC5, 0xC1, 0xC5}},
        {"last byte differs", {0x01, 0x01, 0x01, 0x02}, {0xC3, 0x01, 0x02}},
        {"0xBF is a literal", {0xBF, 0x00}, {0xBF, 0x00}},
        {"run ends inside a word", joinBytes({repeat(0x33, 13), {0x34, 0x34, 0x35}}), {0xCD, 0x33, 0xC2, 0x34, 0x35}},
        {"long run of 200",
         joinBytes({{0x01}, repeat(0x00, 200), {0x01}}),
         {0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xCB, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.line, static_cast<int32_t>(c.line.size())), c.coded) << c.what;
    }
}

// An odd length is coded as the next even one, so length 3 over four equal bytes gives a run of
// four, 0xC4. The memory must therefore hold that extra byte.
TEST(RleEncoder, OddLengthCodesTheByteAfterTheLine) {
    struct Case {
        Bytes memory;  // the line and the byte after it
        int32_t length;
        Bytes coded;
    };
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04}, 3, {0x01, 0x02, 0x03, 0x04}},
        {{0x07, 0x07, 0x07, 0x07}, 3, {0xC4, 0x07}},
        {{0x09, 0xC9}, 1, {0x09, 0xC1, 0xC9}},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(c.memory, c.length), c.coded) << "length " << c.length;
}

TEST(RleEncoder, LengthBelowOneCodesNothing) {
    const Bytes line = {0x01, 0x02};
    for (int32_t length : {0, -1, -2}) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(pcxEncodeLine(line.data(), length, out, processorPaths()), 0) << length;
        EXPECT_EQ(out[0], 0xEE) << "output touched for length " << length;
    }
}

TEST(RleEncoder, AgreesWithTheByteByByteRuleOnRandomLines) {
    // The fixed seed makes a failing trial number repeatable.
    std::mt19937 random(7);
    for (int trial = 0; trial < 3000; ++trial) {
        // Lengths are even, from 2 to 320, since an odd one would code a byte past the end of the
        // vector.
        size_t length = 2 * (1 + random() % 160);
        // Few distinct values make long runs; many make literals and 0xC0+ bytes.
        uint32_t values = 1 + random() % (trial % 3 == 0 ? 2 : 256);
        uint32_t base = random() % 256;
        Bytes line(length);
        // The sum wraps at 256, so base 255 with two values mixes 0xFF and 0x00.
        for (uint8_t& b : line) b = static_cast<uint8_t>(base + random() % values);
        Bytes coded = encode(line, static_cast<int32_t>(length));
        ASSERT_EQ(coded, referenceEncode(line)) << "trial " << trial;
        ASSERT_LE(coded.size(), 2 * length);
    }
}

}  // namespace
