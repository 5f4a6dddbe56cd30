// One libFuzzer target per operation: PCX_FUZZ_TARGET names it. Each input
// runs through the same check as the replay of fuzz/regressions/ in the test
// program; anything that did not hold aborts with its description.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/fuzz_checks.h"

namespace {

// A folder of this process's own, removed when the run ends.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        path = std::filesystem::temp_directory_path() /
               ("pcxfuzz-" + std::string(fuzzTargetName(PCX_FUZZ_TARGET)) + "-" + std::to_string(getpid()));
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
    std::string problems = runFuzzInput(PCX_FUZZ_TARGET, data, size, file);
    if (!problems.empty()) {
        fprintf(stderr, "%s target: %s", fuzzTargetName(PCX_FUZZ_TARGET), problems.c_str());
        abort();
    }
    return 0;
}
