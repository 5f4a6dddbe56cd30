// Which vector paths a call of the filter takes: the one place that asks.
//
// SSE2 is on every processor that either target runs on (x86-64 has it
// always, and the DLL is built for it), so its paths are chosen when the
// filter is built. The paths beyond it are asked of the processor once per
// operation and handed down to the codec: the filter keeps no state between
// calls, not even a cached answer. A build with PCX_PLAIN_PATHS defined (the
// PCX_PLAIN_PATHS option; the tests build the codec both ways) takes the
// plain paths everywhere, SSE2's included.
#pragma once

#include <stdint.h>

#include "vector_switch.h"

// Paths chosen at run time, on processors that have them: x86 builds that
// are not plain.
#if PCX_X86_PATHS
#include <cpuid.h>
#endif

// The vector paths the processor offers beyond the build's own baseline.
enum : uint32_t { PATH_SSSE3 = 1, PATH_AVX2 = 2, PATH_AVX512 = 4 };

inline uint32_t processorPaths() {
#if PCX_X86_PATHS
    // Every processor either build runs on has SSE2, and with it leaf 1, so
    // that is asked without asking first for the highest leaf: each question
    // costs microseconds on a virtual machine, which traps it, against
    // half a millisecond for loading a 1-bit page of 3000 x 3000.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_SSSE3) == 0) return 0;
    const unsigned leaf1 = ecx;
    uint32_t paths = PATH_SSSE3;
    // AVX2 needs the instructions and an operating system that saves the
    // 256-bit registers (XCR0 bits 1 and 2).
    if ((leaf1 & (bit_OSXSAVE | bit_AVX)) == (bit_OSXSAVE | bit_AVX)) {
        uint32_t xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        if ((xcr0 & 6) == 6 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2) != 0) {
            paths |= PATH_AVX2;
            // AVX-512 with its byte instructions and byte compress (F, BW, VL,
            // VBMI, VBMI2), population counts, and a system that saves the
            // mask and 512-bit registers as well (XCR0 bits 5 to 7).
            constexpr unsigned WORDS = bit_AVX512F | bit_AVX512BW | bit_AVX512VL,
                               BYTES = bit_AVX512VBMI | bit_AVX512VBMI2;
            if ((xcr0 & 0xE6) == 0xE6 && (ebx & WORDS) == WORDS && (ecx & BYTES) == BYTES &&
                (leaf1 & bit_POPCNT) != 0) {
                paths |= PATH_AVX512;
            }
        }
    }
    return paths;
#else
    return 0;
#endif
}
