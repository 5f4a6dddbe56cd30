// The codec's choice of vector paths, for host code that keeps to it (the
// Python module's row copies): the codec's own question, asked for the host,
// so that a plain build is plain on both sides.
#pragma once

namespace pcxhost {

// The codec's paths beyond SSE2 that it takes on this processor: none in a
// plain build, nor on one that is not x86 or lacks them (AVX2 only with
// SSSE3). Asks the processor at each call, as the codec does.
struct CodecPaths {
    bool ssse3 = false;
    bool avx2 = false;
};
CodecPaths codecPaths();

}  // namespace pcxhost
