// The page lookup on plain PCX files and on DCX directories of every shape
// (the file may be shorter than the directory area).
#include <gtest/gtest.h>

#include "dcx/dcx.h"
#include "testing/load_host.h"

namespace {

struct Located {
    int32_t result;
    int32_t page;
    uint32_t start;
    uint32_t end;
};

Located locate(const Bytes& bytes, int32_t page) {
    std::string path = scratchPath("lookup.dcx");
    writeFileBytes(path, bytes);
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    // page goes in as the request and comes back as the page located. start and end begin as
    // 0xDEAD and 0xBEEF, values that no table row expects, so a lookup that left them alone cannot
    // pass by chance.
    Located got{0, page, 0xDEAD, 0xBEEF};
    got.result = dcxLocatePage(file, &got.page, &got.start, &got.end);
    kernelClose(file);
    return got;
}

struct LookupCase {
    const char* name;
    Bytes file;
    int32_t request;
    int32_t page;
    uint32_t start;
    uint32_t end;
};

// Starts of 5000, 5010, 5020 and so on, DCX_MAX_PAGES of them. The extra 5005 lies between pages 1
// and 2, so taking it for a start would make page 1 end at 5005 instead of 5010.
std::vector<uint32_t> fullList() {
    std::vector<uint32_t> entries;
    for (uint32_t k = 0; k < DCX_MAX_PAGES; ++k) entries.push_back(5000 + 10 * k);
    // the terminator slot of a full list is never a page nor an end
    entries.push_back(5005);
    return entries;
}

TEST(PageLookup, RangesOfPages) {
    const Bytes plain = joinBytes({pcxHeaderBytes(PcxFields{}), Bytes(72, 1)});
    // pages listed out of file order: Y = 6000, X = 5000, Z = 7000
    const Bytes shuffled = dcxDirectoryBytes({6000, 5000, 7000}, 8000);
    const Bytes full = dcxDirectoryBytes(fullList(), 5000 + 10 * DCX_MAX_PAGES + 50);
    // A page ends at the nearest listed start above its own, or at the end of the file if there is
    // none: shuffled page 1 runs from 6000 to 7000 though 5000 is listed next. An entry beyond the
    // file is still returned as a page, leaving start 99999 above end 5000. In the last row 12
    // bytes hold the identifier and two entries, so 500 is cut off and page 2 is the last.
    const LookupCase cases[] = {
        {"plain file, page 1", plain, 1, 1, 0, 200},
        {"plain file, page 5", plain, 5, 1, 0, 200},
        {"plain file, page count", plain, 65535, 1, 0, 200},
        {"plain file, page -7", plain, -7, 1, 0, 200},
        {"out of order, page 1", shuffled, 1, 1, 6000, 7000},
        {"out of order, page 2", shuffled, 2, 2, 5000, 6000},
        {"out of order, page 3", shuffled, 3, 3, 7000, 8000},
        {"out of order, page 9 is the last", shuffled, 9, 3, 7000, 8000},
        {"out of order, page count", shuffled, 65535, 3, 7000, 8000},
        {"out of order, page 0 is page 1", shuffled, 0, 1, 6000, 7000},
        {"empty list", dcxDirectoryBytes({}, 4100), 1, 0, 0, 4100},
        {"empty list, page count", dcxDirectoryBytes({}, 4100), 65535, 0, 0, 4100},
        {"1023 entries, page count", full, 65535, 1023, 5000 + 10 * 1022, 5000 + 10 * 1023 + 50},
        {"1023 entries, page 1 ends at page 2", full, 1, 1, 5000, 5010},
        {"entry past the end ends nothing", dcxDirectoryBytes({4100, 99999}, 5000), 1, 1, 4100, 5000},
        {"entry past the end as a page", dcxDirectoryBytes({4100, 99999}, 5000), 2, 2, 99999, 5000},
        {"short area: the list ends with the file", dcxDirectoryBytes({12, 300, 500}, 12), 65535, 2, 300, 12},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCheck kernel;
        Located got = locate(c.file, c.request);
        EXPECT_EQ(got.result, FLT_SUCCESS);
        EXPECT_EQ(got.page, c.page);
        EXPECT_EQ(got.start, c.start);
        EXPECT_EQ(got.end, c.end);
        kernel.expectClean();
    }
}

TEST(PageLookup, AllocationFailureIsNoMemory) {
    KernelCheck kernel;
    kernelTestFailCall(KERNEL_SERVICE_ALLOCATE, 1, KERNEL_FAULT_FAIL);
    Located got = locate(dcxDirectoryBytes({4100}, 4200), 1);
    EXPECT_EQ(got.result, FLT_ERR_NO_MEMORY);
    // No read was attempted, so the allocation has to come before the directory is read.
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_READ], 0u);
    kernel.expectClean();
}

}  // namespace
