// The vector paths a build of the codec has, chosen when it is built: SSE2's
// where the target has it, those beyond it (asked of the processor, pcx/cpu.h)
// on x86. A build with PCX_PLAIN_PATHS defined (the PCX_PLAIN_PATHS option;
// the tests build the codec both ways) has none of them. Host code that walks
// coded bytes the codec's way takes the same switch, so that a plain build is
// plain on both sides.
#pragma once

#if (defined(__i386__) || defined(__x86_64__)) && !defined(PCX_PLAIN_PATHS)
#define PCX_X86_PATHS 1
#else
#define PCX_X86_PATHS 0
#endif

#if defined(__SSE2__) && !defined(PCX_PLAIN_PATHS)
#define PCX_SSE2_PATHS 1
#else
#define PCX_SSE2_PATHS 0
#endif
