// The PCX page codec.
//
// A page is a 128-byte header, the run-length coded rows from page start + 128
// (each row is `planes` plane lines of planeBytesPerLine bytes, top row first)
// and, on 256-colour pages, a trailing palette block: the marker byte 12 and
// 256 red, green, blue triples, the last 769 bytes of the page.
#pragma once

#include "../interface/kernel.h"

// Multi-byte fields little-endian; both targets are little-endian, and every
// field stands at its natural alignment, so the struct is the file's bytes.
struct PcxHeader {
    uint8_t manufacturer;  // 10
    uint8_t version;       // 0 to 5
    uint8_t encoding;      // 1: run-length coded (never read: every page is decoded so)
    uint8_t bitsPerPlane;
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;  // inclusive
    int16_t yMax;  // inclusive
    int16_t hDpi;
    int16_t vDpi;
    uint8_t colorMap[48];  // 16 triples red, green, blue
    uint8_t reserved;
    uint8_t planes;
    int16_t planeBytesPerLine;
    uint16_t paletteInfo;
    uint8_t filler[58];
};
static_assert(sizeof(PcxHeader) == 128, "PcxHeader is 128 bytes");

enum : uint32_t {
    PCX_HEADER_SIZE = 128,
    PCX_MANUFACTURER = 10,
    PCX_VERSION = 5,
    PCX_PALETTE_MARKER = 12,
    PCX_TRAILING_PALETTE_SIZE = 769,
};

// State of the run-length decoder, shared by every plane line of one load.
struct RleDecoderState {
    uint8_t pendingByte;   // value of the run still to be emitted
    int32_t repeatCount;   // copies of pendingByte still to be emitted
    uint8_t* readBuffer;   // readBufferSize bytes
    uint32_t fillLevel;    // valid bytes in readBuffer; also the next refill's count
    uint32_t position;     // next byte to fetch
    uint32_t paths;        // vector paths of the processor (PATH_ bits), asked once per load
};

// Decodes up to length bytes into line (zero-filled first); returns the count placed.
int32_t pcxDecodeLine(RleDecoderState* state, KernelFile file, uint8_t* line, int32_t length);
// Codes length bytes (rounded up to even) of source into output; returns the coded count.
int32_t pcxEncodeLine(const uint8_t* source, int32_t length, uint8_t* output);

// Bodies of fltInfo, fltLoad and fltSave.
int32_t pcxPageInfo(const InfoRequest* request);
int32_t pcxLoadPage(const LoadRequest* request);
int32_t pcxSavePage(SaveRequest* request);
