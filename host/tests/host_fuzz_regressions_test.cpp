// Every input in fuzz/regressions/<target>/ of the host's fuzz targets (inputs
// that once broke a check, and hand-made hostile files) runs through the
// target's own check.
#include <gtest/gtest.h>

#include "testing/fuzz_checks.h"
#include "testing/host_fuzz_checks.h"

namespace {

class HostFuzzRegressions : public testing::TestWithParam<HostFuzzTarget> {};

TEST_P(HostFuzzRegressions, EveryInputPassesItsCheck) {
    expectRegressionsPass(hostFuzzTargetName(GetParam()),
                          [](const uint8_t* data, size_t size, const std::string& path) {
                              return runHostFuzzInput(GetParam(), data, size, path);
                          });
}

INSTANTIATE_TEST_SUITE_P(Targets, HostFuzzRegressions,
                         testing::Values(HOST_FUZZ_CODED_COUNT, HOST_FUZZ_LAYOUT, HOST_FUZZ_INSPECT, HOST_FUZZ_BMP),
                         [](const testing::TestParamInfo<HostFuzzTarget>& info) {
                             return std::string(hostFuzzTargetName(info.param));
                         });

}  // namespace
