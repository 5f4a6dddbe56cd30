// The tests' comparisons of two pages' pixels, as GoogleTest assertions
// (EXPECT_TRUE(sameColours(a, b)) << what). A failure names the first pixel
// that differs, its x and y and its value in a and in b, so that it shows
// where a page went wrong. The values are the pixel's palette index and
// colour on a page of 1 to 8 bits, its red, green and blue on a 24-bit one.
// The fuzz targets, which report what they find as text, link none of this.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <set>

#include "kernel/kernel_bitmap.h"
#include "testing/load_host.h"

// The same width, height, depth and line length, and the same bytes in every
// row, the padding after the last pixel included.
::testing::AssertionResult sameBytes(const KernelBitmap& a, const KernelBitmap& b);
// Two loads that went alike: the same results of fltInfo and fltLoad, a
// bitmap for both or for neither, and the same bytes where there is one.
::testing::AssertionResult sameBytes(const LoadedPage& a, const LoadedPage& b);

// The same width and height and the same colour at every pixel: through each
// page's palette, or the 24-bit pixel itself. With rows, only the first rows
// rows are compared.
::testing::AssertionResult sameColours(const KernelBitmap& a, const KernelBitmap& b, int32_t rows = -1);

// The same width and height and the same partition of the pixels: two pixels
// share a value in a if and only if they share one in b, so that a's values
// map one for one onto b's. A value is a pixel's palette index on a page of 1
// to 8 bits, its colour on a 24-bit page: for readers and writers that number
// a palette their own way, or give a page other colours by design.
::testing::AssertionResult samePartition(const KernelBitmap& a, const KernelBitmap& b);

// The mean difference of a channel between the colours of two pages of the
// same size (0 to 255): for lossy codings.
double meanError(const KernelBitmap& a, const KernelBitmap& b);

// The largest difference of a channel between the colours of two pages (0 to
// 255), -1 when their sizes differ: for a rounding allowed per pixel.
int largestDifference(const KernelBitmap& a, const KernelBitmap& b);

// The colours a page shows, each as 0xRRGGBB: for counts of colours after a
// reduction.
std::set<uint32_t> coloursOf(const KernelBitmap& bitmap);
