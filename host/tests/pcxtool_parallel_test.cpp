// pcxtool with -j spreading the pages of one file (extract, also into one
// document, contact and check): the same files, the same lines and the same
// exit status as one page at a time.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

// A DCX file of twelve pages, the samples' three in turn, with pages 3, 7 and
// 10 damaged (no PCX marker), so that their error lines have an order to keep.
std::string manyPageDcx(const std::string& name) {
    // Four files, as a file named twice has its pages stored once.
    std::vector<std::string> args = {"merge"};
    for (int k = 1; k <= 4; ++k) args.push_back(sampleDcx(name + ".three" + std::to_string(k) + ".dcx"));
    const std::string path = scratchPath(name);
    args.insert(args.end(), {"-o", path});
    ToolRun merged = pcxtool(args);
    EXPECT_EQ(merged.status, 0) << merged.err;
    Bytes bytes = readFileBytes(path);
    for (uint32_t page : {3u, 7u, 10u}) {
        bytes[dcxEntry(bytes, page - 1)] = 0;
    }
    writeFileBytes(path, bytes);
    return path;
}

TEST(PcxtoolParallel, PagesSideBySideGiveWhatOneAtATimeGives) {
    const std::string dcx = manyPageDcx("twelve.dcx");
    const std::string missing = scratchPath("no-such-file.pcx"), other = scratchPath("other.dcx");
    writeFileBytes(other, readFileBytes(dcx));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
    };
    std::vector<std::string> pngs;
    for (int page : {1, 2, 4, 5, 6, 8, 9, 11, 12})
        pngs.push_back(scratchPath("parallel-" + std::to_string(page) + ".png"));
    const Case cases[] = {
        {"images", {"extract", dcx, "--all", "-o", scratchPath("parallel-%d.png")}, pngs},
        {"TIFF", {"extract", dcx, "--all", "-o", scratchPath("parallel.tif")}, {scratchPath("parallel.tif")}},
        {"PDF", {"extract", dcx, "--all", "-o", scratchPath("parallel.pdf")}, {scratchPath("parallel.pdf")}},
        {"two files",
         {"extract", dcx, missing, other, "--all", "-o", scratchPath("%f-%d.bmp")},
         {scratchPath("twelve-1.bmp"), scratchPath("other-12.bmp")}},
        {"contact", {"contact", dcx, missing, dcx, "-o", scratchPath("sheet.png")}, {scratchPath("sheet.png")}},
        {"check", {"check", dcx, missing, dcx}, {}},
        {"check --json", {"check", dcx, "--json", "--map", "-o", scratchPath("map.png")}, {scratchPath("map.png")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-j", "1"});
        const ToolRun one = pcxtool(args);
        EXPECT_EQ(one.status, 1) << "the damaged pages fail: " << one.err;
        EXPECT_GE(one.errLines(), 1u) << one.err;
        std::vector<Bytes> written;
        for (const std::string& out : c.outputs) {
            written.push_back(readFileBytes(out));
            EXPECT_FALSE(written.back().empty()) << out;
            removeFile(out);
        }
        args.back() = "8";
        const ToolRun many = pcxtool(args);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(readFileBytes(c.outputs[i]), written[i]) << c.outputs[i];
    }
    EXPECT_FALSE(fileExists(scratchPath("parallel-7.png"))) << "a damaged page is not written";
}

}  // namespace
