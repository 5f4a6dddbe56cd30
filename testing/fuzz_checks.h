// Hostile inputs for the four operations: one input runs one operation on a
// file made from it and is checked for what must hold whatever the file
// holds. The fuzz targets and the replay of fuzz/regressions/ share this, as
// does the fault sweep (page decoding and directory reading).
#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "testing/load_host.h"

enum FuzzTarget { FUZZ_INFO, FUZZ_LOAD, FUZZ_SAVE, FUZZ_DELETE, FUZZ_TARGET_COUNT };

// "info", "load", "save", "delete": the target's name and the folder of its
// regressions.
const char* fuzzTargetName(FuzzTarget target);

// Runs one input through the target's operation. The file goes to path (and
// a second scratch file beside it). Returns "" when everything held,
// otherwise what did not.
//
// Inputs start with the operation's parameters; the rest is the file:
//   info:   page (2 bytes, signed, little-endian)
//   load:   page (2), destination depth selector (1), read-buffer size (2),
//           row at which the callback stops the load (1; 255 never),
//           colour order on entry (1)
//   delete: page (1, signed)
//   save:   mode (1: bit 0 SAVE_APPEND, bit 1 PAGE_REPLACE, bit 2 PAGE_INSERT,
//           bits 3-4 depth 1/4/8/24, bit 5 bottom-up source, bit 6 white then
//           black palette), page (1, signed), width - 1 (1, up to 63),
//           height (1, up to 32), pixel seed (1)
// Missing parameter bytes read as 0.
std::string runFuzzInput(FuzzTarget target, const uint8_t* data, size_t size, const std::string& path);

// The inputs in fuzz/regressions/<target>/ of the source tree, in name order.
std::vector<std::string> regressionInputs(const std::string& target);

// A test's replay of a target's regressions: each input through
// run(data, size, path), which must return "" for every one of them.
template <typename Run>
void expectRegressionsPass(const std::string& target, Run run) {
    const std::vector<std::string> inputs = regressionInputs(target);
    ASSERT_FALSE(inputs.empty()) << "no regressions of " << target;
    for (const std::string& input : inputs) {
        Bytes data = readFileBytes(input);
        EXPECT_EQ(run(data.data(), data.size(), scratchPath("input.pcx")), "") << input;
    }
}

// Pages of hostile files wider or taller than 4096 pixels or larger than 64 MB
// are described and not loaded.
inline constexpr PageLimits HOSTILE_PAGE_LIMITS{4096, 64 << 20};

// Decodes every listed page of file (written to path), keeping a page only
// when it loads and its rows do not depend on what follows the end of the
// file: each page is decoded again with junk appended (at junkPath) and
// dropped if it differs. Entry i is page i + 1; dropped pages have no bitmap.
std::vector<LoadedPage> decodeSettledPages(const Bytes& file, const std::string& path, const std::string& junkPath);

// "" when every settled page before[i] that maps to a page of the file at
// path loads to the same rows there; newPage(i) gives that page, or 0 when
// page i + 1 is gone.
template <typename NewPage>
std::string comparePages(const std::vector<LoadedPage>& before, const std::string& path, NewPage newPage) {
    std::string problems;
    for (size_t i = 0; i < before.size(); ++i) {
        int32_t page = newPage(static_cast<int32_t>(i));
        if (before[i].bitmap == nullptr || page <= 0) continue;
        LoadedPage after = loadedPage(path, page, 4096, &HOSTILE_PAGE_LIMITS);
        if (!before[i].sameRows(after)) {
            problems += "page " + std::to_string(i + 1) + " (now page " + std::to_string(page) +
                        ") no longer loads as before: info " + std::to_string(after.infoResult) + ", load " +
                        std::to_string(after.loadResult) + "\n";
        }
    }
    return problems;
}
