// What kernelcheck's checks share: the kernel's services and the filter's
// exports by ordinal, each call made through checkedCall so that a function of
// the wrong calling convention is noted instead of breaking the stack; the
// report lines; and files made through the system, apart from the kernel.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../interface/flt_records.h"
#include "filter_exports.h"
#include "kernel_services.h"

enum ServiceId {
#define SERVICE_ID(name, ordinal, bytes) SERVICE_##name,
    KERNEL_SERVICE_TABLE(SERVICE_ID)
#undef SERVICE_ID
        SERVICE_COUNT
};

enum ExportId {
#define EXPORT_ID(name, ordinal, bytes) EXPORT_##name,
    FILTER_EXPORT_TABLE(EXPORT_ID)
#undef EXPORT_ID
        EXPORT_COUNT
};

// A function reached by ordinal, and what its calls so far removed.
struct Entry {
    const char* name;
    uint16_t ordinal;
    uint32_t argumentBytes;
    const void* address;
    bool called;
    bool wrong;        // some call removed other than argumentBytes
    uint32_t removed;  // what the first such call removed, or else the last call
};

extern Entry services[SERVICE_COUNT];
extern Entry exports[EXPORT_COUNT];

uint32_t invoke(Entry& entry, std::initializer_list<uint32_t> arguments);
uint32_t word(const void* pointer);

KernelFile openFile(const char* name, uint32_t mode, uint32_t permission);
int32_t closeFile(KernelFile file);
int32_t readFile(KernelFile file, void* buffer, uint32_t count);
int32_t writeFile(KernelFile file, const void* buffer, uint32_t count);
uint32_t seekFile(KernelFile file, uint32_t offset, uint32_t origin);

// One line: "ok" or "FAIL", the check's name, what was done, what was expected
// and what came back. Counts the failures.
void report(bool holds, const std::string& id, const std::string& what, const std::string& expected,
            const std::string& got);
int failureCount();
std::string number(uint32_t value);
std::string hex(uint32_t value);

// A path in the folder for temporary files, removed first and again at the
// end; after keepFilesIn, a path in that folder, where the files stay.
std::string scratch(const std::string& name);
void removeScratchFiles();
void keepFilesIn(const std::string& folder);
bool exists(const std::string& path);
bool putFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> takeFile(const std::string& path);
std::vector<uint8_t> pattern(size_t size, uint32_t seed);
uint32_t crc32(const std::vector<uint8_t>& bytes);

// The host bitmaps handed to the kernel and the filter: a BitmapHandle at the
// start of a zeroed block, with room behind it for what a kernel keeps there.
struct HostBitmap {
    BitmapHandle handle;
    uint8_t kernelRoom[65536];
};

// The pages through the filter (pages.cpp).
void checkPages();
