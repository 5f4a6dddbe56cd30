// The host library's edits, called directly: the kind of file a name and an
// edit give, the pages a header cannot hold, new files of pages and of pages'
// copies, saves and byte copies into a file, deletes and compaction. Fixtures are pages of a
// few pixels, told apart by their bytes or their colours; every refusal leaves
// the file as it was and nothing beside it.
#include "host/edit/edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dcx/dcx_format.h"
#include "host/image/image_io.h"
#include "host/inspect/inspect.h"
#include "testing/host_pages.h"
#include "testing/load_host.h"
#include "testing/pixel_checks.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using pcxhost::EditOutcome;
using pcxhost::FileKind;
using pcxhost::HostResult;
using pcxhost::Placement;
using pcxhost::SaveOptions;

// Both texts come from resultLine, so the tables below compare whole messages without spelling out
// the filter's wording. They are built when the program starts, before a test runs, so resultLine
// must need nothing that a test sets up.
const std::string PAGE_RANGE = pcxhost::resultLine(FLT_ERR_PAGE_RANGE);
const std::string NOT_OURS = pcxhost::resultLine(FLT_ERR_FORMAT);

// A 1 x 1 page of 8 bits with a palette of its own, its pixel and its
// colours n: pages told apart by their bytes.
Bytes tinyPage(uint8_t n) {
    PcxFields fields;
    // One pixel of 8 bits would fit in one byte, but PCX rows take an even number of bytes, so the
    // row is coded as two: n and a zero pad.
    fields.planeBytesPerLine = 2;
    // In PCX coding a byte of 0xC0 or more has to be written as a run, even when it stands alone.
    // Page 201 (0xC9) is therefore coded longer than page 1, and an edit that puts one in place of
    // the other has to move the pages behind it and rewrite their entries.
    return joinBytes({pcxHeaderBytes(fields), rleCode(Bytes{n, 0}), trailingPaletteBytes(Bytes(768, n))});
}

// Builds fixtures and expected results alike. Because the tests compare whole files byte for byte,
// an edit passes only if it lays its pages out as dcxFileBytes does, in listing order with nothing
// between or behind them.
Bytes tinyDcx(std::initializer_list<uint8_t> pages) {
    std::vector<Bytes> bytes;
    for (uint8_t n : pages) bytes.push_back(tinyPage(n));
    return dcxFileBytes(bytes);
}

// A DCX file that lists the most pages a directory holds, 1023.
std::vector<Bytes> fullPages() {
    std::vector<Bytes> pages;
    // The cast wraps at 256, so page 257 has the same bytes as page 1 and the last one (i = 1022)
    // is tinyPage(254). Neighbours still differ, which is what shows a page lost or moved by one
    // place.
    for (int i = 0; i < 1023; ++i) pages.push_back(tinyPage(uint8_t(i)));
    return pages;
}

// A 24-bit image of 4 x 3 pixels, each its own colour from seed.
pcxhost::Bitmap image(uint8_t seed) {
    pcxhost::Bitmap bitmap = pcxhost::createBitmap(4, 3, 24);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // A pixel takes three bytes at 24 bits, and rowOf finds the start of the row, so the
            // code depends neither on the padding of a row nor on the order rows are stored in.
            uint8_t* pixel = pcxhost::rowOf(*bitmap, y) + 3 * x;
            // The seed alone fills the first byte, so images of two seeds differ in each pixel.
            // The other two bytes tell columns and rows apart: with seed 50 the largest value is
            // 40 * 2 + 50 = 130, so nothing wraps and the twelve colours stay distinct.
            pixel[0] = seed;
            pixel[1] = uint8_t(16 * x);
            pixel[2] = uint8_t(40 * y + seed);
        }
    return bitmap;
}

// Plain pointers that own nothing: the Bitmaps behind them are locals of the test and must outlive
// the table of cases that lists them.
typedef std::vector<const KernelBitmap*> Images;

// Every page of the file shows the image given for it, in order; with none
// given, there is no file of ours there.
void expectPages(const std::string& path, const Images& images) {
    // The count is checked before any page is loaded, since it bounds the loop and the index into
    // images. An ASSERT in here returns only from this helper: the calling test goes on, marked as
    // failed.
    int32_t count = 0;
    if (images.empty()) {
        // Holds both for a missing file and for one that is not a page, so a refused case can pass
        // an empty list for either.
        EXPECT_NE(pcxhost::countPages(path, &count), FLT_SUCCESS) << path;
        return;
    }
    ASSERT_EQ(pcxhost::countPages(path, &count), FLT_SUCCESS) << path;
    ASSERT_EQ(count, int32_t(images.size())) << path;
    for (int32_t page = 1; page <= count; ++page) {
        pcxhost::Bitmap loaded = hostPage(path, page);
        if (loaded) {
            // Pages are numbered from 1 and the list from 0. Colours are compared, not bytes, so
            // the check does not depend on the depth or the coding a page was saved with.
            EXPECT_TRUE(sameColours(*loaded, *images[page - 1])) << path << " page " << page;
        }
    }
}

// Resolves a name to the Target that writePages, writePageCopies and compactInto take. The file
// need not exist yet: tests pass names of files still to be made. A failure is recorded with its
// reason, but the Target is returned all the same, because ASSERT cannot be used in a function
// that returns a value.
pcxhost::Target targetOf(const std::string& path) {
    pcxhost::Target target;
    std::string problem;
    EXPECT_TRUE(pcxhost::findTarget(path, &target, &problem)) << problem;
    return target;
}

// Two separate questions are asked of a name: which kind the file gets, and whether that name may
// carry it. The count decides first, as "a.pcx" with 3 pages is of kind Dcx and is refused only by
// onePageNameProblem. The extension is read without regard to case and from the last part of the
// path, so "x.pcx/a" counts as a name without one.
TEST(EditKinds, TheNameAndTheFileGiveTheKind) {
    struct NewFile {
        const char* path;
        size_t pages;
        FileKind kind;
        bool refused;  // by onePageNameProblem
    } newFiles[] = {
        {"a.pcx", 1, FileKind::Pcx, false}, {"a.PCX", 2, FileKind::Dcx, true},    {"a.pcx", 3, FileKind::Dcx, true},
        {"a.dcx", 1, FileKind::Dcx, false}, {"a.Dcx", 4, FileKind::Dcx, false},   {"a.png", 1, FileKind::Pcx, false},
        {"a", 2, FileKind::Dcx, false},     {"x.pcx/a", 2, FileKind::Dcx, false},
    };
    for (const NewFile& c : newFiles) {
        SCOPED_TRACE(std::string(c.path) + " of " + std::to_string(c.pages));
        // For one page a name other than .dcx gives a plain file here, so "a.png" is Pcx.
        // editedKind below answers Dcx for the same name and count, because there pages are being
        // added to a file that may grow.
        EXPECT_EQ(pcxhost::newFileKind(c.path, c.pages), c.kind);
        EXPECT_EQ(pcxhost::onePageNameProblem(c.path, c.pages),
                  c.refused ? "a .pcx file holds one page, and this would give it " + std::to_string(c.pages) +
                                  "; name it .dcx for a file of several pages"
                            : "");
    }
    struct Edited {
        const char* name;
        FileKind was;  // Foreign: a new file
        size_t after;
        FileKind kind;
        bool misnamed;
    } edits[] = {
        {"a.dcx", FileKind::Dcx, 1, FileKind::Dcx, false},  // a DCX file of one page stays one
        {"a.pcx", FileKind::Dcx, 3, FileKind::Dcx, false},  // it was a DCX file whatever its name
        {"a.pcx", FileKind::Dcx, 1, FileKind::Dcx, false},     {"a.pcx", FileKind::Pcx, 1, FileKind::Pcx, false},
        {"a.dcx", FileKind::Pcx, 1, FileKind::Pcx, false},  // a plain file keeps its kind too
        {"a.pcx", FileKind::Pcx, 2, FileKind::Dcx, true},      {"a.dcx", FileKind::Pcx, 2, FileKind::Dcx, false},
        {"a.pcx", FileKind::Foreign, 1, FileKind::Pcx, false}, {"a.dcx", FileKind::Foreign, 1, FileKind::Dcx, false},
        {"a.png", FileKind::Foreign, 1, FileKind::Dcx, false},  // pages being added
        {"a.pcx", FileKind::Foreign, 2, FileKind::Dcx, true},
    };
    for (const Edited& c : edits) {
        SCOPED_TRACE(std::string(c.name) + " was " + std::to_string(int(c.was)) + ", " + std::to_string(c.after));
        // Starts with a text no refusal has, so a case that expects an empty string also shows
        // that editedKind clears it and does not merely leave it alone.
        std::string misnamed = "not set";
        EXPECT_EQ(pcxhost::editedKind(c.name, c.was, c.after, &misnamed), c.kind);
        EXPECT_EQ(misnamed, c.misnamed ? pcxhost::onePageNameProblem(c.name, c.after) : "");
    }
}

// The limit depends on the depth a page is saved at, not on the depth of the image: 32767 columns
// of 1 bit are refused when saved at 24 bits. At 8 bits a row takes one byte a column rounded up
// to an even count, so 32767 columns would need 32768 bytes where 32766 need 32766. At 1 bit,
// 32768 columns need only 4096 bytes.
TEST(EditSizes, APageTheHeaderCannotHoldIsRefusedBeforeAnyFileIsTouched) {
    struct Case {
        int32_t width, height, bitsPerPixel;  // of the image
        int32_t savedAt;                      // 0: its default depth
        std::string refusal;
    } cases[] = {
        {70000, 2, 1, 0, "70000 x 2: a PCX page holds at most 32768 columns and rows"},
        {32769, 2, 1, 0, "32769 x 2: a PCX page holds at most 32768 columns and rows"},
        {2, 32769, 1, 0, "2 x 32769: a PCX page holds at most 32768 columns and rows"},
        {32767, 2, 8, 0, "32767 x 2: a PCX page of 8 bits holds at most 32766 columns"},
        {32767, 2, 1, 24, "32767 x 2: a PCX page of 24 bits holds at most 32766 columns"},
        {32768, 2, 1, 1, ""},
        {32768, 2, 1, 0, ""},
        {32766, 2, 8, 0, ""},
        {32766, 2, 24, 0, ""},
    };
    const std::string dcx = scratchPath("kept.dcx");
    const Bytes before = tinyDcx({1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " of " +
                     std::to_string(c.bitsPerPixel));
        pcxhost::Bitmap big = pcxhost::createBitmap(c.width, c.height, c.bitsPerPixel);
        pcxhost::Bitmap small = image(1);
        SaveOptions save;
        save.bitsPerPixel = c.savedAt;
        // The big page second: the refusal names it, and nothing was written for the first.
        EXPECT_EQ(pcxhost::pagesSizeProblem({small.get(), big.get()}, save), c.refusal);
        // Sizes that fit are checked by pagesSizeProblem alone. The writes below are there to show
        // that a refusal touches nothing.
        if (c.refusal.empty()) continue;
        writeFileBytes(dcx, before);
        // Taken once the old file is in place and before either call, so the comparison at the end
        // would show a half-written new file or a temporary one left beside it.
        const std::set<std::string> names = folderOf(dcx);
        const std::string fresh = scratchPath("fresh.dcx");
        EditOutcome written;
        EXPECT_FALSE(pcxhost::writePages(targetOf(fresh), {small.get(), big.get()}, save, true, &written));
        EXPECT_EQ(written.problem, c.refusal);
        // The same pages are refused on the way into an existing file too. The small image comes
        // first in the list, so an edit that checked each page only as it wrote it would already
        // have begun to change the file.
        save.placement = Placement::Append;
        EditOutcome saved;
        EXPECT_FALSE(pcxhost::editSave(dcx, {small.get(), big.get()}, save, false, &saved));
        EXPECT_EQ(saved.problem, c.refusal);
        EXPECT_EQ(readFileBytes(dcx), before);
        EXPECT_EQ(folderOf(dcx), names);
    }
}

// The kind follows the flag and not the name: the first case writes a plain PCX file at a path
// that ends in .dcx. Each case replaces what the one before left, so a larger file is also
// overwritten by a smaller one without remains.
TEST(EditWritePages, PagesBecomeAFileOfTheKindAsked) {
    pcxhost::Bitmap a = image(10), b = image(20), c = image(30);
    struct Case {
        std::vector<const KernelBitmap*> pages;
        bool dcx;
        FileKind kind;
    } cases[] = {
        {{a.get()}, false, FileKind::Pcx},
        {{a.get()}, true, FileKind::Dcx},
        {{b.get(), a.get(), c.get()}, true, FileKind::Dcx},
    };
    const std::string path = scratchPath("written.dcx");
    writeFileBytes(path, tinyDcx({1, 2, 3, 4}));  // replaced whole
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.pages.size()) + (k.dcx ? " as DCX" : ""));
        EditOutcome outcome;
        ASSERT_TRUE(pcxhost::writePages(targetOf(path), k.pages, SaveOptions{}, k.dcx, &outcome)) << outcome.problem;
        EXPECT_EQ(outcome.pages, int32_t(k.pages.size()));
        EXPECT_EQ(pcxhost::readFileStart(path).kind, k.kind);
        expectPages(path, k.pages);
        // Counts what is in the folder after the write: the file itself and no temporary one
        // beside it.
        EXPECT_EQ(folderOf(path).size(), 1u);
    }
}

// The starting file shows a, b, c. Append ignores the page number. Insert puts the images before
// the given page and also takes the count plus one, so 4 is the end and 5 is refused. Replace
// needs a page that exists, and several images take the places of as many pages: d and e at page 2
// give a, d, e.
TEST(EditSave, ImagesArePlacedWhereAskedAndTheOtherPagesKept) {
    pcxhost::Bitmap a = image(10), b = image(20), c = image(30), d = image(40), e = image(50);
    const std::string three = scratchPath("three.dcx");
    EditOutcome made;
    ASSERT_TRUE(pcxhost::writePages(targetOf(three), {a.get(), b.get(), c.get()}, SaveOptions{}, true, &made));
    // Read once and written back before each case, so that the cases do not build on one another
    // and a refused edit can be compared with the exact bytes.
    const Bytes before = readFileBytes(three);
    struct Case {
        Placement placement;
        int32_t page;
        std::vector<const KernelBitmap*> images;
        Images after;  // empty: refused as problem says
        std::string problem;
    } cases[] = {
        {Placement::Append, 1, {d.get()}, {a.get(), b.get(), c.get(), d.get()}, ""},
        {Placement::Append, 1, {d.get(), e.get()}, {a.get(), b.get(), c.get(), d.get(), e.get()}, ""},
        {Placement::Insert, 1, {d.get(), e.get()}, {d.get(), e.get(), a.get(), b.get(), c.get()}, ""},
        {Placement::Insert, 3, {d.get()}, {a.get(), b.get(), d.get(), c.get()}, ""},
        {Placement::Insert, 4, {d.get()}, {a.get(), b.get(), c.get(), d.get()}, ""},
        {Placement::Replace, 1, {d.get()}, {d.get(), b.get(), c.get()}, ""},
        {Placement::Replace, 2, {d.get(), e.get()}, {a.get(), d.get(), e.get()}, ""},
        {Placement::Replace, 3, {d.get()}, {a.get(), b.get(), d.get()}, ""},
        {Placement::Insert, 5, {d.get()}, {}, PAGE_RANGE},
        {Placement::Replace, 4, {d.get()}, {}, PAGE_RANGE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(int(k.placement)) + " at " + std::to_string(k.page) + " of " +
                     std::to_string(k.images.size()));
        writeFileBytes(three, before);
        const std::set<std::string> names = folderOf(three);
        SaveOptions save;
        save.placement = k.placement;
        save.page = k.page;
        EditOutcome outcome;
        // An edit must succeed exactly when its case names no problem. With ASSERT a mismatch ends
        // the test here, before the outcome's fields are read as those of the other branch.
        ASSERT_EQ(pcxhost::editSave(three, k.images, save, false, &outcome), k.problem.empty()) << outcome.problem;
        EXPECT_EQ(folderOf(three), names);
        if (!k.problem.empty()) {
            EXPECT_EQ(outcome.problem, k.problem);
            EXPECT_EQ(outcome.result, FLT_ERR_PAGE_RANGE);
            EXPECT_EQ(readFileBytes(three), before);
            continue;
        }
        EXPECT_EQ(outcome.pages, int32_t(k.after.size()));
        expectPages(three, k.after);
        // A replaced page's bytes are not left in the file.
        if (k.placement != Placement::Replace) continue;
        // alreadyCompact works from a layout, so the file has to be inspected afresh after the
        // edit; a layout taken before it would describe the old byte ranges.
        pcxhost::FileLayout layout;
        ASSERT_TRUE(pcxhost::inspectFile(three, &layout)) << layout.problem;
        EXPECT_TRUE(pcxhost::alreadyCompact(layout, three));
    }
}

// What an edit leaves at a name: the kind the file had, or what the name
// says for a new one; and the files it refuses, left as they were.
TEST(EditSave, TheFileKeepsItsKindAndWhatCannotBeAddedToIsRefused) {
    pcxhost::Bitmap a = image(10), b = image(20);
    struct Case {
        const char* name;
        const char* before;  // "": none; "pcx", "dcx": a file of page a of that kind; "text": not a page
        Placement placement;
        FileKind kind;  // afterwards
        Images after;
        std::string problem;  // empty: done
        HostResult failure;
    } cases[] = {
        {"new.pcx", "", Placement::Append, FileKind::Pcx, {b.get()}, "", HostResult::Success},
        {"new.dcx", "", Placement::Append, FileKind::Dcx, {b.get()}, "", HostResult::Success},
        {"new.png", "", Placement::Append, FileKind::Dcx, {b.get()}, "", HostResult::Success},
        {"one.dcx", "dcx", Placement::Replace, FileKind::Dcx, {b.get()}, "", HostResult::Success},
        {"one.pcx", "pcx", Placement::Replace, FileKind::Pcx, {b.get()}, "", HostResult::Success},
        {"one.dcx", "pcx", Placement::Append, FileKind::Dcx, {a.get(), b.get()}, "", HostResult::Success},
        {"one.pcx", "dcx", Placement::Append, FileKind::Dcx, {a.get(), b.get()}, "", HostResult::Success},
        {"one.pcx",
         "pcx",
         Placement::Append,
         FileKind::Pcx,
         {a.get()},
         "a .pcx file holds one page, and this would give it 2; name it .dcx for a file of several pages",
         HostResult::Misnamed},
        {"one.pcx",
         "pcx",
         Placement::Insert,
         FileKind::Pcx,
         {a.get()},
         "a .pcx file holds one page, and this would give it 2; name it .dcx for a file of several pages",
         HostResult::Misnamed},
        {"text.dcx", "text", Placement::Append, FileKind::Foreign, {}, NOT_OURS, HostResult::Filter},
        {"missing.dcx", "", Placement::Replace, FileKind::Foreign, {}, "No such file or directory", HostResult::System},
        {"missing.dcx", "", Placement::Insert, FileKind::Foreign, {}, "No such file or directory", HostResult::System},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + " of " + c.before + ", " + std::to_string(int(c.placement)));
        // A folder of its own for each case: several share a name such as one.pcx, and the check
        // of the folder's names must not see files of another case.
        const std::string path = scratchPath(std::to_string(i) + "/" + c.name);
        fs::create_directories(fs::path(path).parent_path());
        EditOutcome made;
        if (std::string(c.before) == "text") writeFileBytes(path, Bytes(200, 'x'));
        if (std::string(c.before) == "pcx" || std::string(c.before) == "dcx") {
            // The first letter of the word picks the kind, 'd' for a DCX file. The kind is set
            // apart from the name on purpose, because some cases need a plain page called one.dcx
            // or a DCX file called one.pcx.
            ASSERT_TRUE(pcxhost::writePages(targetOf(path), {a.get()}, SaveOptions{}, *c.before == 'd', &made));
        }
        // A missing file reads as no bytes, here and after the edit, so one comparison covers both
        // a file left as it was and a file that was not created.
        const Bytes before = fileExists(path) ? readFileBytes(path) : Bytes{};
        const std::set<std::string> names = folderOf(path);
        SaveOptions save;
        // The page number keeps its default. The replace cases that succeed start from a file of
        // one page and expect b in its place.
        save.placement = c.placement;
        EditOutcome outcome;
        ASSERT_EQ(pcxhost::editSave(path, {b.get()}, save, false, &outcome), c.problem.empty()) << outcome.problem;
        EXPECT_EQ(outcome.problem, c.problem);
        // Two different things are called kind here. The outcome's is a HostResult and says who
        // refused the edit: the filter, the system or the rule on names. The case's own kind is
        // the FileKind found at the path afterwards, Foreign also when there is no file.
        EXPECT_EQ(outcome.kind, c.failure);
        EXPECT_EQ(pcxhost::readFileStart(path).kind, c.kind);
        expectPages(path, c.after);
        if (!c.problem.empty()) {
            EXPECT_EQ(fileExists(path) ? readFileBytes(path) : Bytes{}, before);
            EXPECT_EQ(folderOf(path), names);
        }
    }
}

// The limit is checked for both ways of adding a page, and it counts pages after the edit, not
// before: replacing page 1023 of the same file is allowed, because the count stays at 1023.
TEST(EditSave, AFullDirectoryTakesNoFurtherPage) {
    const std::string full = scratchPath("full.dcx");
    writeFileBytes(full, dcxFileBytes(fullPages()));
    const Bytes before = readFileBytes(full);
    const std::set<std::string> names = folderOf(full);
    pcxhost::Bitmap a = image(10);
    for (Placement placement : {Placement::Append, Placement::Insert}) {
        SCOPED_TRACE(int(placement));
        SaveOptions save;
        save.placement = placement;
        save.page = 3;
        EditOutcome outcome;
        EXPECT_FALSE(pcxhost::editSave(full, {a.get()}, save, false, &outcome));
        EXPECT_EQ(outcome.problem, pcxhost::pageLimitText());
        EXPECT_EQ(readFileBytes(full), before);
        EXPECT_EQ(folderOf(full), names);
    }
    // A page replaced leaves the count as it was.
    SaveOptions save;
    save.placement = Placement::Replace;
    save.page = 1023;
    EditOutcome outcome;
    ASSERT_TRUE(pcxhost::editSave(full, {a.get()}, save, false, &outcome)) << outcome.problem;
    EXPECT_EQ(outcome.pages, 1023);
    pcxhost::Bitmap last = hostPage(full, 1023);
    ASSERT_TRUE(last);
    EXPECT_TRUE(sameColours(*last, *a));
    // The other pages' bytes as they were, where they were.
    const Bytes after = readFileBytes(full);
    // Entries are numbered from 0, so 1022 is the one for page 1023, and its value is the offset
    // where that page's bytes began before the edit.
    const uint32_t lastPage = dcxEntry(before, 1022);
    // The iterators below run up to lastPage in both files. Without this check a file that came
    // out too short would be read past its end.
    ASSERT_GE(after.size(), lastPage);
    // A DCX directory takes 4100 bytes: a signature of 4 and 1024 entries of 4 each. The directory
    // itself is left out of the comparison, which covers the bytes of pages 1 to 1022 and shows
    // that they were neither changed nor moved.
    EXPECT_EQ(Bytes(after.begin() + 4100, after.begin() + lastPage),
              Bytes(before.begin() + 4100, before.begin() + lastPage));
}

// Pages' bytes from another file, copied unchanged into a file of tiny pages.
TEST(EditCopyPages, PagesBytesArePlacedWhereAskedAndEveryOtherByteKept) {
    const std::string source = scratchPath("source.dcx");
    writeFileBytes(source, tinyDcx({201, 202}));
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(source, &layout)) << layout.problem;
    ASSERT_EQ(layout.pages.size(), 2u);
    // A PageBytes names a file and a range of bytes in it and does not hold the bytes, so the
    // source has to stay on disk unchanged until the edits that use it are done.
    const pcxhost::PageBytes q1 = pcxhost::pageBytesOf(source, layout.pages[0]);
    const pcxhost::PageBytes q2 = pcxhost::pageBytesOf(source, layout.pages[1]);
    // The same bytes given twice are stored once and listed twice.
    Bytes twice = tinyDcx({202, 201});
    setDcxEntry(&twice, 2, dcxEntry(twice, 0));
    struct Case {
        const char* name;
        Bytes before;  // empty: no file
        std::vector<pcxhost::PageBytes> added;
        Placement placement;
        int32_t page;
        Bytes after;  // empty: refused
        std::string problem;
        HostResult kind;  // of the failure
    } cases[] = {
        {"f.dcx", tinyDcx({1, 2, 3}), {q1}, Placement::Append, 1, tinyDcx({1, 2, 3, 201}), "", HostResult::Success},
        {"f.dcx",
         tinyDcx({1, 2, 3}),
         {q1, q2},
         Placement::Insert,
         1,
         tinyDcx({201, 202, 1, 2, 3}),
         "",
         HostResult::Success},
        {"f.dcx", tinyDcx({1, 2, 3}), {q2}, Placement::Insert, 4, tinyDcx({1, 2, 3, 202}), "", HostResult::Success},
        {"f.dcx", tinyDcx({1, 2, 3}), {q1}, Placement::Replace, 2, tinyDcx({1, 201, 3}), "", HostResult::Success},
        {"f.dcx",
         tinyDcx({1, 2, 3}),
         {q2, q1},
         Placement::Replace,
         3,
         tinyDcx({1, 2, 202, 201}),
         "",
         HostResult::Success},
        {"f.dcx", tinyDcx({1}), {q1}, Placement::Replace, 1, tinyDcx({201}), "", HostResult::Success},
        {"f.pcx", tinyPage(1), {q1}, Placement::Replace, 1, tinyPage(201), "", HostResult::Success},
        {"f.dcx", tinyPage(1), {q1}, Placement::Append, 1, tinyDcx({1, 201}), "", HostResult::Success},
        {"new.pcx", {}, {q1}, Placement::Append, 1, tinyPage(201), "", HostResult::Success},
        {"new.dcx", {}, {q1}, Placement::Append, 1, tinyDcx({201}), "", HostResult::Success},
        {"f.dcx", tinyDcx({1, 2, 3}), {q1}, Placement::Insert, 5, {}, PAGE_RANGE, HostResult::Filter},
        {"f.dcx", tinyDcx({1, 2, 3}), {q1}, Placement::Replace, 4, {}, PAGE_RANGE, HostResult::Filter},
        {"f.pcx",
         tinyPage(1),
         {q1},
         Placement::Append,
         1,
         {},
         pcxhost::onePageNameProblem("f.pcx", 2),
         HostResult::Misnamed},
        {"new.pcx",
         {},
         {q1, q2},
         Placement::Append,
         1,
         {},
         pcxhost::onePageNameProblem("new.pcx", 2),
         HostResult::Misnamed},
        {"f.dcx", Bytes(200, 'x'), {q1}, Placement::Append, 1, {}, NOT_OURS, HostResult::Filter},
        {"f.dcx",
         dcxFileBytes(fullPages()),
         {q1},
         Placement::Append,
         1,
         {},
         pcxhost::pageLimitText(),
         HostResult::TooManyPages},
        {"new.dcx", {}, {q1}, Placement::Insert, 1, {}, "No such file or directory", HostResult::System},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(i) + ": " + c.name + ", " + std::to_string(int(c.placement)) + " at " +
                     std::to_string(c.page));
        const std::string path = scratchPath(std::to_string(i) + "/" + c.name);
        fs::create_directories(fs::path(path).parent_path());
        if (!c.before.empty()) writeFileBytes(path, c.before);
        const std::set<std::string> names = folderOf(path);
        // Collects the page numbers the edit reports through its callback. The list is checked
        // only for an edit that succeeds.
        std::vector<int32_t> kept;
        EditOutcome outcome;
        ASSERT_EQ(pcxhost::editCopyPages(path, c.added, c.placement, c.page, false, &outcome,
                                         [&](const pcxhost::PageLayout& page) { kept.push_back(page.number); }),
                  c.problem.empty())
            << outcome.problem;
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(outcome.kind, c.kind);
        if (!c.problem.empty()) {
            EXPECT_EQ(fileExists(path) ? readFileBytes(path) : Bytes{}, c.before);
            EXPECT_EQ(folderOf(path), names);
            continue;
        }
        // The whole file is compared, so the test covers the directory and the order of the pages
        // as well as their bytes. With two pages put at page 3 of a file of three, the first
        // replaces it and the second goes behind: 1, 2, 202, 201.
        EXPECT_EQ(readFileBytes(path), c.after);
        EXPECT_EQ(outcome.pages, int32_t(listedPages(c.after).size()));
        std::vector<int32_t> all;
        // The expected numbers come from the file as it was, so the callback hears of a replaced
        // page too: replacing page 2 of three still reports 1, 2, 3. A new file has no pages of
        // its own and reports none.
        for (int32_t page = 1; page <= int32_t(listedPages(c.before).size()); ++page) all.push_back(page);
        EXPECT_EQ(kept, all) << "each of the file's own pages, in order";
        EXPECT_EQ(folderOf(path).size(), 1u);
    }
}

// A page listed beyond the end of its file has no bytes: it is refused as a
// copy's source and as a page an edit keeps.
TEST(EditCopyPages, APageOutsideThePageDataHasNoBytesToCopy) {
    const std::string damaged = scratchPath("damaged.dcx");
    Bytes bytes = tinyDcx({1, 2});
    // Entry 1 is page 2. The offset lies far beyond the few bytes of the file, but it is not zero,
    // so the directory does not end there and the page still counts as listed.
    setDcxEntry(&bytes, 1, 0xFFFFFF00u);
    writeFileBytes(damaged, bytes);
    pcxhost::FileLayout layout;
    // Damage to one page does not make the inspection fail: it returns true and notes the damage
    // on the page. A caller that copies pages must therefore look at each one, which is what
    // copyablePageBytes does.
    ASSERT_TRUE(pcxhost::inspectFile(damaged, &layout)) << layout.problem;
    ASSERT_EQ(layout.pages.size(), 2u);
    ASSERT_EQ(layout.pages[1].damage, pcxhost::PageDamage::OutsidePageData);
    ASSERT_NE(layout.pages[1].problem, "");
    pcxhost::PageBytes copied;
    std::string problem;
    // For a sound page the checked and the unchecked way must give the same path and range; only
    // the refusal of a damaged one differs.
    ASSERT_TRUE(pcxhost::copyablePageBytes(damaged, layout.pages[0], &copied, &problem)) << problem;
    const pcxhost::PageBytes first = pcxhost::pageBytesOf(damaged, layout.pages[0]);
    EXPECT_EQ(copied.path, first.path);
    EXPECT_EQ(copied.bytes.begin, first.bytes.begin);
    EXPECT_EQ(copied.bytes.end, first.bytes.end);
    EXPECT_FALSE(pcxhost::copyablePageBytes(damaged, layout.pages[1], &copied, &problem));
    EXPECT_EQ(problem, "page 2 starts beyond the end of the file: the file is cut");

    const std::set<std::string> names = folderOf(damaged);
    EditOutcome outcome;
    // The page being added is sound. The edit is refused because of page 2 of the file itself,
    // which it would have to carry over and which has no bytes. Here the message starts with the
    // path, where copyablePageBytes gives only the page.
    EXPECT_FALSE(pcxhost::editCopyPages(damaged, {first}, Placement::Append, 1, false, &outcome));
    EXPECT_EQ(outcome.result, FLT_ERR_FORMAT);
    EXPECT_EQ(outcome.problem, damaged + " page 2 starts beyond the end of the file: the file is cut");
    EXPECT_EQ(readFileBytes(damaged), bytes);
    EXPECT_EQ(folderOf(damaged), names);
}

// As with writePages, the flag decides the kind and the target's name has no say. A plain file
// takes one page, and an empty list is refused, so neither kind can come out without pages.
TEST(EditCopyPages, PagesCopiesBecomeANewFileOfTheKindAsked) {
    const std::string source = scratchPath("source.dcx");
    writeFileBytes(source, tinyDcx({201, 202}));
    pcxhost::FileLayout layout;
    ASSERT_TRUE(pcxhost::inspectFile(source, &layout)) << layout.problem;
    const pcxhost::PageBytes q1 = pcxhost::pageBytesOf(source, layout.pages[0]);
    const pcxhost::PageBytes q2 = pcxhost::pageBytesOf(source, layout.pages[1]);
    // The same bytes given twice are stored once and listed twice.
    Bytes twice = tinyDcx({202, 201});
    // Gives the file a third entry with the offset of the first. It then lists 202, 201, 202 while
    // holding two pages, which is the result expected of q2, q1, q2.
    setDcxEntry(&twice, 2, dcxEntry(twice, 0));
    struct Case {
        std::vector<pcxhost::PageBytes> pages;
        bool dcx;
        Bytes after;  // empty: refused as problem says
        std::string problem;
    } cases[] = {
        {{q1}, false, tinyPage(201), ""},
        {{q1}, true, tinyDcx({201}), ""},
        {{q2, q1, q2}, true, twice, ""},
        {{q1, q2}, false, {}, "a PCX file holds one page"},
        {{}, true, {}, "there are no pages to write"},
    };
    const std::string out = scratchPath("copies.dcx");
    const Bytes before = tinyDcx({1, 2, 3});  // replaced whole
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        writeFileBytes(out, before);
        const std::set<std::string> names = folderOf(out);
        std::string problem;
        ASSERT_EQ(pcxhost::writePageCopies(targetOf(out), c.pages, c.dcx, &problem), c.problem.empty()) << problem;
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(readFileBytes(out), c.problem.empty() ? c.after : before);
        EXPECT_EQ(folderOf(out), names);
    }
}

// The expected files are built from the remaining pages alone, so a delete that only took the page
// out of the directory and left its bytes behind would fail. The last page of a file cannot be
// deleted, whether the file is a DCX one or a plain page.
TEST(EditDelete, APageGoesAndTheFileIsCompactInTheSameStep) {
    std::vector<Bytes> full = fullPages();
    std::vector<Bytes> fullButSecond = full, fullButLast = full;
    // An index from 0: this takes out page 2, the page the case with the full directory deletes.
    fullButSecond.erase(fullButSecond.begin() + 1);
    fullButLast.pop_back();
    struct Case {
        Bytes before;
        int32_t page;  // -1: the last
        Bytes after;   // empty: refused
        std::string problem;
    } cases[] = {
        {tinyDcx({1, 2, 3}), 2, tinyDcx({1, 3}), ""},
        {tinyDcx({1, 2, 3}), 1, tinyDcx({2, 3}), ""},
        {tinyDcx({1, 2, 3}), -1, tinyDcx({1, 2}), ""},
        {tinyDcx({1, 2}), 2, tinyDcx({1}), ""},  // a DCX file still, of one page
        // The filter refuses a full directory: written afresh from its other pages.
        {dcxFileBytes(full), 2, dcxFileBytes(fullButSecond), ""},
        {dcxFileBytes(full), -1, dcxFileBytes(fullButLast), ""},
        {tinyDcx({1, 2, 3}), 4, {}, PAGE_RANGE},
        {dcxFileBytes(full), 1024, {}, PAGE_RANGE},
        {tinyDcx({1}), 1, {}, pcxhost::resultLine(FLT_ERR_SINGLE_PAGE)},
        {tinyPage(1), 1, {}, pcxhost::resultLine(FLT_ERR_SINGLE_PAGE)},
        {Bytes{'G', 'I', 'F', '8', '9', 'a'}, 1, {}, pcxhost::resultLine(FLT_ERR_FORMAT)},
        {{}, 1, {}, "No such file or directory"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(i) + ": page " + std::to_string(c.page) + " of " +
                     std::to_string(listedPages(c.before).size()));
        const std::string path = scratchPath(std::to_string(i) + "/file.dcx");
        fs::create_directories(fs::path(path).parent_path());
        if (!c.before.empty()) writeFileBytes(path, c.before);
        const std::set<std::string> names = folderOf(path);
        EditOutcome outcome;
        ASSERT_EQ(pcxhost::editDelete(path, c.page, false, &outcome), c.problem.empty()) << outcome.problem;
        EXPECT_EQ(outcome.problem, c.problem);
        // One comparison for both outcomes. A refused delete must leave the old bytes, and a
        // refused delete of a missing file must not create one, since both then read as empty.
        EXPECT_EQ(fileExists(path) ? readFileBytes(path) : Bytes{}, c.problem.empty() ? c.after : c.before);
        EXPECT_EQ(folderOf(path), names);
        if (c.problem.empty()) {
            EXPECT_EQ(outcome.pages, int32_t(listedPages(c.after).size()));
        }
    }
}

TEST(EditCompact, TheBytesNoPageUsesAreDroppedAndACompactFileIsLeftAlone) {
    // Page 2 taken out of the directory but left in place, as another
    // program's delete may leave it; a plain page padded behind its palette.
    Bytes abandoned = tinyDcx({1, 2, 3});
    // Page 3's offset moves into the second place and the third is set to zero, which ends the
    // list. The directory now names pages 1 and 3, while the bytes of page 2 still lie between
    // them.
    setDcxEntry(&abandoned, 1, dcxEntry(abandoned, 2));
    setDcxEntry(&abandoned, 2, 0);
    // The extra bytes leave the page readable but put its palette no longer at the very end of the
    // file. Compaction has to find where the page really ends, not take the length of the file for
    // it.
    Bytes padded = joinBytes({tinyPage(1), Bytes(15, 0x1A)});
    Bytes trailing = joinBytes({tinyDcx({1, 2}), Bytes(64, 0)});
    struct Case {
        const char* what;
        Bytes before, after;
        bool unchanged;
        std::string problem;
        HostResult failure;
        int32_t result;
    } cases[] = {
        {"abandoned bytes", abandoned, tinyDcx({1, 3}), false, "", HostResult::Success, FLT_SUCCESS},
        {"bytes behind the pages", trailing, tinyDcx({1, 2}), false, "", HostResult::Success, FLT_SUCCESS},
        {"a padded plain page", padded, tinyPage(1), false, "", HostResult::Success, FLT_SUCCESS},
        {"a compact DCX file", tinyDcx({1, 2, 3}), tinyDcx({1, 2, 3}), true, "", HostResult::Success, FLT_SUCCESS},
        {"a plain page", tinyPage(1), tinyPage(1), true, "", HostResult::Success, FLT_SUCCESS},
        // Refused as every edit refuses a file that is not ours.
        {"not a page", Bytes(200, 'x'), Bytes(200, 'x'), false, NOT_OURS, HostResult::Filter, FLT_ERR_FORMAT},
        {"no file", {}, {}, false, "No such file or directory", HostResult::System, FLT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratchPath("compacted.dcx");
        // The cases share one path, so what the last one left has to go first, or the case without
        // a file would find one.
        removeFile(path);
        if (!c.before.empty()) writeFileBytes(path, c.before);
        // Zeroed because the call below fails for the case without a file. That case ends before
        // the inode is compared.
        struct stat was {};
        stat(path.c_str(), &was);
        const std::set<std::string> names = folderOf(path);
        EditOutcome outcome;
        ASSERT_EQ(pcxhost::editCompact(path, false, &outcome), c.problem.empty()) << outcome.problem;
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(outcome.kind, c.failure);
        // The result holds a filter code only, so it stays at FLT_SUCCESS when the system is what
        // failed, as for a missing file. The kind, checked just above, tells that failure from a
        // success.
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.unchanged, c.unchanged);
        EXPECT_EQ(fileExists(path) ? readFileBytes(path) : Bytes{}, c.after);
        EXPECT_EQ(folderOf(path), names);
        if (!c.problem.empty()) continue;
        EXPECT_EQ(outcome.compaction.before, c.before.size());
        EXPECT_EQ(outcome.compaction.after, c.after.size());
        EXPECT_EQ(outcome.pages, int32_t(listedPages(c.after).size()));
        struct stat now {};
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        // A rewrite puts a new file in the place of the old one, which gives the name another
        // inode. The same inode therefore shows that the file was left alone, which equal bytes
        // could not show.
        EXPECT_EQ(now.st_ino == was.st_ino, c.unchanged) << "a compact file is not written";
    }
}

// compactInto on its own, into another file: a compact one opens no pending
// file when asked to say so, and is copied whole when not.
TEST(EditCompact, CompactingIntoAnotherFileSaysWhenThereIsNothingToDo) {
    const std::string source = scratchPath("source.dcx"), out = scratchPath("out.dcx");
    writeFileBytes(source, tinyDcx({1, 2}));
    const pcxhost::Target target = targetOf(out);
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        // A new one for each pass, so that an open descriptor from an earlier pass cannot be taken
        // for this one's.
        pcxhost::PendingFile pending;
        pcxhost::Compaction compaction;
        std::string problem;
        bool unchanged = false;  // set only when asked
        // The last argument changes what happens to a compact source. With a pointer the call
        // reports it there and opens nothing; with null there is no way to report it, so the
        // caller gets a whole copy to commit.
        ASSERT_TRUE(pcxhost::compactInto(source, target, &pending, &compaction, &problem, asked ? &unchanged : nullptr))
            << problem;
        EXPECT_EQ(unchanged, asked);
        // A descriptor below zero means that no pending file was opened. When there is one, its
        // bytes reach the target's name only through the commit below.
        EXPECT_EQ(pending.fd() >= 0, !asked);
        EXPECT_EQ(compaction.before, tinyDcx({1, 2}).size());
        EXPECT_EQ(compaction.after, compaction.before);
        if (!asked) {
            ASSERT_TRUE(pending.commit(target, &problem)) << problem;
            EXPECT_EQ(readFileBytes(out), tinyDcx({1, 2}));
        }
    }
}

}  // namespace

namespace {

// An 8-bit page of 6 x 3, each pixel its own index, with a palette of its own.
Bytes smallPage() {
    PcxFields fields;
    // The maxima are inclusive: 0 to 5 is six columns and 0 to 2 is three rows. Six bytes a row is
    // already even, so the rows need no pad.
    fields.xMax = 5;
    fields.yMax = 2;
    fields.planeBytesPerLine = 6;
    Bytes rows, triples;
    // Values run from 0 to 7 * 17 = 119, all different and below 0xC0, so each is coded as a
    // single literal and no run can reach across the end of a row.
    for (int i = 0; i < 18; ++i) rows.push_back(uint8_t(7 * i));
    // The bytes wrap at 256, yet the 256 colours stay distinct: colour k starts with 15 * k + 1,
    // and as 15 is odd these do not repeat within 256. A pixel that came out with a wrong index
    // would show a wrong colour.
    for (int i = 0; i < 768; ++i) triples.push_back(uint8_t(5 * i + 1));
    return joinBytes({pcxHeaderBytes(fields), rleCode(rows), trailingPaletteBytes(triples)});
}

// A DCX file whose first `listings` entries all list its one page.
Bytes listedOften(const Bytes& page, size_t listings) {
    Bytes file = dcxFileBytes({page});
    // Starts at 1 because entry 0 already lists the page. Only the directory changes, so the file
    // stays the size of one page however many listings it has.
    for (size_t i = 1; i < listings; ++i) setDcxEntry(&file, i, dcxEntry(file, 0));
    return file;
}

// The file lists `count` pages, and each loads as the plain page file `page`
// does, in every pixel's colour.
void expectEachPageIs(const std::string& path, const std::string& page, int32_t count) {
    int32_t listed = 0;
    ASSERT_EQ(pcxhost::countPages(path, &listed), FLT_SUCCESS) << path;
    ASSERT_EQ(listed, count) << path;
    // The plain file is loaded once and serves as the answer for each of the listings. The checks
    // in the loop are ASSERTs, so that one bad page does not give a thousand failures.
    const LoadedPage want = loadedPage(page);
    ASSERT_EQ(want.loadResult, FLT_SUCCESS);
    for (int32_t n = 1; n <= count; ++n) {
        const LoadedPage got = loadedPage(path, n);
        ASSERT_EQ(got.loadResult, FLT_SUCCESS) << "page " << n;
        ASSERT_TRUE(sameColours(*got.bitmap, *want.bitmap)) << "page " << n;
    }
}

// A PCX file as Pillow reads it, at 24 bits; null when it cannot.
pcxhost::Bitmap pillowImage(const std::string& path) {
    // Pillow gives a list of frames, and a plain PCX file has its image in the first. The image is
    // moved out, as the list is dropped on return.
    std::vector<TiffFrame> frames = pillowFrames(path);
    return frames.empty() ? pcxhost::Bitmap() : std::move(frames[0].image);
}

// A small file whose directory lists one page 1023 times: every rewrite
// stores that page once, so that what it writes is bounded by the file's own
// bytes and what it adds, and the inspection behind it loads the page once.
TEST(EditRewrites, APageListedManyTimesIsStoredOnceAndLoadedOnce) {
    const Bytes page = smallPage(), added = tinyPage(9);
    const std::string pagePath = scratchPath("page.pcx"), addedPath = scratchPath("added.pcx");
    writeFileBytes(pagePath, page);
    writeFileBytes(addedPath, added);
    const Bytes full = listedOften(page, DCX_MAX_PAGES), fullButOne = listedOften(page, DCX_MAX_PAGES - 1);
    const std::string path = scratchPath("often.dcx");

    writeFileBytes(path, full);
    size_t loads = 0;
    pcxhost::FileLayout layout;
    // The second argument lets the caller run the inspection's page loads: it is told how many
    // there are and calls work once for each index. This one adds up the counts and runs them in
    // order on the same thread, which leaves the result as it would be.
    ASSERT_TRUE(pcxhost::inspectFile(path, &layout, [&](size_t count, const std::function<void(size_t)>& work) {
        loads += count;
        for (size_t i = 0; i < count; ++i) work(i);
    })) << layout.problem;
    EXPECT_EQ(loads, 1u) << "the one page is loaded once";
    ASSERT_EQ(layout.pages.size(), size_t{DCX_MAX_PAGES});
    // What the one load found must be given to each of the 1023 listings, not only to the first.
    for (const pcxhost::PageLayout& listed : layout.pages) {
        ASSERT_EQ(listed.result, FLT_SUCCESS) << listed.number;
        ASSERT_EQ(listed.range.begin, layout.pages[0].range.begin) << listed.number;
        ASSERT_EQ(listed.usedEnd, layout.pages[0].usedEnd) << listed.number;
    }

    struct Case {
        const char* what;
        Bytes before;
        std::function<bool(EditOutcome*)> edit;
        int32_t pages;  // after
        bool adds;      // the added page is the last
    } cases[] = {
        {"delete from a full directory", full,
         [&](EditOutcome* outcome) { return pcxhost::editDelete(path, 1, false, outcome); }, DCX_MAX_PAGES - 1, false},
        {"delete", fullButOne, [&](EditOutcome* outcome) { return pcxhost::editDelete(path, -1, false, outcome); },
         DCX_MAX_PAGES - 2, false},
        {"compact", full, [&](EditOutcome* outcome) { return pcxhost::editCompact(path, false, outcome); },
         DCX_MAX_PAGES, false},
        {"append a page's copy", fullButOne,
         [&](EditOutcome* outcome) {
             // The range covers the whole plain file, which is itself one page, so the copy needs
             // no inspection of its source.
             const pcxhost::PageBytes copy{addedPath, pcxhost::ByteRange{0, uint32_t(added.size())}};
             return pcxhost::editCopyPages(path, {copy}, Placement::Append, 0, false, outcome);
         },
         DCX_MAX_PAGES, true},
        {"every page copied to a new file", full,
         [&](EditOutcome* outcome) {
             std::vector<pcxhost::PageBytes> copies;
             // The ranges were read from the file at path, but that file is also the target here.
             // They are applied to a second file with the same bytes, so that source and target
             // stay apart.
             for (const pcxhost::PageLayout& listed : layout.pages)
                 copies.push_back(pcxhost::pageBytesOf(pagePath + ".source", listed));
             return pcxhost::writePageCopies(targetOf(path), copies, true, &outcome->problem);
         },
         DCX_MAX_PAGES, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own bytes, and the source of the copies is written afresh as
        // well, so the order of the cases does not matter.
        writeFileBytes(path, c.before);
        writeFileBytes(pagePath + ".source", full);
        EditOutcome outcome;
        ASSERT_TRUE(c.edit(&outcome)) << outcome.problem;
        // The bound that matters: storing the page once for each listing would make the file about
        // a thousand times as large, while storing it once keeps it within its old size plus the
        // page added.
        EXPECT_LE(readFileBytes(path).size(), c.before.size() + (c.adds ? added.size() : 0));
        if (!c.adds) {
            expectEachPageIs(path, pagePath, c.pages);
            continue;
        }
        int32_t count = 0;
        ASSERT_EQ(pcxhost::countPages(path, &count), FLT_SUCCESS);
        ASSERT_EQ(count, c.pages);
        EXPECT_TRUE(loadedPage(path, c.pages).sameRows(loadedPage(addedPath)));
        EXPECT_TRUE(loadedPage(path, 1).sameRows(loadedPage(pagePath)));
    }

    // The delete's file: every entry lists the one copy of the page, whose
    // bytes Pillow reads as the page (its DCX reader is no oracle for pages
    // listed twice, so the copy is read as a file of its own).
    writeFileBytes(path, full);
    EditOutcome outcome;
    ASSERT_TRUE(pcxhost::editDelete(path, 1, false, &outcome)) << outcome.problem;
    const Bytes written = readFileBytes(path);
    // One directory and one page, nothing more. The size has to be checked first, because the
    // entries are read from these bytes next and the page is cut out of them after that.
    ASSERT_EQ(written.size(), DCX_DIRECTORY_SIZE + page.size());
    // The 1022 entries left all point just behind the directory, where the one copy begins.
    for (size_t i = 0; i < DCX_MAX_PAGES - 1; ++i) ASSERT_EQ(dcxEntry(written, i), DCX_DIRECTORY_SIZE) << i;
    const std::string stored = scratchPath("stored.pcx");
    writeFileBytes(stored, Bytes(written.begin() + DCX_DIRECTORY_SIZE, written.end()));
    // Comes after the checks that need no Pillow, so they have run and count even where the test
    // is then reported as skipped.
    if (!havePillow()) GTEST_SKIP() << "Pillow is not installed for /usr/bin/python3: no independent reading";
    const pcxhost::Bitmap want = pillowImage(pagePath), got = pillowImage(stored);
    ASSERT_TRUE(want && got);
    EXPECT_TRUE(sameColours(*got, *want));
}

}  // namespace

namespace {

// Pages listed outside the page data: every rewrite refuses them as
// compaction does, naming the first, and leaves the file as it was; delete
// and compact asked to keep what a damaged file has drop them, name each,
// and keep every other page.
TEST(EditRewrites, PagesOutsideThePageDataAreRefusedByEveryRewriteOrDroppedAndNamed) {
    Bytes inside = tinyDcx({1, 2, 3});
    // Offset 6 lies within the directory, so the entry points at other entries and not at a page.
    setDcxEntry(&inside, 1, 6);
    Bytes beyond = tinyDcx({1, 2, 3});
    setDcxEntry(&beyond, 1, 0xFFFFFF00u);
    // A full directory's every entry inside the directory itself, but for the
    // first: the page the file holds.
    Bytes allInside = tinyDcx({1});
    // The offsets run from 12 for i = 1 to 8 + 4 * 1022 = 4096 for the last, all different and all
    // below the 4100 bytes of the directory. Entry 0 keeps the one real page.
    for (size_t i = 1; i < DCX_MAX_PAGES; ++i) setDcxEntry(&allInside, i, uint32_t(8 + 4 * i));
    Bytes fullBeyond = dcxFileBytes(fullPages());
    // The nearest offset that is outside: the size of the file is one past its last byte. Entry 4
    // is page 5, which is also the page taken out of the expected result below.
    setDcxEntry(&fullBeyond, 4, uint32_t(fullBeyond.size()));
    // Ten pages cut inside the fourth: pages 5 to 10 start beyond the end.
    Bytes cut = tinyDcx({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Leaves the first 100 bytes of page 4, less than a PCX header of 128. That page still starts
    // inside the file, so it counts as held and its bytes are kept as they stand, while pages 5 to
    // 10 have nothing left.
    cut.resize(dcxEntry(cut, 3) + 100);
    std::vector<std::string> cutLost;
    for (int page = 5; page <= 10; ++page) cutLost.push_back(pcxhost::cutPageText(page));
    const std::vector<Bytes> cutKept = {tinyPage(1), tinyPage(2), tinyPage(3),
                                        Bytes(cut.begin() + dcxEntry(cut, 3), cut.end())};
    std::vector<Bytes> fullKept = fullPages();
    fullKept.erase(fullKept.begin() + 4);
    struct Case {
        const char* what;
        Bytes before;
        std::string refusal;            // of every rewrite, unasked
        std::vector<std::string> lost;  // named by delete and compact when asked to keep what there is
        std::vector<Bytes> kept;        // by compact, in order; a cut page's bytes as they stand
    } cases[] = {
        {"a page inside the directory",
         inside,
         "page 2: it starts inside the directory",
         {"page 2: it starts inside the directory"},
         {tinyPage(1), tinyPage(3)}},
        {"a page past the end", beyond, pcxhost::cutPageText(2), {pcxhost::cutPageText(2)}, {tinyPage(1), tinyPage(3)}},
        {"1022 pages inside the directory", allInside, "page 2: it starts inside the directory", {}, {}},
        {"a full directory, a page past the end",
         fullBeyond,
         pcxhost::cutPageText(5),
         {pcxhost::cutPageText(5)},
         fullKept},
        {"a cut file", cut, pcxhost::cutPageText(5), cutLost, cutKept},
    };
    const std::string path = scratchPath("outside.dcx"), copyPath = scratchPath("copy.pcx");
    writeFileBytes(copyPath, tinyPage(77));
    const pcxhost::PageBytes copy{copyPath, pcxhost::ByteRange{0, uint32_t(tinyPage(77).size())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument asks to keep what a damaged file still has. Only delete and compact
        // pass it on; the copy is given no such choice and is tried only for its refusal.
        const std::function<bool(EditOutcome*, bool)> rewrites[] = {
            [&](EditOutcome* outcome, bool damaged) { return pcxhost::editDelete(path, 1, false, outcome, damaged); },
            [&](EditOutcome* outcome, bool damaged) { return pcxhost::editCompact(path, false, outcome, damaged); },
            [&](EditOutcome* outcome, bool) {
                return pcxhost::editCopyPages(path, {copy}, Placement::Insert, 1, false, outcome);
            },
        };
        for (const auto& rewrite : rewrites) {
            writeFileBytes(path, c.before);
            const std::set<std::string> names = folderOf(path);
            EditOutcome outcome;
            EXPECT_FALSE(rewrite(&outcome, false));
            // Looks for the reason within the message and does not compare the whole, since an
            // edit may put the file's path in front of it.
            EXPECT_NE(outcome.problem.find(c.refusal), std::string::npos) << outcome.problem;
            EXPECT_EQ(outcome.result, FLT_ERR_FORMAT) << "a damaged file";
            EXPECT_EQ(readFileBytes(path), c.before);
            EXPECT_EQ(folderOf(path), names);
        }
        // An empty list of lost pages marks the case where nothing could be kept: deleting the one
        // real page and dropping the 1022 others would leave an empty file, so the delete is
        // refused even when asked to go on.
        if (c.lost.empty()) {
            // The one page the file holds deleted, none is left.
            writeFileBytes(path, c.before);
            EditOutcome outcome;
            EXPECT_FALSE(pcxhost::editDelete(path, 1, false, &outcome, true));
            EXPECT_EQ(outcome.problem, "no page would be left: " + c.refusal);
            EXPECT_EQ(readFileBytes(path), c.before);
            continue;
        }
        // Kept: each page the file holds, and no more bytes than the file had.
        const std::vector<Bytes>& pages = c.kept;
        writeFileBytes(path, c.before);
        EditOutcome compacted;
        ASSERT_TRUE(pcxhost::editCompact(path, false, &compacted, true)) << compacted.problem;
        EXPECT_EQ(compacted.compaction.lost, c.lost);
        // The pages kept must stand in a compact file of their own, in the old order, with no gap
        // or empty entry where a lost page was listed.
        EXPECT_EQ(readFileBytes(path), dcxFileBytes(pages));
        EXPECT_LE(readFileBytes(path).size(), c.before.size());

        writeFileBytes(path, c.before);
        EditOutcome deleted;
        ASSERT_TRUE(pcxhost::editDelete(path, 1, false, &deleted, true)) << deleted.problem;
        EXPECT_EQ(deleted.compaction.lost, c.lost);
        // Page 1 is the one deleted, so the expected file is the compacted one without its first
        // page. In the cut file that leaves pages 2 and 3 and the 100 bytes of page 4, and the six
        // lost pages are still named.
        EXPECT_EQ(readFileBytes(path), dcxFileBytes(std::vector<Bytes>(pages.begin() + 1, pages.end())));
        EXPECT_EQ(deleted.pages, int32_t(pages.size() - 1));
    }
}

}  // namespace
