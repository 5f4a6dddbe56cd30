// pcxWriteHeader and pcxWriteTrailingPalette: the bytes a page begins and ends
// with, and what a short write gives.
#include <gtest/gtest.h>

#include "interface/flt_result.h"
#include "pcx/pcx.h"
#include "pcx/pcx_save.h"
#include "testing/test_files.h"

namespace {

// Checks the 128-byte header and the 769-byte trailing palette by writing each to a scratch file
// and comparing the bytes read back. Header tests build a bitmap and a palette and pass them to
// writeHeader, which makes the call under a fresh KernelCheck and returns the outcome in this
// struct. The palette tests drive their file themselves, because they also look at the number and
// size of the writes. Fault cases arm a failure before the call and expect FLT_ERR_WRITE.
struct Written {
    int32_t result;
    int32_t invertRows;
    Bytes bytes;
};

BitmapHandle workingBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
    BitmapHandle bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = bitsPerPixel;
    bitmap.xResolution = 300;
    bitmap.yResolution = 0x12345;  // keeps its low 16 bits
    return bitmap;
}

// Entries are listed blue, green, red and a fourth byte, the reverse of the order the file stores.
// Entries not listed stay zero.
SavePalette paletteOf(std::initializer_list<PaletteEntry> entries) {
    SavePalette palette{};
    size_t i = 0;
    for (const PaletteEntry& entry : entries) palette.entries[i++] = entry;
    return palette;
}

// Runs pcxWriteHeader into a fresh file; a fault, if any, is armed first.
Written writeHeader(const BitmapHandle& bitmap, int32_t depth, const SavePalette& palette, uint32_t faultKind = 0,
                    bool fault = false) {
    KernelCheck kernel;
    std::string path = scratchPath("header.pcx");
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    EXPECT_NE(file, KERNEL_NO_FILE);
    if (fault) kernelTestFailCall(KERNEL_SERVICE_WRITE, 1, faultKind);
    // invertRows starts at -1, so a header writer that never sets it fails against both expected
    // values, 0 and 1.
    Written written{0, -1, {}};
    written.result = pcxWriteHeader(file, &bitmap, depth, &palette, &written.invertRows);
    // This holds with a fault armed too: a header write that comes up short is not tried again.
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_WRITE], 1u) << "the header is one write";
    kernelClose(file);
    kernel.expectClean();
    // Read after the close, because written bytes may wait in a buffer until then.
    written.bytes = readFileBytes(path);
    return written;
}

// The value comes back signed, so a field of 39999 reads as -25537; tests of large values cast it
// back to uint16_t.
int16_t field16(const Bytes& bytes, size_t offset) { return static_cast<int16_t>(le16At(bytes, offset)); }

const PaletteEntry WHITE = {255, 255, 255, 0};
const PaletteEntry BLACK = {0, 0, 0, 0};

TEST(HeaderWriter, FixedFieldsAndLineLengths) {
    struct Case {
        int32_t width, depth, planeBytesPerLine, planes, bitsPerPlane;
    };
    // A plane's line is its bits rounded up to whole bytes and then to an even count. Width 17 at
    // 1 bit needs 3 bytes and gets 4; width 641 at 4 bits needs 321 and gets 322. A 24-bit page
    // has three 8-bit planes, so width 7 gives 8 bytes for each plane, not 21 for the row.
    const Case cases[] = {
        {1, 8, 2, 1, 8}, {2, 8, 2, 1, 8}, {3, 8, 4, 1, 8},  {1, 1, 2, 1, 1},  {16, 1, 2, 1, 1},   {17, 1, 4, 1, 1},
        {3, 4, 2, 1, 4}, {5, 4, 4, 1, 4}, {7, 24, 8, 3, 8}, {8, 24, 8, 3, 8}, {640, 1, 80, 1, 1}, {641, 4, 322, 1, 4},
    };
    const SavePalette palette = paletteOf({BLACK, WHITE});
    for (const Case& c : cases) {
        Written w = writeHeader(workingBitmap(c.width, 9, c.depth), c.depth, palette);
        SCOPED_TRACE(testing::Message() << "width " << c.width << " depth " << c.depth);
        ASSERT_EQ(w.result, FLT_SUCCESS);
        ASSERT_EQ(w.bytes.size(), 128u);
        // The PCX signature, the format version, and the flag for run-length encoded rows.
        EXPECT_EQ(w.bytes[0], 10);
        EXPECT_EQ(w.bytes[1], 5);
        EXPECT_EQ(w.bytes[2], 1);
        EXPECT_EQ(w.bytes[3], c.bitsPerPlane);
        EXPECT_EQ(field16(w.bytes, 4), 0);
        EXPECT_EQ(field16(w.bytes, 6), 0);
        // The window's far corner is inclusive, so it is one less than the size: height 9 gives 8
        // below.
        EXPECT_EQ(field16(w.bytes, 8), c.width - 1);
        EXPECT_EQ(field16(w.bytes, 10), 8);
        EXPECT_EQ(field16(w.bytes, 12), 300);
        EXPECT_EQ(field16(w.bytes, 14), 0x2345);
        // Bytes 16 to 63, the colour map, are skipped here; HeaderPaletteRules compares them.
        EXPECT_EQ(w.bytes[64], 0) << "reserved";
        EXPECT_EQ(w.bytes[65], c.planes);
        EXPECT_EQ(field16(w.bytes, 66), c.planeBytesPerLine);
        EXPECT_EQ(field16(w.bytes, 68), 1);
        EXPECT_EQ(Bytes(w.bytes.begin() + 70, w.bytes.end()), Bytes(58, 0)) << "filler";
    }
}

TEST(HeaderWriter, HeaderPaletteRules) {
    SavePalette sixteen{};
    // Each channel has its own slope, so swapped channels show. Entry 5 is {15, 10, 5, 9} and must
    // be stored as 5, 10, 15; the fourth byte must not reach the file.
    for (int i = 0; i < 16; ++i) sixteen.entries[i] = {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 9};
    Bytes sixteenTriples;
    for (int i = 0; i < 16; ++i)
        sixteenTriples.insert(sixteenTriples.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    Bytes greyRamp;
    // Steps of 17 spread 16 greys over the full range, since 17 * 15 = 255.
    for (int i = 0; i < 16; ++i) greyRamp.insert(greyRamp.end(), 3, uint8_t(17 * i));
    // Pads two triples with zeros to the map's full 48 bytes, 16 triples of 3.
    auto mono = [](std::initializer_list<uint8_t> six) {
        Bytes map(six);
        map.resize(48, 0);
        return map;
    };

    // workingBits is the depth of the bitmap in memory and depth that of the page written; several
    // rules depend on the two differing.
    struct Case {
        const char* what;
        int32_t workingBits, depth;
        SavePalette palette;
        Bytes colorMap;
        int32_t invertRows;
    };
    // Only an exact white, black pair is swapped to black, white with invertRows set to 1. One
    // channel off by one keeps the file order and gives 0. A 1-bit working bitmap follows this
    // rule even for a 24-bit page, while a 4-bit page made from 8-bit pixels ignores the palette
    // and gets the grey ramp.
    const Case cases[] = {
        {"white then black is stored inverted", 1, 1, paletteOf({WHITE, BLACK}), mono({0, 0, 0, 255, 255, 255}), 1},
        {"black then white as it stands", 1, 1, paletteOf({BLACK, WHITE}), mono({0, 0, 0, 255, 255, 255}), 0},
        {"black off by one in red", 1, 1, paletteOf({WHITE, {0, 0, 1, 0}}), mono({255, 255, 255, 1, 0, 0}), 0},
        {"black off by one in blue", 1, 1, paletteOf({WHITE, {1, 0, 0, 0}}), mono({255, 255, 255, 0, 0, 1}), 0},
        {"white off by one", 1, 1, paletteOf({{255, 254, 255, 0}, BLACK}), mono({255, 254, 255, 0, 0, 0}), 0},
        {"two colours in file order", 1, 1, paletteOf({{1, 2, 3, 0}, {4, 5, 6, 0}}), mono({3, 2, 1, 6, 5, 4}), 0},
        {"mono working bitmap at 24 bits", 1, 24, paletteOf({WHITE, BLACK}), mono({0, 0, 0, 255, 255, 255}), 1},
        {"mono depth from an 8-bit working bitmap", 8, 1, paletteOf({BLACK, WHITE}), mono({0, 0, 0, 255, 255, 255}), 0},
        {"16 colours from the palette", 4, 4, sixteen, sixteenTriples, 0},
        {"16 colours from an 8-bit working bitmap are grey", 8, 4, sixteen, greyRamp, 0},
        {"8-bit page keeps the map zero", 8, 8, sixteen, Bytes(48, 0), 0},
        {"24-bit page keeps the map zero", 24, 24, sixteen, Bytes(48, 0), 0},
    };
    for (const Case& c : cases) {
        BitmapHandle bitmap = workingBitmap(5, 2, c.workingBits);
        Written w = writeHeader(bitmap, c.depth, c.palette);
        ASSERT_EQ(w.result, FLT_SUCCESS) << c.what;
        EXPECT_EQ(Bytes(w.bytes.begin() + 16, w.bytes.begin() + 64), c.colorMap) << c.what;
        EXPECT_EQ(w.invertRows, c.invertRows) << c.what;
    }
}

// Oversized dimensions are not refused: 70000 - 1 = 69999 is stored as 69999 - 65536 = 4463, and
// the call still succeeds.
TEST(HeaderWriter, WindowKeepsTheLow16Bits) {
    Written w = writeHeader(workingBitmap(40000, 70000, 8), 8, SavePalette{});
    ASSERT_EQ(w.result, FLT_SUCCESS);
    EXPECT_EQ(static_cast<uint16_t>(field16(w.bytes, 8)), 39999);
    EXPECT_EQ(static_cast<uint16_t>(field16(w.bytes, 10)), static_cast<uint16_t>(69999));
}

TEST(HeaderWriter, ShortOrFailedWriteIsWriteError) {
    for (uint32_t kind : {uint32_t(KERNEL_FAULT_SHORT), uint32_t(KERNEL_FAULT_FAIL)}) {
        Written w = writeHeader(workingBitmap(5, 2, 8), 8, SavePalette{}, kind, true);
        EXPECT_EQ(w.result, FLT_ERR_WRITE) << "fault kind " << kind;
    }
}

TEST(TrailingPalette, MarkerThenTriplesInTwoWrites) {
    KernelCheck kernel;
    SavePalette palette{};
    // Three different formulas keep the channels apart: entry 1 is blue 1, green 254, red 0x5B,
    // expected at offsets 6, 5 and 4.
    for (int i = 0; i < 256; ++i) palette.entries[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x5A), 0xEE};
    std::string path = scratchPath("trailing.bin");
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    // Tracing starts after the open, so entry 0 is the marker's write.
    kernelTestTrace(1);
    EXPECT_EQ(pcxWriteTrailingPalette(file, &palette), FLT_SUCCESS);
    KernelTraceEntry trace[4];
    // There is room for four entries, so an extra write would raise the count instead of being cut
    // off.
    ASSERT_EQ(kernelTestTraceGet(trace, 4), 2u);
    EXPECT_EQ(trace[0].service, KERNEL_SERVICE_WRITE);
    EXPECT_EQ(trace[0].arg1, 1u);
    EXPECT_EQ(trace[1].service, KERNEL_SERVICE_WRITE);
    // arg1 of a write is its byte count, here 256 entries of 3 bytes.
    EXPECT_EQ(trace[1].arg1, 768u);
    kernelClose(file);
    Bytes bytes = readFileBytes(path);
    ASSERT_EQ(bytes.size(), 769u);
    EXPECT_EQ(bytes[0], 12);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(bytes[1 + 3 * i], i ^ 0x5A) << "red of " << i;
        ASSERT_EQ(bytes[2 + 3 * i], 255 - i) << "green of " << i;
        ASSERT_EQ(bytes[3 + 3 * i], i) << "blue of " << i;
    }
    kernel.expectClean();
}

TEST(TrailingPalette, ShortWritesAreWriteErrors) {
    struct Case {
        uint32_t failingWrite, kind, writesMade, bytesInFile;
    };
    // A short write moves half the request, rounded down: 1 / 2 = 0 for the marker, and 768 / 2 =
    // 384 for the palette, which with the marker makes 385.
    const Case cases[] = {
        {1, KERNEL_FAULT_FAIL, 1, 0},     // marker fails: the palette is not attempted
        {1, KERNEL_FAULT_SHORT, 1, 0},    // a short one-byte write moves nothing
        {2, KERNEL_FAULT_SHORT, 2, 385},  // half the palette stays written
        {2, KERNEL_FAULT_FAIL, 2, 1},
    };
    SavePalette palette{};
    for (const Case& c : cases) {
        KernelCheck kernel;
        std::string path = scratchPath("trailing.bin");
        KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
        kernelTestFailCall(KERNEL_SERVICE_WRITE, c.failingWrite, c.kind);
        EXPECT_EQ(pcxWriteTrailingPalette(file, &palette), FLT_ERR_WRITE) << "write " << c.failingWrite;
        EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_WRITE], c.writesMade) << "write " << c.failingWrite;
        kernelClose(file);
        // Bytes written before the failure stay in the file; pcxWriteTrailingPalette does not take
        // them back.
        EXPECT_EQ(readFileBytes(path).size(), c.bytesInFile) << "write " << c.failingWrite;
    }
}

}  // namespace
