// The codec's choices of vector paths that this processor offers, for tests
// that run a step on each: the plain paths, then each wider set of paths as
// the operations would hand it down.
#pragma once

#include <stdint.h>

#include <vector>

#include "pcx/cpu.h"

// None, SSSE3's alone, with AVX2, with AVX-512: those the processor offers
// (only the first in a build that forces the plain paths).
inline std::vector<uint32_t> pathChoices() {
    const uint32_t offered = processorPaths();
    std::vector<uint32_t> choices{0};
    for (uint32_t widest : {uint32_t{PATH_SSSE3}, PATH_SSSE3 | PATH_AVX2, PATH_SSSE3 | PATH_AVX2 | PATH_AVX512}) {
        if ((offered & widest) == widest) choices.push_back(widest);
    }
    return choices;
}
