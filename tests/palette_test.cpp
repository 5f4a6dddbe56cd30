// Palette derivation on load, called directly on a header and its file.
#include <gtest/gtest.h>
#include <string.h>

#include "pcx/pcx_load.h"
#include "testing/load_host.h"

namespace {

// Copies the opening bytes of the serialised fields into the struct, so the header handed to the
// step matches the one derive() writes at the front of its file. memcpy takes the size on trust:
// pcxHeaderBytes() has to return at least sizeof header bytes.
PcxHeader headerOf(const PcxFields& fields) {
    PcxHeader header;
    Bytes bytes = pcxHeaderBytes(fields);
    memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// Fills the header colours with 100 to 147, no value twice, so a wrong offset or swapped channels
// cannot pass unnoticed: entry 0 is 100,101,102 and entry 15 is 145,146,147.
PcxFields layout(uint8_t planes, uint8_t bitsPerPlane, uint8_t version = 5) {
    PcxFields f;
    f.planes = planes;
    f.bitsPerPlane = bitsPerPlane;
    f.version = version;
    for (int k = 0; k < 48; ++k) f.colorMap[k] = static_cast<uint8_t>(100 + k);
    return f;
}

// Builds 256 triples whose three channels follow different rules, so a mix-up of order shows. The
// cast wraps the first channel: with step 3, entry 100 starts with 300 - 256 = 44.
Bytes rampTriples(int step) {
    Bytes t;
    for (int i = 0; i < 256; ++i) {
        t.push_back(static_cast<uint8_t>(i * step));
        t.push_back(static_cast<uint8_t>(255 - i));
        t.push_back(static_cast<uint8_t>(i ^ 0x55));
    }
    return t;
}

struct Derived {
    int32_t result;
    int32_t colorCount;
    uint32_t setPaletteCalls;
    uint32_t reads;
    std::vector<Rgb> entries;  // what the bitmap took
};

// Runs the step on a file of the header, `coded` and `tail`, with the page
// ending at pageEnd (0: the end of the file).
Derived derive(const PcxFields& fields, const Bytes& tail, uint32_t pageEnd = 0) {
    // The tail follows the 128 header bytes and two bytes in place of coded data, so the marker of
    // a trailing palette stands at offset 130 and its block ends at 130 + 769 = 899.
    Bytes file = joinBytes({pcxHeaderBytes(fields), Bytes{0x42, 0x43}, tail});
    std::string path = scratchPath("palette.pcx");
    writeFileBytes(path, file);
    PcxHeader header = headerOf(fields);
    Bitmap bitmap(kernelCreateBitmap(1, 1, 8));
    // A count no case expects from a successful call, so a handle that the step left alone can be
    // told from one it set to 0.
    bitmap->handle.colorCount = -99;
    KernelFile handle = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    kernelSeek(handle, 128, KERNEL_SEEK_START);
    KernelCheck kernel;
    Derived got{};
    got.result =
        pcxDerivePalette(&header, handle, pageEnd ? pageEnd : static_cast<uint32_t>(file.size()), &bitmap->handle);
    KernelCounters counters = kernel.counters();
    got.setPaletteCalls = counters.calls[KERNEL_SERVICE_SET_PALETTE];
    got.reads = counters.calls[KERNEL_SERVICE_READ];
    kernelClose(handle);
    got.colorCount = bitmap->handle.colorCount;
    // Reads back what arrived in the bitmap, not what the step meant to send. The cases without a
    // palette expect an empty list, which relies on a new bitmap starting with paletteCount 0.
    for (uint32_t i = 0; i < bitmap->paletteCount; ++i) {
        const PaletteEntry& e = bitmap->palette[i];
        got.entries.push_back(Rgb{e.red, e.green, e.blue});
        EXPECT_EQ(e.zero, 0) << "entry " << i;
    }
    return got;
}

std::vector<Rgb> greys(std::initializer_list<int> levels) {
    std::vector<Rgb> out;
    for (int v : levels) out.push_back(Rgb{uint8_t(v), uint8_t(v), uint8_t(v)});
    return out;
}

// Spreads count levels evenly from 0 to 255 by integer division: 4 gives 0, 85, 170, 255, and 16
// gives steps of 17. A count of 1 would divide by zero.
std::vector<Rgb> greyRamp(int count) {
    std::vector<Rgb> out;
    for (int i = 0; i < count; ++i) {
        auto v = static_cast<uint8_t>(i * 255 / (count - 1));
        out.push_back(Rgb{v, v, v});
    }
    return out;
}

std::vector<Rgb> fromTriples(const uint8_t* t, int count) {
    std::vector<Rgb> out;
    for (int i = 0; i < count; ++i) out.push_back(Rgb{t[3 * i], t[3 * i + 1], t[3 * i + 2]});
    return out;
}

TEST(Palette, ColourCountsAndSources) {
    const PcxFields colours = layout(1, 4);
    Bytes withPalette = trailingPaletteBytes(rampTriples(3));
    // Differs from withPalette in the marker byte alone, so the fall back to grey in its case can
    // only come from that byte.
    Bytes wrongMarker = withPalette;
    wrongMarker[0] = 0x0B;
    // The index bits pick the channels: 4 is red, 2 green, 1 blue, so entry 5 is 255,0,255. Three
    // planes reach only eight colours, yet the page counts 16, hence the black entries added
    // below.
    std::vector<Rgb> eight = {{0, 0, 0},   {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                              {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    for (int k = 0; k < 8; ++k) eight.push_back(Rgb{0, 0, 0});
    struct Case {
        const char* name;
        PcxFields fields;
        Bytes tail;
        int32_t colorCount;
        std::vector<Rgb> entries;
    };
    const Case cases[] = {
        {"8-bit with a trailing palette", layout(1, 8), withPalette, 256, fromTriples(rampTriples(3).data(), 256)},
        {"8-bit without the 0x0C marker", layout(1, 8), wrongMarker, 256, greyRamp(256)},
        {"8-bit, version 3", layout(1, 8, 3), withPalette, 256, greyRamp(256)},
        {"4-bit, header colours", colours, {}, 16, fromTriples(colours.colorMap, 16)},
        {"four 1-bit planes, header colours", layout(4, 1), {}, 16, fromTriples(colours.colorMap, 16)},
        {"three 1-bit planes, version 5", layout(3, 1), {}, 16, fromTriples(colours.colorMap, 16)},
        {"three 1-bit planes, version 4: the eight colours", layout(3, 1, 4), {}, 16, eight},
        {"three 1-bit planes, version 3", layout(3, 1, 3), {}, 16, greyRamp(16)},
        {"2-bit, header colours", layout(1, 2), {}, 4, fromTriples(colours.colorMap, 4)},
        {"two 1-bit planes, header colours", layout(2, 1), {}, 4, fromTriples(colours.colorMap, 4)},
        {"2-bit, version 3", layout(1, 2, 3), {}, 4, greys({0, 85, 170, 255})},
        {"1-bit, version 3", layout(1, 1, 3), {}, 2, greys({0, 255})},
        {"24-bit: no palette", layout(3, 8), withPalette, 0, {}},
        {"24-bit, version 3: no palette", layout(3, 8, 3), {}, 0, {}},
        {"four 8-bit planes: no palette", layout(4, 8), {}, 0, {}},
        {"no planes: no palette", layout(0, 8), {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Derived got = derive(c.fields, c.tail);
        EXPECT_EQ(got.result, FLT_SUCCESS);
        EXPECT_EQ(got.colorCount, c.colorCount);
        EXPECT_EQ(got.setPaletteCalls, c.colorCount > 0 ? 1u : 0u);
        EXPECT_EQ(got.entries.size(), c.entries.size());
        // Bounded by both lists, because the size check above does not stop the test and a short
        // palette would otherwise be indexed past its end.
        for (size_t i = 0; i < c.entries.size() && i < got.entries.size(); ++i) {
            EXPECT_TRUE(got.entries[i] == c.entries[i]) << "entry " << i;
        }
        // Only an 8-bit page of version 5 may look in the file for its colours; the other cases
        // must manage with the header or fixed values.
        if (c.colorCount != 256 || c.fields.version == 3) EXPECT_EQ(got.reads, 0u) << "read outside a 256-colour page";
    }
}

TEST(Palette, TwoColourRule) {
    struct Case {
        const char* name;
        uint16_t paletteInfo;
        Bytes triples;  // six bytes
        std::vector<Rgb> entries;
    };
    // The colours of the first two rows lie far apart, so paletteInfo alone rejects them. With
    // paletteInfo 1 the distance decides: 10 against 14 is 4 and too close, 10 against 15 is 5 and
    // kept. The last row shows that the order of the header is kept, white first.
    const Case cases[] = {
        {"paletteInfo 0: black and white", 0, {10, 20, 30, 200, 100, 0}, greys({0, 255})},
        {"paletteInfo 3: black and white", 3, {10, 20, 30, 200, 100, 0}, greys({0, 255})},
        {"paletteInfo 1, no channel apart by more than 4", 1, {10, 10, 10, 14, 13, 12}, greys({0, 255})},
        {"paletteInfo 1, identical", 1, {0, 0, 0, 0, 0, 0}, greys({0, 255})},
        {"paletteInfo 1, one channel apart by 5", 1, {10, 10, 10, 10, 15, 10}, {{10, 10, 10}, {10, 15, 10}}},
        {"paletteInfo 2, a channel of 1 becomes 255", 2, {1, 0, 0, 0, 0, 200}, {{255, 0, 0}, {0, 0, 200}}},
        {"paletteInfo 1, white then black", 1, {255, 255, 255, 0, 0, 0}, {{255, 255, 255}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcxFields f = layout(1, 1);
        f.paletteInfo = c.paletteInfo;
        // Overwrites the first two header colours only; each case must supply all six bytes, since
        // memcpy does not check.
        memcpy(f.colorMap, c.triples.data(), 6);
        Derived got = derive(f, {});
        EXPECT_EQ(got.colorCount, 2);
        ASSERT_EQ(got.entries.size(), 2u);
        EXPECT_TRUE(got.entries[0] == c.entries[0]);
        EXPECT_TRUE(got.entries[1] == c.entries[1]);
    }
}

TEST(Palette, TrailingPaletteAtThePageEnd) {
    Bytes triples = rampTriples(1);
    // A page end inside the file: the block stands right before it.
    Bytes tail = joinBytes({trailingPaletteBytes(triples), Bytes(40, 0x77)});
    // The page ends at 899 with 40 filler bytes after it, so a search from the end of the file
    // would miss the block.
    Derived got = derive(layout(1, 8), tail, 128 + 2 + 769);
    ASSERT_EQ(got.entries.size(), 256u);
    // Entry 200 is 200,55,157 here, which a grey ramp could not produce.
    EXPECT_TRUE(got.entries[200] == (Rgb{triples[600], triples[601], triples[602]}));
    // A page end past the end of the file: fewer than 768 bytes follow the marker.
    got = derive(layout(1, 8), trailingPaletteBytes(triples), 128 + 2 + 769 + 10);
    EXPECT_EQ(got.result, FLT_SUCCESS);
    ASSERT_EQ(got.entries.size(), 256u);
    EXPECT_TRUE(got.entries[200] == (Rgb{200, 200, 200}));
}

TEST(Palette, PageEndingBeforeByte769IsSeekFailure) {
    // 500 - 769 is below zero, so there is no offset to seek to. Unlike a missing marker this
    // fails the call, and the bitmap must keep its old count.
    Derived got = derive(layout(1, 8), {}, 500);
    EXPECT_EQ(got.result, FLT_ERR_SEEK);
    EXPECT_EQ(got.setPaletteCalls, 0u);
    EXPECT_EQ(got.colorCount, -99);
}

}  // namespace
