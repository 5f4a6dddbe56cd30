// Every input in fuzz/regressions/<target>/ (inputs that once broke a check,
// and hand-made hostile files) runs through the fuzz target's own check.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fuzz_checks.h"

namespace {

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, EveryInputPassesItsCheck) {
    const std::vector<std::string> inputs = regressionInputs(fuzzTargetName(GetParam()));
    ASSERT_FALSE(inputs.empty()) << fuzzTargetName(GetParam());
    for (const std::string& input : inputs) {
        Bytes data = readFileBytes(input);
        EXPECT_EQ(runFuzzInput(GetParam(), data.data(), data.size(), scratchPath("input.pcx")), "")
            << std::filesystem::path(input).filename();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::Values(FUZZ_INFO, FUZZ_LOAD, FUZZ_SAVE, FUZZ_DELETE),
                         [](const testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(fuzzTargetName(info.param));
                         });

}  // namespace
