// One page inspected before anything is allocated for it, as pcxtool and the
// Python module both take it: which failure names the page, the limit, the
// damage, the negative origin that only one front end refuses, the verdict
// on loading it and its fields in order.
#include "host/inspect/inspect.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/byte_kit.h"
#include "testing/load_host.h"
#include "testing/test_files.h"

using pcxhost::LoadVerdict;

namespace {

// An 8-bit page of 8 x rows, each row coded as 8 literals, with a trailing
// palette.
Bytes page(int16_t rows) {
    PcxFields fields;
    fields.xMax = 7;
    fields.yMax = static_cast<int16_t>(rows - 1);
    fields.planeBytesPerLine = 8;
    Bytes coded;
    for (int32_t i = 0; i < 8 * rows; ++i) coded.push_back(uint8_t(i % 0xC0));
    return joinBytes({pcxHeaderBytes(fields), rleCode(coded), trailingPaletteBytes(Bytes(768, 9))});
}

// The header's fields by offset: version 1, bits per plane 3, the window's x
// origin 4 and end 8 (16-bit).
const size_t VERSION = 1, BITS_PER_PLANE = 3, X_MIN = 4, X_MAX = 8;

Bytes withByte(Bytes file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

Bytes withField(Bytes file, size_t at, uint16_t value) {
    putLe16(&file, at, value);
    return file;
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& fields) {
    std::vector<std::string> keys;
    for (const auto& field : fields.items()) keys.push_back(field.key());
    return keys;
}

TEST(Inspect, EachPageGetsOneFindingAndTheVerdictsFollowIt) {
    Bytes cut = page(200);
    cut.resize(128 + 100 * 8 + 4);  // a hundred rows and half the next
    // Cut as near its start, an 8-bit page has no room for the palette the
    // filter looks for before it decodes: nothing of it can be loaded.
    Bytes cutNearStart = page(10);
    cutNearStart.resize(128 + 3 * 8 + 4);
    struct Case {
        const char* name;
        Bytes file;
        uint64_t maxPixels;
        std::string failure, overLimit, damage;
        int32_t failureCode;
        // loadVerdict without and with damagedToo.
        LoadVerdict verdicts[2];
    } cases[] = {
        {"sound", page(4), 0, "", "", "", FLT_SUCCESS, {LoadVerdict::Load, LoadVerdict::Load}},
        {"over the limit",
         page(4),
         31,
         "",
         "8 x 4 is 32 pixels, more than the limit of 31",
         "",
         FLT_SUCCESS,
         {LoadVerdict::OverLimit, LoadVerdict::OverLimit}},
        {"negative origin",
         withField(withField(page(4), X_MIN, 0xFFFF), X_MAX, 6),
         0,
         "",
         "",
         "",
         FLT_SUCCESS,
         {LoadVerdict::Load, LoadVerdict::Load}},
        {"cut short",
         cut,
         0,
         "",
         "",
         "its data ends in row 101 of 200",
         FLT_SUCCESS,
         {LoadVerdict::Damaged, LoadVerdict::Load}},
        {"cut near its start",
         cutNearStart,
         0,
         "",
         "",
         "it ends at byte 156 of the file, too near its start for the 769-byte palette block of an 8-bit page",
         FLT_SUCCESS,
         {LoadVerdict::Damaged, LoadVerdict::Damaged}},
        // Lines of 8 bytes, 8 columns at 8 bits, in a window of 9.
        {"plane lines narrower than the window",
         withField(page(4), X_MAX, 8),
         0,
         "",
         "",
         "its plane lines of 8 bytes hold 8 of the window's 9 columns",
         FLT_SUCCESS,
         {LoadVerdict::Damaged, LoadVerdict::Load}},
        // Named as the empty window it is, though the filter refuses the depth first.
        {"empty window of a bad depth",
         withField(withByte(page(4), BITS_PER_PLANE, 5), X_MAX, 0xFFFF),
         0,
         "width 0: the window is not readable",
         "",
         "",
         FLT_ERR_FORMAT,
         {LoadVerdict::Failure, LoadVerdict::Failure}},
        {"bad version",
         withByte(page(4), VERSION, 9),
         0,
         "not a PCX page this filter reads (FLT_ERR_FORMAT)",
         "",
         "",
         FLT_ERR_FORMAT,
         {LoadVerdict::Failure, LoadVerdict::Failure}},
    };
    for (const Case& c : cases) {
        const std::string path = scratchPath("inspected.pcx");
        writeFileBytes(path, c.file);
        pcxhost::PageInspection inspection = pcxhost::inspectPage(path, 1, c.maxPixels);
        EXPECT_EQ(inspection.failure, c.failure) << c.name;
        EXPECT_EQ(inspection.failureCode, c.failureCode) << c.name;
        EXPECT_EQ(inspection.overLimit, c.overLimit) << c.name;
        EXPECT_EQ(inspection.damage, c.damage) << c.name;
        EXPECT_EQ(pcxhost::loadVerdict(inspection, false), c.verdicts[0]) << c.name;
        EXPECT_EQ(pcxhost::loadVerdict(inspection, true), c.verdicts[1]) << c.name;
    }
}

TEST(Inspect, FieldsComeInTheOrderInfoGivesThem) {
    const std::string path = scratchPath("fields.pcx");
    writeFileBytes(path, page(4));
    nlohmann::ordered_json fields = pcxhost::pageFields(pcxhost::inspectPage(path, 1, 0));
    EXPECT_EQ(keysOf(fields), (std::vector<std::string>{"page", "width", "height", "bitsPerPixel", "imageSize",
                                                        "xResolution", "yResolution", "compression", "version",
                                                        "encoding", "bitsPerPlane", "planes", "paletteSource"}));
    EXPECT_EQ(fields["width"], 8);
    EXPECT_EQ(fields["paletteSource"], "trailing block");
    // Over the limit, the refusal follows the header's fields.
    EXPECT_EQ(keysOf(pcxhost::pageFields(pcxhost::inspectPage(path, 1, 31))).back(), "refused");
    // A page that cannot be described has its failure and nothing else.
    writeFileBytes(path, withByte(page(4), VERSION, 9));
    EXPECT_EQ(pcxhost::pageFields(pcxhost::inspectPage(path, 1, 0)),
              (nlohmann::ordered_json{{"page", 1}, {"error", "not a PCX page this filter reads (FLT_ERR_FORMAT)"}}));
}

}  // namespace
