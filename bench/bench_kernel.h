// What the benchmark host asks of the kernel it runs on beyond the filter's
// services: its image records, and the count of its write calls (a save's
// write floor repeats them). pcxbench runs on the reference kernel
// (reference_kernel.cpp); pcxplainbench on a kernel as plain as a host's
// (plain_kernel.cpp).
#pragma once

#include "kernel/kernel_bitmap.h"

// The host's image record is the reference kernel's layout, the descriptor
// first, so that set-palette and release-bitmap find the pixels and the
// palette behind a BitmapHandle* on either kernel.
extern "C" {
// A bitmap with bytesPerLine = the row padded to 4 bytes; null without memory.
KernelBitmap* benchCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
void benchDestroyBitmap(KernelBitmap* bitmap);
// Starts the count of write calls again.
void benchResetWrites();
uint32_t benchWrites();
}
