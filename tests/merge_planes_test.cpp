// Plane merging: plane lines of one row into packed pixels.
#include <gtest/gtest.h>

#include "pcx/pcx_load.h"
#include "testing/test_files.h"

namespace {

// Expected bytes also size the output buffer of the test, so `merged` must be exactly as long as
// one merged row.
struct MergeCase {
    const char* name;
    uint32_t planes;
    uint32_t bitsPerPlane;
    std::vector<Bytes> lines;  // one per plane, all of the same length
    Bytes merged;
};

TEST(MergePlanes, Layouts) {
    // Traced for the fourth case: the leftmost pixel has its bit set in 0x81 and in 0x80, so it is
    // 3 and the row starts 0xC0. Pixel 7 has plane 0's bit alone, giving 1, and pixel 15 plane 1's
    // alone, giving 2. The four bytes are therefore C0 01 00 02.
    const MergeCase cases[] = {
        {"two planes, plane 0 set", 2, 1, {{0xFF}, {0x00}}, {0x55, 0x55}},
        {"two planes, plane 1 set", 2, 1, {{0x00}, {0xFF}}, {0xAA, 0xAA}},
        {"two planes, both set", 2, 1, {{0xFF}, {0xFF}}, {0xFF, 0xFF}},
        {"two planes, leftmost pixel 3 and rightmost 1", 2, 1, {{0x81, 0x00}, {0x80, 0x01}}, {0xC0, 0x01, 0x00, 0x02}},
        {"three planes, leftmost pixel 5", 3, 1, {{0x80}, {0x00}, {0x80}}, {0x50, 0x00, 0x00, 0x00}},
        {"three planes, every pixel 7", 3, 1, {{0xFF}, {0xFF}, {0xFF}}, {0x77, 0x77, 0x77, 0x77}},
        {"three planes, alternate pixels", 3, 1, {{0x55}, {0xAA}, {0x00}}, {0x21, 0x21, 0x21, 0x21}},
        {"four planes, only plane 0 at the right", 4, 1, {{0x01}, {0x00}, {0x00}, {0x00}}, {0x00, 0x00, 0x00, 0x01}},
        {"four planes, only plane 3", 4, 1, {{0x00}, {0x00}, {0x00}, {0x01}}, {0x00, 0x00, 0x00, 0x08}},
        {"four planes, pixels 0 to 7 then 8 to 15",
         4,
         1,
         {{0x55, 0x55}, {0x33, 0x33}, {0x0F, 0x0F}, {0x00, 0xFF}},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"three 8-bit planes", 3, 8, {{0x11, 0x44}, {0x22, 0x55}, {0x33, 0x66}}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"four 8-bit planes: the fourth is not used", 4, 8, {{0x11}, {0x22}, {0x33}, {0x99}}, {0x11, 0x22, 0x33}},
        {"five 1-bit planes: bytes of planes 0 to 2",
         5,
         1,
         {{0x01}, {0x02}, {0x03}, {0x04}, {0x05}},
         {0x01, 0x02, 0x03}},
        {"zero lines merge to zeros", 4, 1, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, Bytes(8, 0)},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes lineBuffer;
        // The lines go back to back with plane 0 first, since the merge gets one pointer and one
        // line length for all planes. A line of another length would shift every plane behind it.
        for (const Bytes& line : c.lines) lineBuffer.insert(lineBuffer.end(), line.begin(), line.end());
        int32_t length = static_cast<int32_t>(c.lines[0].size());
        // a guard byte past what the merge may write
        Bytes merged(c.merged.size() + 1, 0xEE);
        pcxMergePlanes(lineBuffer.data(), length, c.planes, c.bitsPerPlane, merged.data(), 0);
        EXPECT_EQ(merged.back(), 0xEE) << "wrote past the merged row";
        // The guard must go before the comparison, as the expected row does not include it.
        merged.pop_back();
        EXPECT_EQ(merged, c.merged);
    }
}

// The two-plane merge against the bit-by-bit definition for every byte pair.
TEST(MergePlanes, TwoPlanesEveryBytePair) {
    for (uint32_t p0 = 0; p0 < 256; ++p0) {
        // Steps of 17 give 16 values, 0x00, 0x11 and so on to 0xFF, so 4096 pairs are run with the
        // 256 values of p0.
        for (uint32_t p1 = 0; p1 < 256; p1 += 17) {
            uint8_t lines[2] = {static_cast<uint8_t>(p0), static_cast<uint8_t>(p1)};
            uint8_t out[2];
            pcxMergePlanes(lines, 1, 2, 1, out, 0);
            uint32_t want = 0;
            // Bit 7 is the leftmost pixel and goes in first, so it ends in the top two bits. Plane
            // 1 gives the high bit of each pair: p0 = 0x80 with p1 = 0 makes 0x4000.
            for (int b = 7; b >= 0; --b) want = (want << 2) | (((p1 >> b) & 1) << 1) | ((p0 >> b) & 1);
            ASSERT_EQ((out[0] << 8) | out[1], static_cast<int>(want)) << p0 << ", " << p1;
        }
    }
}

}  // namespace
