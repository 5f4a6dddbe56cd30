/*
 * Puts the calls on both libraries through one path: the file wrappers and other callers hand
 * invoke an entry and its arguments as 32-bit words, and invoke notes in the entry how many bytes
 * came off the stack. The tables start with null addresses, so an entry has to be looked up in its
 * library before its first call. Results go to report, whose count of failures decides the exit
 * status. Scratch files are made and read back with Windows calls, so what a kernel did to a file
 * is judged without asking that kernel.
 */
#include "checks.h"

#include <stdio.h>
#include <windows.h>

#include "checked_call.h"

// The rows and ServiceId expand the same table in the same order, so SERVICE_kernelOpen indexes
// the row of kernelOpen.
Entry services[SERVICE_COUNT] = {
#define SERVICE_ENTRY(name, ordinal, bytes) {#name, ordinal, bytes, nullptr, false, false, 0},
    KERNEL_SERVICE_TABLE(SERVICE_ENTRY)
#undef SERVICE_ENTRY
};

Entry exports[EXPORT_COUNT] = {
#define EXPORT_ENTRY(name, ordinal, bytes) {#name, ordinal, bytes, nullptr, false, false, 0},
    FILTER_EXPORT_TABLE(EXPORT_ENTRY)
#undef EXPORT_ENTRY
};

namespace {
int failures = 0;
std::vector<std::string> made;
std::string keptIn;  // empty: the folder for temporary files, and the files removed
}  // namespace

uint32_t invoke(Entry& entry, std::initializer_list<uint32_t> arguments) {
    uint32_t removed = 0;
    const uint32_t result =
        checkedCall(entry.address, arguments.begin(), static_cast<uint32_t>(arguments.size()), &removed);
    entry.called = true;
    // Has to run before wrong is set, or the first bad count would be lost. With 12 argument
    // bytes, calls that remove 12, 0 and 12 leave removed at 0 and wrong true.
    if (!entry.wrong) entry.removed = removed;
    if (removed != entry.argumentBytes) entry.wrong = true;
    return result;
}

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

KernelFile openFile(const char* name, uint32_t mode, uint32_t permission) {
    return static_cast<KernelFile>(invoke(services[SERVICE_kernelOpen], {word(name), mode, permission}));
}
int32_t closeFile(KernelFile file) {
    return static_cast<int32_t>(invoke(services[SERVICE_kernelClose], {static_cast<uint32_t>(file)}));
}
int32_t readFile(KernelFile file, void* buffer, uint32_t count) {
    return static_cast<int32_t>(
        invoke(services[SERVICE_kernelRead], {static_cast<uint32_t>(file), word(buffer), count}));
}
int32_t writeFile(KernelFile file, const void* buffer, uint32_t count) {
    return static_cast<int32_t>(
        invoke(services[SERVICE_kernelWrite], {static_cast<uint32_t>(file), word(buffer), count}));
}
uint32_t seekFile(KernelFile file, uint32_t offset, uint32_t origin) {
    return invoke(services[SERVICE_kernelSeek], {static_cast<uint32_t>(file), offset, origin});
}

void report(bool holds, const std::string& id, const std::string& what, const std::string& expected,
            const std::string& got) {
    printf("%s  %-30s %s: expected %s, got %s\n", holds ? "ok  " : "FAIL", id.c_str(), what.c_str(), expected.c_str(),
           got.c_str());
    if (!holds) ++failures;
}

int failureCount() { return failures; }

// Shown as signed, so 0xFFFFFFFF reads as -1; positions from 0x80000000 up would read as negative
// and go through hex instead.
std::string number(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void keepFilesIn(const std::string& folder) { keptIn = folder; }

std::string scratch(const std::string& name) {
    std::string path;
    if (keptIn.empty()) {
        char folder[MAX_PATH] = "";
        GetTempPathA(sizeof folder, folder);
        path = std::string(folder) + "kernelcheck-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    } else {
        path = keptIn + "\\" + name;
    }
    // A file left by an earlier run would spoil the checks that need a missing file.
    DeleteFileA(path.c_str());
    made.push_back(path);
    return path;
}

void removeScratchFiles() {
    if (!keptIn.empty()) return;
    for (const std::string& path : made) DeleteFileA(path.c_str());
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool putFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool done =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return done;
}

// A file that cannot be opened gives the same empty result as an empty one, so callers compare the
// contents or size with what they expect.
std::vector<uint8_t> takeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    static uint8_t block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.insert(bytes.end(), block, block + got);
    CloseHandle(file);
    return bytes;
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // The product alone repeats every 256 bytes; the shifted index sets the blocks apart. With
    // seed 1, byte 0 is 17 and byte 256 is 16.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 17) ^ (i >> 8));
    return bytes;
}

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}
