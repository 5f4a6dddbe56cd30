/*
 * Provides tests with scratch folders, whole-file helpers and a leak check on the kernel. Reading,
 * writing and the existence test accept either a disk path or the name of a kernel memory file,
 * and isKernelMemoryName picks the route. A KernelCheck is made before the code under test runs,
 * and expectClean is called after it to compare the counters with those at the start.
 */
#include "test_files.h"

#include <stdio.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Made when a test first asks for a path, removed when the program ends.
struct ScratchRoot {
    fs::path path;
    // Uses the error_code form because an exception leaving a destructor would end the program.
    // The path is empty if no test asked for a folder.
    ~ScratchRoot() {
        std::error_code error;
        if (!path.empty()) fs::remove_all(path, error);
    }
    const fs::path& get() {
        if (path.empty()) {
            fs::path base = fs::temp_directory_path() / "pcxfilter-tests";
            std::error_code error;
            fs::create_directories(base, error);
            for (int i = 0; path.empty(); ++i) {
                fs::path candidate = base / std::to_string(i);
                // create_directory returns true only if it made the folder itself, so a number
                // already taken is passed over: with 0 and 1 present this run gets 2. Test
                // programs running side by side therefore do not share a root.
                if (fs::create_directory(candidate, error)) path = candidate;
            }
        }
        return path;
    }
} scratchRoot;

}  // namespace

std::string scratchPath(const std::string& name) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    // Names of parameterised tests contain slashes, which would otherwise nest folders:
    // Sizes/Load.Works/3 becomes Sizes_Load.Works_3.
    for (char& c : folder) {
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    fs::path dir = scratchRoot.get() / folder;
    fs::create_directories(dir);
    return (dir / name).string();
}

std::string scratchMemoryFile() {
    char name[KERNEL_MEMORY_NAME_SIZE];
    EXPECT_NE(kernelMemoryCreate(nullptr, 0, name, sizeof name), 0);
    return name;
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
    if (isKernelMemoryName(path.c_str())) {
        // Through the kernel's own services, as the filter writes it.
        KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
        ASSERT_NE(file, KERNEL_NO_FILE) << path;
        const int32_t written = bytes.empty() ? 0 : kernelWrite(file, bytes.data(), uint32_t(bytes.size()));
        // Closed before the result is checked, since a failing ASSERT returns at once and would
        // leave the file open. The ASSERTs leave only this function; the calling test goes on.
        kernelClose(file);
        ASSERT_EQ(written, int32_t(bytes.size())) << path;
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes readFileBytes(const std::string& path) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (isKernelMemoryName(path.c_str())) {
        // The bytes are copied out of the kernel's view, so the result does not depend on the
        // memory file afterwards. A name without a view gives the same empty result as an empty
        // file.
        return kernelMemoryView(path.c_str(), &bytes, &size) ? Bytes(bytes, bytes + size) : Bytes();
    }
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (isKernelMemoryName(path.c_str())) return kernelMemoryView(path.c_str(), &bytes, &size) != 0;
    return fs::exists(path);
}

void removeFile(const std::string& path) {
    // With an error_code a file that is not there, or cannot be removed, raises no exception.
    std::error_code error;
    fs::remove(path, error);
}

KernelCheck::KernelCheck() {
    kernelTestReset();
    // Taken after the reset as a baseline: expectClean looks for a change from here, not for zero,
    // so files and blocks held beforehand are not reported.
    kernelTestGetCounters(&start_);
}

// Resets again so that faults set during one test do not reach the next.
KernelCheck::~KernelCheck() { kernelTestReset(); }

KernelCounters KernelCheck::counters() const {
    KernelCounters now{};
    kernelTestGetCounters(&now);
    return now;
}

void KernelCheck::expectClean() const {
    KernelCounters now = counters();
    EXPECT_EQ(now.filesOpen, start_.filesOpen) << "a file was left open";
    EXPECT_EQ(now.blocksLive, start_.blocksLive) << "a block was left allocated";
}
