// The codec's choice of vector paths, for host code that keeps to it (the
// Python module's row copies): the codec's own question, asked for the host,
// so that a plain build is plain on both sides.
#pragma once

namespace pcxhost {

// Whether the codec takes its SSSE3 paths on this processor: never in a
// plain build, nor on one that is not x86 or lacks them. Asks the processor
// at each call, as the codec does.
bool codecUsesSsse3();

}  // namespace pcxhost
