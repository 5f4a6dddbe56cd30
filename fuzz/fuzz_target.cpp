// One libFuzzer target per operation of the filter (PCX_FUZZ_TARGET names it)
// and per reader of a file's bytes in the host (PCX_HOST_FUZZ_TARGET). Each
// input runs through the same check as the replay of fuzz/regressions/ in the
// test programs; anything that did not hold aborts with its description.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/fuzz_checks.h"
#ifdef PCX_HOST_FUZZ_TARGET
#include "testing/host_fuzz_checks.h"
#endif

namespace {

#ifdef PCX_HOST_FUZZ_TARGET
const char* const TARGET_NAME = hostFuzzTargetName(PCX_HOST_FUZZ_TARGET);
std::string runInput(const uint8_t* data, size_t size, const std::string& file) {
    return runHostFuzzInput(PCX_HOST_FUZZ_TARGET, data, size, file);
}
#else
const char* const TARGET_NAME = fuzzTargetName(PCX_FUZZ_TARGET);
std::string runInput(const uint8_t* data, size_t size, const std::string& file) {
    return runFuzzInput(PCX_FUZZ_TARGET, data, size, file);
}
#endif

// A folder of this process's own, removed when the run ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        path = std::filesystem::temp_directory_path() /
               ("pcxfuzz-" + std::string(TARGET_NAME) + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library is loaded before fuzzing starts, so its coverage counts from
    // the first input on.
    filter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder folder;
    static const std::string file = (folder.path / "input.pcx").string();
    std::string problems = runInput(data, size, file);
    if (!problems.empty()) {
        fprintf(stderr, "%s target: %s", TARGET_NAME, problems.c_str());
        abort();
    }
    return 0;
}
