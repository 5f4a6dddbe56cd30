// The PCX page codec: the run-length decoder and encoder over the page format.
#pragma once

#include "../interface/kernel.h"
#include "pcx_format.h"

// State of the run-length decoder, shared by every plane line of one load.
struct RleDecoderState {
    uint8_t pendingByte;  // value of the run still to be emitted
    int32_t repeatCount;  // copies of pendingByte still to be emitted
    uint8_t* readBuffer;  // readBufferSize bytes
    uint32_t fillLevel;   // valid bytes in readBuffer; also the next refill's count
    uint32_t position;    // next byte to fetch
    uint32_t paths;       // the vector paths it may take (PATH_ bits), asked once per load
};

// Sets up state for a load with its read buffer of readBufferSize bytes: no
// run pending, and the first fetch refills the buffer, asking for
// readBufferSize bytes. paths: the vector paths the decoder may take.
inline void pcxStartDecoder(RleDecoderState* state, uint8_t* readBuffer, uint32_t readBufferSize, uint32_t paths) {
    *state = RleDecoderState{};
    state->readBuffer = readBuffer;
    state->fillLevel = readBufferSize;
    state->position = readBufferSize + 1;
    state->paths = paths;
}

// Decodes up to length bytes into line (zero-filled first); returns the count placed.
int32_t pcxDecodeLine(RleDecoderState* state, KernelFile file, uint8_t* line, int32_t length);
// Codes length bytes (rounded up to even) of source into output; returns the
// coded count. paths: the vector paths it may take (PATH_ bits).
int32_t pcxEncodeLine(const uint8_t* source, int32_t length, uint8_t* output, uint32_t paths);
