// The outer surface: null requests, the entry routine and the result texts.
#include <gtest/gtest.h>

#include "host/base/filter_library.h"
#include "testing/test_files.h"

// Checks the filter's outer contract through direct calls: a null request gives -13 with no kernel
// call made, the entry routine returns 1, and each listed result code keeps its number, name and
// own text.
TEST(Exports, NullRequestIsRefusedAndTouchesNothing) {
    KernelCheck kernel;
    EXPECT_EQ(filter().fltInfo(nullptr), -13);
    EXPECT_EQ(filter().fltLoad(nullptr), -13);
    EXPECT_EQ(filter().fltSave(nullptr), -13);
    EXPECT_EQ(filter().fltDeletePage(nullptr), -13);
    // The return codes alone would not show a file opened or a block allocated before the refusal,
    // so the total is read after all four calls.
    EXPECT_EQ(kernel.counters().allCalls, 0u) << "a null request reached the kernel";
}

TEST(Exports, DllMainReturnsOneForEveryReason) {
    // process detach, process attach, thread attach, thread detach
    for (uint32_t reason : {0u, 1u, 2u, 3u}) {
        // Windows fails the library's load if process attach (1) returns 0.
        EXPECT_EQ(filter().DllMain(nullptr, reason, nullptr), 1) << "reason " << reason;
    }
}

TEST(ResultCodes, ValuesAndTextsComeFromOneTable) {
    struct Case {
        int32_t code;
        int32_t value;
        const char* name;
    };
    const Case cases[] = {
        {FLT_SUCCESS, 1, "FLT_SUCCESS"},
        {FLT_ERR_NO_MEMORY, -1, "FLT_ERR_NO_MEMORY"},
        {FLT_ERR_SEEK, -4, "FLT_ERR_SEEK"},
        {FLT_ERR_WRITE, -5, "FLT_ERR_WRITE"},
        {FLT_ERR_READ, -7, "FLT_ERR_READ"},
        {FLT_ERR_NO_FILE_NAME, -8, "FLT_ERR_NO_FILE_NAME"},
        {FLT_ERR_FORMAT, -9, "FLT_ERR_FORMAT"},
        {FLT_ERR_OPEN, -10, "FLT_ERR_OPEN"},
        {FLT_ERR_PARAMETER, -13, "FLT_ERR_PARAMETER"},
        {FLT_ERR_CREATE, -14, "FLT_ERR_CREATE"},
        {FLT_ERR_BITS_PER_PIXEL, -27, "FLT_ERR_BITS_PER_PIXEL"},
        {FLT_ERR_PAGE_RANGE, -310, "FLT_ERR_PAGE_RANGE"},
        {FLT_ERR_SINGLE_PAGE, -311, "FLT_ERR_SINGLE_PAGE"},
    };
    for (const Case& c : cases) {
        // Pins the number itself, since the two lookups below would still agree after a
        // renumbering.
        EXPECT_EQ(c.code, c.value) << c.name;
        EXPECT_STREQ(fltResultName(c.code), c.name);
        // 0 is not in the list, and the characters are compared, not the pointers.
        EXPECT_STRNE(fltResultText(c.code), fltResultText(0)) << c.name << " has no text of its own";
    }
    EXPECT_STREQ(fltResultName(2), "callback result");
}
