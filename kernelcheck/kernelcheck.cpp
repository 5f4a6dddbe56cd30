// kernelcheck: tells a host vendor whether their kernel suits the filter. Run
// in a folder holding the vendor's QORVCORE.dll and pcxfilter.dll, it tries
// every behaviour of the kernel's services that the filter relies on, through
// their ordinals and with the exports' calling convention, one line each with
// what was expected and what came back. Then it runs the filter over built-in
// pages (one of each depth, and a DCX file with an append, an insert and a
// delete) and compares the files with their known checksums and the pages
// read back with what was saved. Files are made in the system's folder for
// temporary files and removed at the end, or with --keep FOLDER made there
// and kept, for other readers to look at. Exit status: 0 when every check
// holds, 1 when one fails, 2 when a library cannot be loaded.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "../interface/flt_result.h"
#include "../interface/kernel.h"
#include "checks.h"

namespace {

// Opens, writes and closes through the kernel, but prepares the files and inspects them afterwards
// through the system. A handle that comes back where a refusal was expected is still closed, so it
// does not hold its file open for the later steps; the variable keeps its value for the report.
void checkOpen() {
    KernelFile file = openFile(nullptr, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    if (file != KERNEL_NO_FILE) closeFile(file);
    report(file == KERNEL_NO_FILE, "open.null", "open of a null name", "-1", number(file));
    const std::string missing = scratch("missing");
    file = openFile(missing.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    report(file == KERNEL_NO_FILE, "open.read_missing", "open mode 0 of a missing file", "-1", number(file));
    if (file != KERNEL_NO_FILE) closeFile(file);
    file = openFile(missing.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file != KERNEL_NO_FILE) closeFile(file);
    // Both halves matter: a kernel could refuse the handle and still leave an empty file behind,
    // which only the look at the folder shows.
    report(file == KERNEL_NO_FILE && !exists(missing), "open.rw_needs_file", "open mode 2 of a missing file",
           "-1 and no file made", number(file) + (exists(missing) ? " and a file made" : " and no file made"));

    const std::string created = scratch("created");
    file = openFile(created.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    const std::vector<uint8_t> written = pattern(1000, 1);
    // When the open failed nothing is written and the count stays 0, so the write and close lines
    // fail too instead of using an invalid handle.
    const int32_t count = file != KERNEL_NO_FILE ? writeFile(file, written.data(), 1000) : 0;
    const bool closed = file != KERNEL_NO_FILE && closeFile(file) >= 0;
    report(file != KERNEL_NO_FILE && exists(created), "open.create", "open mode 0x102 of a missing file",
           "a handle and the file made",
           file == KERNEL_NO_FILE ? "-1"
           : exists(created)      ? "a handle and the file made"
                                  : "a handle but no file");
    report(count == 1000, "write.count", "write of 1000 bytes", "1000", number(count));
    // Read only after the close, because a kernel may gather writes and hand them to the system as
    // late as that.
    const std::vector<uint8_t> kept = takeFile(created);
    report(closed && kept == written, "close.keeps_writes", "the file after close", "the 1000 bytes written",
           std::to_string(kept.size()) + (kept == written ? " bytes as written" : " bytes, not those written"));

    // What the saver needs of 0x102: a file written from its start ends where
    // the writing ends.
    const std::string longer = scratch("longer");
    // The old length is what tells the outcomes apart: a kernel that opens without emptying the
    // file leaves 3000 bytes after the 10 are written.
    putFile(longer, pattern(3000, 2));
    file = openFile(longer.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    if (file != KERNEL_NO_FILE) {
        writeFile(file, written.data(), 10);
        closeFile(file);
    }
    const size_t size = takeFile(longer).size();
    report(file != KERNEL_NO_FILE && size == 10, "open.create_empties",
           "open mode 0x102 of a 3000-byte file, 10 bytes written", "a file of 10 bytes",
           file == KERNEL_NO_FILE ? "-1" : "a file of " + std::to_string(size) + " bytes");

    const std::string existing = scratch("existing");
    const std::vector<uint8_t> before = pattern(3000, 3);
    putFile(existing, before);
    file = openFile(existing.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    // The expected file is the old one with its first 4 bytes replaced. The two patterns differ in
    // each of those bytes (the first is 17 in the new data, 51 in the old), so a write that never
    // arrived shows.
    std::vector<uint8_t> expected = before;
    memcpy(expected.data(), written.data(), 4);
    uint8_t back[8] = {};
    bool readBack = false;
    if (file != KERNEL_NO_FILE) {
        // Reading 8 bytes after writing 4 covers both sides of the seam: bytes 0 to 3 must be the
        // new ones and bytes 4 to 7 the old. If the open failed, readBack stays false and its line
        // fails as well.
        writeFile(file, written.data(), 4);
        // The directory update reads back what it wrote through one handle.
        readBack = seekFile(file, 0, KERNEL_SEEK_START) == 0 && readFile(file, back, 8) == 8 &&
                   memcmp(back, expected.data(), 8) == 0;
        closeFile(file);
    }
    const std::vector<uint8_t> after = takeFile(existing);
    report(file != KERNEL_NO_FILE && after == expected, "open.rw_keeps",
           "open mode 2 of a 3000-byte file, 4 bytes written at the start", "3000 bytes, the rest kept",
           file == KERNEL_NO_FILE ? "-1"
                                  : std::to_string(after.size()) +
                                        (after == expected ? " bytes, the rest kept" : " bytes, not as expected"));
    report(readBack, "write.read_back", "a read after a write through one handle", "the bytes written",
           readBack ? "the bytes written" : "other bytes or a failure");
}

// All steps share one handle, and several rely on the position the step before left, so they
// cannot be reordered freely. Without a handle the rest is skipped after the one failed line.
void checkReadAndSeek() {
    const std::string path = scratch("read");
    const std::vector<uint8_t> bytes = pattern(3000, 4);
    putFile(path, bytes);
    KernelFile file = openFile(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    report(file != KERNEL_NO_FILE, "open.read", "open mode 0 of a 3000-byte file", "a handle", number(file));
    if (file == KERNEL_NO_FILE) return;
    uint8_t buffer[128];
    int32_t got = readFile(file, buffer, 16);
    report(got == 16 && memcmp(buffer, bytes.data(), 16) == 0, "read.count", "read of 16 bytes at the start",
           "16, the file's first bytes",
           number(got) + (memcmp(buffer, bytes.data(), 16) == 0 ? ", the first bytes" : ", other bytes"));
    // No seek comes between the two reads, so this one gets bytes 16 to 31 only if the first moved
    // the position by exactly what it returned.
    got = readFile(file, buffer, 16);
    report(got == 16 && memcmp(buffer, bytes.data() + 16, 16) == 0, "read.moves", "the next read of 16 bytes",
           "16, bytes 16 to 31",
           number(got) + (memcmp(buffer, bytes.data() + 16, 16) == 0 ? ", bytes 16 to 31" : ", other bytes"));
    // The filler makes a stray write visible: only the first 3 of the 128 bytes may change, and
    // the loop looks at the other 125.
    memset(buffer, 0xA5, sizeof buffer);
    got = readFile(file, buffer, 3);
    bool untouched = true;
    for (size_t i = 3; i < sizeof buffer; ++i) untouched = untouched && buffer[i] == 0xA5;
    report(got == 3 && untouched, "read.no_more", "read of 3 bytes into a larger buffer",
           "3, nothing written past them",
           number(got) + (untouched ? ", nothing past them" : ", bytes past them written"));

    // The byte is read as well because the returned position alone proves nothing. The reads so
    // far end at 35, where the byte is 45; byte 1000 is 255, so a seek that only reports success
    // is caught.
    uint32_t position = seekFile(file, 1000, KERNEL_SEEK_START);
    got = readFile(file, buffer, 1);
    report(position == 1000 && got == 1 && buffer[0] == bytes[1000], "seek.start", "seek to 1000 from the start",
           "1000, then byte 1000 read",
           number(position) + (got == 1 && buffer[0] == bytes[1000] ? ", then byte 1000 read" : ", then another byte"));
    position = seekFile(file, 0, KERNEL_SEEK_END);
    report(position == 3000, "seek.end_size", "seek to 0 from the end", "3000 (the size)", number(position));
    // 2960 is 40 short of the 3000 bytes, so a request for 100 must return 40 rather than fail,
    // and it leaves the position at the end for the next read.
    seekFile(file, 2960, KERNEL_SEEK_START);
    got = readFile(file, buffer, 100);
    report(got == 40 && memcmp(buffer, bytes.data() + 2960, 40) == 0, "read.short_at_end",
           "read of 100 bytes 40 before the end", "40, the last bytes", number(got));
    got = readFile(file, buffer, 100);
    report(got <= 0, "read.at_end", "read of 100 bytes at the end", "0 or less", number(got));
    // The offset lies far past the end and has its top bit set, so a kernel that takes it as
    // signed sees a negative position and fails here.
    position = seekFile(file, 0x80000000u, KERNEL_SEEK_START);
    report(position == 0x80000000u, "seek.unsigned", "seek to 0x80000000 from the start", hex(0x80000000u),
           hex(position));
    // The highest position there is: the next value, all ones, is the one that means failure.
    position = seekFile(file, KERNEL_FILE_LIMIT, KERNEL_SEEK_START);
    report(position == KERNEL_FILE_LIMIT, "seek.limit", "seek to 0xFFFFFFFE from the start", hex(KERNEL_FILE_LIMIT),
           hex(position));
    // The offset travels as 0xFFFFF3E4 and must be taken as signed: 3000 - 3100 is -100, before
    // the start. A kernel that merely adds in 32 bits gets 0xFFFFFF9C and would return it as a
    // position.
    position = seekFile(file, static_cast<uint32_t>(-3100), KERNEL_SEEK_END);
    report(position == KERNEL_SEEK_FAILED, "seek.failure", "seek to 100 bytes before the start",
           hex(KERNEL_SEEK_FAILED), hex(position));
    closeFile(file);
}

// The inverse of word: the 32-bit result is widened to pointer size before it becomes a pointer.
void* allocate(uint32_t size) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(invoke(services[SERVICE_kernelAllocate], {size})));
}
void release(void* block) { invoke(services[SERVICE_kernelFree], {word(block)}); }

void checkMemoryAndBitmaps() {
    // A C library's malloc may answer 0 bytes with null, which a caller could not tell from
    // running out of memory, so a kernel has to return a block here.
    void* block = allocate(0);
    report(block != nullptr, "allocate.zero", "allocate of 0 bytes", "a block", block ? "a block" : "null");
    if (block != nullptr) release(block);
    block = allocate(65536);
    report(block != nullptr, "allocate.block", "allocate of 65536 bytes", "a block", block ? "a block" : "null");
    if (block != nullptr) {
        // Writes the whole block, so that one smaller than asked for has a chance to show as a
        // crash here or in the release.
        memset(block, 0x5A, 65536);
        release(block);
    }
    // 16 bytes short of 4 GB, more than a 32-bit process can get in one block. A kernel that adds
    // a 16-byte header without checking wraps the size to 0 and may return a tiny block.
    block = allocate(0xFFFFFFF0u);
    report(block == nullptr, "allocate.none", "allocate of 0xFFFFFFF0 bytes", "null", block ? "a block" : "null");
    if (block != nullptr) release(block);

    // The counts the loader hands over; the palette is the kernel's to keep.
    static HostBitmap bitmap;
    static PaletteEntry entries[256];
    // Nothing is compared here, since where a kernel keeps the palette is its own affair. The
    // calls show that it takes these counts without crashing and give the convention check
    // something to judge.
    for (uint32_t count : {2u, 4u, 16u, 256u}) {
        invoke(services[SERVICE_kernelSetPalette], {word(&bitmap.handle), word(entries), count});
    }
    // The room behind the handle started as zeros, so a kernel that keeps a pixel pointer there
    // finds null and has no pixels to free.
    invoke(services[SERVICE_kernelReleaseBitmap], {word(&bitmap.handle)});
}

// Judges the calls already made, so it has to run after the checks that make them. An entry that
// was never called counts as failed, with "no call" as its result.
bool reportConventions(Entry* entries, int count, const char* kind) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        char id[40], what[96];
        snprintf(id, sizeof id, "%s.convention", e.name);
        snprintf(what, sizeof what, "%s %s (ordinal %u) removes its argument bytes", kind, e.name, e.ordinal);
        report(e.called && !e.wrong, id, what, std::to_string(e.argumentBytes),
               e.called ? std::to_string(e.removed) : "no call");
        all = all && e.called && !e.wrong;
    }
    return all;
}

// Looks each function up by its ordinal, one line each; false when one is missing.
bool findAll(HMODULE library, Entry* entries, int count) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        Entry& e = entries[i];
        // MAKEINTRESOURCEA puts the ordinal where the name pointer would be, which GetProcAddress
        // takes as a lookup by number.
        e.address = reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal)));
        report(e.address != nullptr, std::string(e.name) + ".ordinal",
               std::string(e.name) + " by ordinal " + std::to_string(e.ordinal), "an export",
               e.address ? "an export" : "none");
        // The loop goes on after a miss, so one run lists all missing functions.
        all = all && e.address != nullptr;
    }
    return all;
}

}  // namespace

// Each stage guards the next: a library must load, then all its ordinals must be found, before
// anything in it is called.
int main(int argc, char** argv) {
    // Line by line, so that what was checked is seen even if a wrong kernel brings the program down.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 3 && strcmp(argv[1], "--keep") == 0) {
        // Has to come before the first scratch call, which already builds its path from this
        // folder.
        keepFilesIn(argv[2]);
    } else if (argc != 1) {
        fprintf(stderr,
                "usage: kernelcheck [--keep FOLDER]\n"
                "  run in a folder holding QORVCORE.dll and pcxfilter.dll; --keep leaves the files\n"
                "  it writes in FOLDER instead of removing them\n");
        return 2;
    }
    HMODULE kernel = LoadLibraryA("QORVCORE.dll");
    char path[MAX_PATH] = "";
    if (kernel == nullptr) {
        report(false, "kernel.load", "LoadLibrary(\"QORVCORE.dll\")", "the kernel", "none");
        return 2;
    }
    // Shows which copy of the library the system's search really loaded, as the name alone does
    // not tell.
    GetModuleFileNameA(kernel, path, sizeof path);
    printf("kernel: %s\n", path);
    // Stops here because invoke would otherwise call through a null address.
    if (!findAll(kernel, services, SERVICE_COUNT)) return 1;

    checkOpen();
    checkReadAndSeek();
    checkMemoryAndBitmaps();
    const bool conventions = reportConventions(services, SERVICE_COUNT, "service");

    HMODULE filter = LoadLibraryA("pcxfilter.dll");
    if (filter == nullptr) {
        report(false, "filter.load", "LoadLibrary(\"pcxfilter.dll\")", "the filter", "none");
        return 2;
    }
    GetModuleFileNameA(filter, path, sizeof path);
    printf("filter: %s\n", path);
    if (!findAll(filter, exports, EXPORT_COUNT)) return 1;
    // A null request is refused before anything is touched.
    bool refused = true;
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        // The call stands left of the && on purpose: once refused is false, the other order would
        // skip the remaining exports, and their convention lines would then say "no call".
        if (i != EXPORT_DllMain)
            refused = invoke(exports[i], {0}) == static_cast<uint32_t>(FLT_ERR_PARAMETER) && refused;
    }
    report(refused, "exports.null_request", "the four operations with a null request", "FLT_ERR_PARAMETER",
           refused ? "FLT_ERR_PARAMETER" : "another result");
    // Called only so that its convention can be judged; the result is not looked at.
    invoke(exports[EXPORT_DllMain], {word(filter), 0, 0});
    reportConventions(exports, EXPORT_COUNT, "export");
    // The filter calls the services directly, without checkedCall to put the stack back, so with a
    // wrong convention the pages could crash the program. The exports' own result does not matter
    // here, since invoke restores the stack after them.
    if (conventions) {
        checkPages();
    } else {
        report(false, "pages", "the filter over the built-in pages", "a run",
               "none: the filter calls the services with the exports' convention");
    }
    removeScratchFiles();
    printf("%s\n", failureCount() == 0 ? "every check holds: the kernel suits the filter"
                                       : "some checks fail: the filter would misbehave with this kernel");
    return failureCount() == 0 ? 0 : 1;
}
