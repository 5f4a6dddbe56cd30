// Every input in fuzz/regressions/<target>/ (inputs that once broke a check,
// and hand-made hostile files) runs through the fuzz target's own check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "testing/fuzz_checks.h"

namespace {

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, EveryInputPassesItsCheck) {
    const std::filesystem::path folder =
        std::filesystem::path(PCX_SOURCE_DIR) / "fuzz" / "regressions" / fuzzTargetName(GetParam());
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << folder;
    for (const auto& input : inputs) {
        Bytes data = readFileBytes(input.string());
        EXPECT_EQ(runFuzzInput(GetParam(), data.data(), data.size(), scratchPath("input.pcx")), "") << input.filename();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::Values(FUZZ_INFO, FUZZ_LOAD, FUZZ_SAVE, FUZZ_DELETE),
                         [](const testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(fuzzTargetName(info.param));
                         });

}  // namespace
