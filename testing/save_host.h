// Saving pages the way a host does: SaveBeginFn hands over a KernelBitmap as
// the working bitmap (the test prepares it at the depth asked for), rows are
// copied from its pixels, and every callback is recorded with the kernel's
// counters at that moment, so order and clean-up can be checked. Callbacks
// carry no host pointer, so there is one host per thread, reset by each
// recordedSave.
#pragma once

#include <string>
#include <vector>

#include "load_host.h"

enum SaveCallKind { CALL_FILE_INFO, CALL_BEGIN, CALL_GET_ROW, CALL_END };

struct SaveCall {
    SaveCallKind kind;
    uint32_t flags;     // begin: the copy as handed in; get-row: the argument; end: the copy
    int32_t rowIndex;   // get-row only
    int32_t filesOpen;  // kernel counters when the callback ran
    int32_t blocksLive;
    bool sameAddresses;  // end: the addresses begin was given
};

struct SaveHost {
    // What the callbacks do.
    int32_t beginResult = 1;
    uint32_t beginAddsFlags = 0;  // ORed into the flags copy by SaveBeginFn
    int32_t failingRowCall = -1;  // get-row call (from 0) that fails
    int32_t failingRowResult = 0;
    bool scriptedInfo = false;  // otherwise fltInfo describes the file, when it exists
    int32_t infoResult = 1;
    uint32_t infoFormat = FORMAT_PCX;
    int32_t infoPages = 1;
    bool workingResized = false;  // the working bitmap's width and bytesPerLine are
    int32_t workingWidth = 0;     // these instead of the source's
    int32_t workingBytesPerLine = 0;

    // What happened.
    std::vector<SaveCall> calls;
    int32_t rowCalls = 0;  // get-row calls so far, counted as they come (a page may have 32768 rows)
    FileInfo infoSeen{};   // the record FileInfoFn was handed, as it came

    // Set up by recordedSave.
    KernelBitmap* source = nullptr;
    BitmapHandle working{};
    SavePalette palette{};
    std::vector<uint8_t> rowBuffer;
    std::string path;
    void* beginAddresses[4] = {};

    size_t count(SaveCallKind kind) const;
    std::vector<int32_t> rowsFetched() const;
};

SaveHost& saveHost();
// Forgets the last save's knobs and records.
void resetSaveHost();

struct SaveOutcome {
    int32_t result;
    uint32_t requestFlags;  // SaveRequest.flags afterwards
    PageOptions options;    // as fltSave left it
};

// fltSave of bitmap (already at bitsPerPixel; its palette is the SavePalette)
// into path, through the host above.
SaveOutcome recordedSave(const std::string& path, KernelBitmap* bitmap, int32_t bitsPerPixel, int32_t pageNumber = 1,
                         uint32_t pageFlags = 0, uint32_t saveFlags = 0);

// A source bitmap of busy pixels (seed varies them) with a palette: black and
// white for 1 bit (white first if asked), 256 distinct colours otherwise. Held
// as a LoadedPage so that its colours are read as a loaded page's are.
LoadedPage patternSource(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed, bool whiteFirst = false);
