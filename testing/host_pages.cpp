/*
 * A failed load is recorded without ending the test, and the bitmap is returned even then.
 */
#include "host_pages.h"

#include <gtest/gtest.h>

#include "host/operations/filter_host.h"

pcxhost::Bitmap hostPage(const std::string& path, int32_t page) {
    pcxhost::Bitmap bitmap;
    FileInfo info{};
    EXPECT_EQ(pcxhost::loadPage(path, page, &bitmap, &info), FLT_SUCCESS) << path << " page " << page;
    return bitmap;
}
