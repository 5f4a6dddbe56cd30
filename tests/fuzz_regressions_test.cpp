// Every input in fuzz/regressions/<target>/ (inputs that once broke a check,
// and hand-made hostile files) runs through the fuzz target's own check.
#include <gtest/gtest.h>

#include "testing/fuzz_checks.h"

namespace {

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, EveryInputPassesItsCheck) {
    expectRegressionsPass(fuzzTargetName(GetParam()), [](const uint8_t* data, size_t size, const std::string& path) {
        return runFuzzInput(GetParam(), data, size, path);
    });
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::Values(FUZZ_INFO, FUZZ_LOAD, FUZZ_SAVE, FUZZ_DELETE),
                         [](const testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(fuzzTargetName(info.param));
                         });

}  // namespace
