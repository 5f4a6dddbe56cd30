// The tests' pixel comparisons: each holds where it must, fails where it must,
// and names the first pixel that differs with both values.
#include "testing/pixel_checks.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// A bitmap of width x height at depth, every pixel index (or byte) 0, with
// a palette of grey levels 0, 1, 2, ... as colours i, i, i.
Bitmap greyBitmap(int32_t width, int32_t height, int32_t depth) {
    Bitmap bitmap(kernelCreateBitmap(width, height, depth));
    for (uint32_t i = 0; i < 256; ++i) bitmap->palette[i] = pcxhost::paletteEntry({uint8_t(i), uint8_t(i), uint8_t(i)});
    bitmap->paletteCount = 256;
    return bitmap;
}

void expectFailure(const ::testing::AssertionResult& result, const std::string& message) {
    EXPECT_FALSE(result);
    EXPECT_EQ(result.message(), message);
}

TEST(PixelChecks, SameBytesNamesTheFirstPixelOrPaddingByteThatDiffers) {
    Bitmap a = greyBitmap(10, 3, 1), b = greyBitmap(10, 3, 1);
    EXPECT_TRUE(sameBytes(*a, *b));
    pcxhost::setPixelIndex(*b, 9, 1, 1);
    pcxhost::setPixelIndex(*b, 2, 2, 1);
    expectFailure(sameBytes(*a, *b), "pixel 9, 1: index 0 against index 1");
    // The palette is not compared; the bits after the last pixel are.
    Bitmap c = greyBitmap(10, 3, 1);
    c->palette[0] = pcxhost::paletteEntry({9, 9, 9});
    EXPECT_TRUE(sameBytes(*a, *c));
    pcxhost::rowOf(*c, 0)[1] = 0x01;
    expectFailure(sameBytes(*a, *c), "row 0, byte 1 after the last pixel: 0 against 1");

    Bitmap rgb = greyBitmap(3, 2, 24), other = greyBitmap(3, 2, 24);
    pcxhost::rowOf(*other, 1)[7] = 5;
    expectFailure(sameBytes(*rgb, *other), "pixel 2, 1: 0,0,0 against 0,5,0");
    expectFailure(sameBytes(*a, *rgb), "10 x 3 at 1 bits, 4 bytes a line against 3 x 2 at 24 bits, 12 bytes a line");
}

TEST(PixelChecks, SameBytesOfLoadsComparesTheirResultsFirst) {
    LoadedPage a, b;
    a.infoResult = b.infoResult = FLT_SUCCESS;
    a.loadResult = FLT_SUCCESS;
    b.loadResult = FLT_ERR_READ;
    expectFailure(sameBytes(a, b), "fltInfo 1, fltLoad 1 against fltInfo 1, fltLoad " + std::to_string(FLT_ERR_READ));
    b.loadResult = FLT_SUCCESS;
    a.bitmap = greyBitmap(4, 1, 8);
    expectFailure(sameBytes(a, b), "a bitmap against none");
    b.bitmap = greyBitmap(4, 1, 8);
    EXPECT_TRUE(sameBytes(a, b));
    pcxhost::setPixelIndex(*b.bitmap, 3, 0, 7);
    expectFailure(sameBytes(a, b), "pixel 3, 0: index 0 against index 7");
}

TEST(PixelChecks, SameColoursLooksThroughThePalettes) {
    // Index 5 of a grey ramp against a 24-bit pixel of 5,5,5, and against index 0 of a palette that starts there.
    Bitmap indexed = greyBitmap(4, 3, 8), rgb = greyBitmap(4, 3, 24), moved = greyBitmap(4, 3, 8);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            pcxhost::setPixelIndex(*indexed, x, y, 5);
            memset(pcxhost::rowOf(*rgb, y) + 3 * x, 5, 3);
        }
    moved->palette[0] = pcxhost::paletteEntry({5, 5, 5});
    EXPECT_TRUE(sameColours(*indexed, *rgb));
    EXPECT_TRUE(sameColours(*indexed, *moved));
    EXPECT_FALSE(sameBytes(*indexed, *moved));
    pcxhost::setPixelIndex(*moved, 1, 2, 6);
    expectFailure(sameColours(*indexed, *moved), "pixel 1, 2: index 5 (5,5,5) against index 6 (6,6,6)");
    // Only the rows asked for.
    EXPECT_TRUE(sameColours(*indexed, *moved, 2));
    expectFailure(sameColours(*indexed, *greyBitmap(4, 2, 8)), "size 4 x 3 against 4 x 2");
}

TEST(PixelChecks, SamePartitionHoldsForARenumberingOnly) {
    // a: indices 0 1 2 0; b: the same pixels numbered 7 3 5 7.
    Bitmap a = greyBitmap(4, 1, 8), b = greyBitmap(4, 1, 8);
    const uint32_t first[] = {0, 1, 2, 0}, renumbered[] = {7, 3, 5, 7};
    for (int32_t x = 0; x < 4; ++x) {
        pcxhost::setPixelIndex(*a, x, 0, first[x]);
        pcxhost::setPixelIndex(*b, x, 0, renumbered[x]);
    }
    EXPECT_TRUE(samePartition(*a, *b));
    EXPECT_FALSE(sameColours(*a, *b));
    // Two of a's values as one of b's, and one of a's as two of b's.
    pcxhost::setPixelIndex(*b, 2, 0, 3);
    expectFailure(samePartition(*a, *b),
                  "pixel 2, 0: index 2 (2,2,2) against index 3 (3,3,3), where pixel 1, 0 is index 1 (1,1,1) "
                  "against index 3 (3,3,3)");
    expectFailure(samePartition(*b, *a),
                  "pixel 2, 0: index 3 (3,3,3) against index 2 (2,2,2), where pixel 1, 0 is index 3 (3,3,3) "
                  "against index 1 (1,1,1)");
    // A 24-bit page partitions by colour.
    Bitmap rgb = greyBitmap(4, 1, 24);
    for (int32_t x = 0; x < 4; ++x) pcxhost::rowOf(*rgb, 0)[3 * x] = uint8_t(100 + first[x]);
    EXPECT_TRUE(samePartition(*a, *rgb));
    pcxhost::rowOf(*rgb, 0)[9] = 101;
    expectFailure(samePartition(*a, *rgb),
                  "pixel 3, 0: index 0 (0,0,0) against 101,0,0, where pixel 0, 0 is index 0 (0,0,0) against 100,0,0");
}

TEST(PixelChecks, ColoursOfAPage) {
    Bitmap rgb = greyBitmap(3, 1, 24);
    pcxhost::rowOf(*rgb, 0)[0] = 0x12;
    pcxhost::rowOf(*rgb, 0)[4] = 0x34;
    EXPECT_EQ(coloursOf(*rgb), (std::set<uint32_t>{0x000000, 0x120000, 0x003400}));
}

}  // namespace
