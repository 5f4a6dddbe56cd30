// pcxtool on files at and past the largest size the format's positions
// reach, made sparse so that they take no room.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/load_host.h"
#include "tool_run.h"

namespace {

// A DCX file of `pages` copies of a small page, then a hole to `size` bytes.
std::string sparseDcx(const std::string& name, uint64_t size, size_t pages = 1) {
    PcxFields fields;
    fields.xMax = 1;
    fields.yMax = 1;
    fields.bitsPerPlane = 1;
    fields.planeBytesPerLine = 2;
    const std::string path = scratchPath(name);
    writeFileBytes(
        path, dcxFileBytes(std::vector<Bytes>(pages, joinBytes({pcxHeaderBytes(fields), rleCode(Bytes(4, 0x55))}))));
    EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0) << path;
    return path;
}

// Past the format's last position, every command names the file's size as
// check does, not what the filter makes of positions it cannot reach.
TEST(PcxtoolLargeFile, AFileBeyondTheFormatIsNamedForItsSizeByEveryCommand) {
    const std::string path = sparseDcx("beyond.dcx", 0xFFFFFFFFull);
    const std::string said = "the file is larger than 4 GiB - 2 bytes, beyond any PCX or DCX file";
    const std::string sheet = scratchPath("sheet.png"), image = scratchPath("page.png");
    const std::vector<std::vector<std::string>> runs = {
        {"check", path}, {"info", path}, {"extract", path, "-o", image}, {"contact", path, "-o", sheet}};
    for (const std::vector<std::string>& args : runs) {
        ToolRun run = pcxtool(args);
        EXPECT_EQ(run.status, 1) << describe(args, run);
        EXPECT_NE(run.err.find("beyond.dcx: " + said), std::string::npos) << describe(args, run);
        EXPECT_EQ(run.err.find("FLT_ERR"), std::string::npos) << describe(args, run);
    }
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(sheet));
    // At the last position the format reaches, the page is read.
    const std::string largest = sparseDcx("largest.dcx", 0xFFFFFFFEull);
    ToolRun run = pcxtool({"info", largest});
    EXPECT_EQ(run.status, 0) << describe({"info", largest}, run);
    EXPECT_NE(run.out.find("page 1 of 1: 2 x 2"), std::string::npos) << run.out;
}

// A delete of a page of the largest sparse file: its copy keeps the holes,
// so the edit leaves the file of the other page at once.
TEST(PcxtoolLargeFile, ADeleteFromTheLargestSparseFileKeepsTheOtherPage) {
    const std::string path = sparseDcx("delete.dcx", 0xFFFFFFFEull, 2);
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    if (uint64_t(file.st_blocks) * 512 > (1 << 20)) GTEST_SKIP() << "the scratch folder's file system keeps no holes";
    ToolRun run = pcxtool({"delete", path, "1"});
    ASSERT_EQ(run.status, 0) << describe({"delete", path, "1"}, run);
    run = pcxtool({"info", path});
    EXPECT_EQ(run.status, 0) << describe({"info", path}, run);
    EXPECT_NE(run.out.find("page 1 of 1: 2 x 2"), std::string::npos) << run.out;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_LT(file.st_size, 8192) << "the hole behind the pages is no page's";
}

}  // namespace
