// Depth conversion of host bitmaps for saving: exact wherever the colours fit
// the depth, otherwise quantised (4 and 8 bits) or dithered (1 bit).
#pragma once

#include <string>

#include "../base/bitmap.h"

namespace pcxhost {

// How colours that do not fit are reduced, as --dither names it. To 1 bit: error diffusion
// (Floyd-Steinberg) or a threshold at mid-grey. To 4 and 8 bits: a median-cut
// palette, with error diffusion or with each pixel mapped to its nearest
// palette colour.
enum class Dither : uint32_t {
    ErrorDiffusion = 0,
    Threshold = 1,
};

// "error-diffusion" or "threshold"; false for any other name.
bool parseDither(const std::string& name, Dither* dither);

// The bitmap at 1, 4, 8 or 24 bits per pixel with the same size and
// resolution. To 24 bits every pixel keeps its colour. To 1, 4 or 8 bits:
// a source of 2^depth palette entries or fewer keeps its palette and indices;
// any other source whose pixels use at most 2^depth colours (palette entries
// of an indexed source, colours of a 24-bit one) gets exactly those colours,
// in ascending order; everything else is reduced as `dither` says.
// Null when memory runs out.
Bitmap convertDepth(const KernelBitmap& source, int32_t bitsPerPixel, Dither dither);

// The depth a source is saved at when none is asked for: its own, with
// 2-bit images saved at 4, and 1-bit images whose colours the header of a
// 1-bit page cannot carry (two used colours closer than the two-colour rule
// tells apart, a channel of exactly 1, one colour used that the rule would
// read as black or white) at 4, where the header holds them as they are.
int32_t defaultSaveDepth(const KernelBitmap& source);

}  // namespace pcxhost
