// The stand-in kernel's semantics that the filter relies on, and its faults.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>

#include "testing/test_files.h"

namespace {

// Byte i is i * 7 + 1 modulo 256, so index 3 holds 22 and index 8 holds 57. As 7 is odd, no value
// repeats within 256 bytes, so one byte read back tells the position it came from in the short
// files. A shorter run is a prefix of a longer one, which lets tests index a fresh copy for the
// expected byte.
Bytes counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// A scratch file of ten counting bytes, opened for reading and writing.
KernelFile openTen(const std::string& path) {
    // The file is written anew for each caller, so what an earlier test left at the path does not
    // matter. The caller checks the handle for KERNEL_NO_FILE and closes it.
    writeFileBytes(path, counting(10));
    return kernelOpen(path.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
}

}  // namespace

TEST(Kernel, SeekFromTheEndGivesTheSizeAndReadsAreShortOnlyAtTheEnd) {
    KernelCheck kernel;
    KernelFile file = openTen(scratchPath("ten.bin"));
    ASSERT_NE(file, KERNEL_NO_FILE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 10u);
    EXPECT_EQ(kernelSeek(file, 3, KERNEL_SEEK_START), 3u);
    uint8_t buffer[16] = {};
    // From position 3 this takes bytes 3 to 6. The next read asks for 16 and gets the 3 that are
    // left (7 to 9), and the one after gets 0, which is how the end shows: as a count, not as a
    // failure.
    EXPECT_EQ(kernelRead(file, buffer, 4), 4);
    EXPECT_EQ(buffer[0], counting(10)[3]);
    EXPECT_EQ(kernelRead(file, buffer, 16), 3);
    EXPECT_EQ(kernelRead(file, buffer, 16), 0);
    // A position equal to the failure value could not be told from a failure, so it is refused
    // even as a plain offset from the start.
    EXPECT_EQ(kernelSeek(file, KERNEL_SEEK_FAILED, KERNEL_SEEK_START), KERNEL_SEEK_FAILED) << "the failure value";
    // Offsets travel as uint32_t, so a distance back from the end is a negative number cast to
    // unsigned. With 10 bytes, -11 would land at -1 and fails, while -2 lands at 8.
    EXPECT_EQ(kernelSeek(file, static_cast<uint32_t>(-11), KERNEL_SEEK_END), KERNEL_SEEK_FAILED) << "before the start";
    EXPECT_EQ(kernelSeek(file, static_cast<uint32_t>(-2), KERNEL_SEEK_END), 8u);
    EXPECT_EQ(kernelSeek(file, 0, 1), KERNEL_SEEK_FAILED) << "unknown origin";
    kernelClose(file);
    kernel.expectClean();
}

// From the start the offset is unsigned: 2 GiB and above are positions, not
// distances before the start. From the end it stays signed.
TEST(Kernel, SeekFromTheStartReachesEveryPositionBelowAllOnes) {
    KernelCheck kernel;
    const std::string path = scratchPath("sparse.bin");
    KernelFile file = openTen(path);
    ASSERT_NE(file, KERNEL_NO_FILE);
    // The three positions stand on both sides of the sign bit and at the last value below the
    // failure value. All lie past the ten bytes, so a seek alone neither fails there nor makes the
    // file longer.
    for (uint32_t position : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu}) {
        EXPECT_EQ(kernelSeek(file, position, KERNEL_SEEK_START), position);
    }
    uint8_t byte = 0;
    EXPECT_EQ(kernelRead(file, &byte, 1), 0) << "past the end there is nothing to read";
    // One byte at 2 GiB makes a sparse file of 2 GiB + 1 bytes.
    const uint8_t mark = 0x5A;
    ASSERT_EQ(kernelSeek(file, 0x80000000u, KERNEL_SEEK_START), 0x80000000u);
    ASSERT_EQ(kernelWrite(file, &mark, 1), 1);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 0x80000001u);
    // The same bits mean different things by origin: all ones is -1 from the end here, giving
    // 0x80000001 - 1 = 0x80000000, where the mark was written.
    EXPECT_EQ(kernelSeek(file, static_cast<uint32_t>(-1), KERNEL_SEEK_END), 0x80000000u);
    EXPECT_EQ(kernelRead(file, &byte, 1), 1);
    EXPECT_EQ(byte, mark);
    kernelClose(file);
    // The file's nominal size is over 2 GiB, which a file system without sparse files would store
    // in full, so it is not left in the scratch directory.
    removeFile(path);
    kernel.expectClean();
}

TEST(Kernel, OpenModes) {
    KernelCheck kernel;
    // The two paths carry state from step to step: `existing` goes from 100 bytes to empty to
    // three, and `missing` must stay absent until the creating mode is tried on it.
    std::string existing = scratchPath("existing.bin");
    std::string missing = scratchPath("missing.bin");
    writeFileBytes(existing, counting(100));

    EXPECT_EQ(kernelOpen(nullptr, KERNEL_MODE_READ, KERNEL_PERMISSION_READ), KERNEL_NO_FILE);
    EXPECT_EQ(kernelOpen(missing.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ), KERNEL_NO_FILE);
    EXPECT_EQ(kernelOpen(missing.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE), KERNEL_NO_FILE);
    EXPECT_FALSE(fileExists(missing)) << "mode 2 must not create";

    KernelFile file = kernelOpen(existing.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 100u) << "mode 2 keeps the data";
    kernelClose(file);

    file = kernelOpen(existing.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 0u) << "mode 0x102 empties the file";
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(kernelWrite(file, three, 3), 3);
    kernelClose(file);
    // Read back after the close, so the check is on what reached the file and not on what the
    // handle may still hold.
    EXPECT_EQ(readFileBytes(existing), Bytes({1, 2, 3}));

    file = kernelOpen(missing.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE) << "mode 0x102 creates";
    kernelClose(file);
    EXPECT_TRUE(fileExists(missing));

    file = kernelOpen(existing.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    // Any count below 3 passes, a negative one included: the test fixes only that the write is not
    // reported as complete.
    EXPECT_LT(kernelWrite(file, three, 3), 3) << "a read-only file takes no writes";
    kernelClose(file);
    kernel.expectClean();
}

TEST(Kernel, CountersFollowFilesAndBlocks) {
    KernelCheck kernel;
    // The live count is compared with its value at the start, while the call counts below are
    // absolute and so rely on the check object starting from zero counts.
    int32_t before = kernel.counters().blocksLive;
    void* block = kernelAllocate(0);
    ASSERT_NE(block, nullptr) << "a block of 0 bytes is a block";
    EXPECT_EQ(kernel.counters().blocksLive, before + 1);
    kernelFree(block);
    kernel.expectClean();
    // The call counts are totals, so freeing the block does not lower them, and they can still be
    // read after expectClean.
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_ALLOCATE], 1u);
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_FREE], 1u);
}

TEST(Kernel, InjectedFaultsFailAsTheServiceFails) {
    std::string path = scratchPath("faults.bin");
    struct Case {
        const char* what;
        uint32_t service;
        uint32_t kind;
    };
    // Each row arms one fault on the first call of one service. The last row pairs a fault kind
    // meant for seeks with a read, to show that it then acts as a plain failure.
    const Case cases[] = {
        {"open", KERNEL_SERVICE_OPEN, KERNEL_FAULT_FAIL},
        {"allocate", KERNEL_SERVICE_ALLOCATE, KERNEL_FAULT_FAIL},
        {"read fails", KERNEL_SERVICE_READ, KERNEL_FAULT_FAIL},
        {"read short", KERNEL_SERVICE_READ, KERNEL_FAULT_SHORT},
        {"write fails", KERNEL_SERVICE_WRITE, KERNEL_FAULT_FAIL},
        {"write short", KERNEL_SERVICE_WRITE, KERNEL_FAULT_SHORT},
        {"seek", KERNEL_SERVICE_SEEK, KERNEL_FAULT_FAIL},
        {"seek lands elsewhere", KERNEL_SERVICE_SEEK, KERNEL_FAULT_ELSEWHERE},
        {"read under a seek's fault", KERNEL_SERVICE_READ, KERNEL_FAULT_ELSEWHERE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFileBytes(path, counting(64));
        // A new check object for each row starts the call numbers again, so that call 1 below
        // means the first call within this row.
        KernelCheck kernel;
        // Armed before the open, since the open is itself a service under test. For the other rows
        // the open passes, because calls are counted by service.
        kernelTestFailCall(c.service, 1, c.kind);
        KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
        if (c.service == KERNEL_SERVICE_OPEN) {
            EXPECT_EQ(file, KERNEL_NO_FILE);
            // There is no handle to close in this row, so the steps after the switch are skipped.
            continue;
        }
        ASSERT_NE(file, KERNEL_NO_FILE);
        uint8_t buffer[16] = {};
        switch (c.service) {
            case KERNEL_SERVICE_ALLOCATE: EXPECT_EQ(kernelAllocate(16), nullptr); break;
            case KERNEL_SERVICE_READ:
                // Only seeks land elsewhere; the other services fail.
                EXPECT_EQ(kernelRead(file, buffer, 16), c.kind == KERNEL_FAULT_SHORT ? 8 : -1);
                // One fault only: the next call reads on from where the short read stopped.
                EXPECT_EQ(kernelRead(file, buffer, 1), 1);
                // A short read of 16 gives 8 bytes and moves the position there, so the next byte
                // is 57. A failed read gives -1 and moves nothing, so the next byte is the first,
                // 1.
                EXPECT_EQ(buffer[0], counting(64)[c.kind == KERNEL_FAULT_SHORT ? 8 : 0]);
                break;
            case KERNEL_SERVICE_WRITE:
                // A failed write answers 0 where a failed read answers -1, so callers must compare
                // a write's result with the size they asked for and not just look for a negative
                // number.
                EXPECT_EQ(kernelWrite(file, buffer, 16), c.kind == KERNEL_FAULT_SHORT ? 8 : 0);
                break;
            case KERNEL_SERVICE_SEEK: {
                const bool elsewhere = c.kind == KERNEL_FAULT_ELSEWHERE;
                // A seek that lands elsewhere goes one byte too far and reports where it went: 6
                // for 5. It is not the failure value, so only comparing the answer with the
                // position asked for reveals it.
                EXPECT_EQ(kernelSeek(file, 5, KERNEL_SEEK_START), elsewhere ? 6u : KERNEL_SEEK_FAILED);
                EXPECT_EQ(kernelRead(file, buffer, 1), 1);
                EXPECT_EQ(buffer[0], counting(64)[elsewhere ? 6 : 0]) << "a failed seek leaves the position";
                if (elsewhere) {
                    // Call numbers count from the start of the check, not from the arming. The
                    // seek above was number 1, so the next one is number 2.
                    kernelTestFailCall(KERNEL_SERVICE_SEEK, 2, c.kind);
                    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), KERNEL_SEEK_FAILED) << "from the end it fails";
                }
                break;
            }
        }
        const bool twoSeeks = c.kind == KERNEL_FAULT_ELSEWHERE && c.service == KERNEL_SERVICE_SEEK;
        // Counting the faults proves that the armed call was really reached; a row whose fault
        // never fired would otherwise show nothing about it.
        EXPECT_EQ(kernel.counters().faultsInjected, twoSeeks ? 2u : 1u);
        kernelClose(file);
        kernel.expectClean();
    }
}

TEST(Kernel, FaultByOverallCallNumberAndStickyFaults) {
    std::string path = scratchPath("any.bin");
    writeFileBytes(path, counting(8));
    KernelCheck kernel;
    // With KERNEL_SERVICE_ANY the open and the reads share one numbering, so call 3 is the second
    // read. The fault is spent there, and call 4 succeeds.
    kernelTestFailCall(KERNEL_SERVICE_ANY, 3, KERNEL_FAULT_FAIL);
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);  // call 1
    uint8_t buffer[4];
    EXPECT_EQ(kernelRead(file, buffer, 1), 1);   // call 2
    EXPECT_EQ(kernelRead(file, buffer, 1), -1);  // call 3
    EXPECT_EQ(kernelRead(file, buffer, 1), 1);   // call 4
    // Numbered by service this time: three reads have been made, so the fourth is the next one.
    // The sticky flag keeps the fault in force, so the fifth read fails too, while the close is
    // another service and still works.
    kernelTestFailCall(KERNEL_SERVICE_READ, 4, KERNEL_FAULT_FAIL | KERNEL_FAULT_STICKY);
    EXPECT_EQ(kernelRead(file, buffer, 1), -1);
    EXPECT_EQ(kernelRead(file, buffer, 1), -1);
    kernelClose(file);
    kernel.expectClean();
}

TEST(Kernel, TraceRecordsCallsInOrder) {
    std::string path = scratchPath("trace.bin");
    writeFileBytes(path, counting(8));
    KernelCheck kernel;
    // Tracing is turned on before the open, so that the open is entry 0.
    kernelTestTrace(1);
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    uint8_t buffer[4];
    kernelRead(file, buffer, 4);
    kernelSeek(file, 0, KERNEL_SEEK_END);
    kernelClose(file);
    KernelTraceEntry entries[8];
    // The return value is the number of entries recorded, 4, and not the room offered, 8.
    ASSERT_EQ(kernelTestTraceGet(entries, 8), 4u);
    EXPECT_EQ(entries[0].service, KERNEL_SERVICE_OPEN);
    // What arg1 and arg2 hold depends on the service: an open has its permission in arg2, a read
    // its byte count in arg1. The fault sweep picks out calls by these fields, so moving one would
    // change which calls it finds.
    EXPECT_EQ(entries[0].arg2, KERNEL_PERMISSION_READ);
    EXPECT_EQ(entries[1].service, KERNEL_SERVICE_READ);
    EXPECT_EQ(entries[1].arg1, 4u);
    EXPECT_EQ(entries[2].service, KERNEL_SERVICE_SEEK);
    // A seek's entry records the position it answered with, here the size of the 8-byte file.
    EXPECT_EQ(entries[2].result, 8u);
    EXPECT_EQ(entries[3].service, KERNEL_SERVICE_CLOSE);
}

TEST(Kernel, SetPaletteStoresInTheHostBitmapAndReleaseFreesPixels) {
    KernelBitmap* bitmap = kernelCreateBitmap(5, 3, 8);
    ASSERT_NE(bitmap, nullptr);
    // Five 8-bit pixels need 5 bytes, and the line is padded to 8: lines are rounded up to a
    // multiple of four bytes.
    EXPECT_EQ(bitmap->handle.bytesPerLine, 8);
    PaletteEntry entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    kernelSetPalette(&bitmap->handle, entries, 2);
    EXPECT_EQ(bitmap->paletteCount, 2u);
    // The second entry is {4, 5, 6, 0}, so red is the third member of a PaletteEntry, not the
    // first.
    EXPECT_EQ(bitmap->palette[1].red, 6);
    // Releasing gives up the pixels and clears the pointer, but the bitmap object itself stays, so
    // it can be inspected here and must still be destroyed.
    kernelReleaseBitmap(&bitmap->handle);
    EXPECT_EQ(bitmap->pixels, nullptr);
    kernelDestroyBitmap(bitmap);
}

namespace {

// Files opened while it lives gather writes in buffers of `bytes`.
class WriteBufferOf {
public:
    // The size applies to files opened afterwards, so the object has to be made before the open it
    // is meant for.
    explicit WriteBufferOf(uint32_t bytes) { kernelTestWriteBuffer(bytes); }
    // Sets 0 whatever was in force before, so these objects do not nest: the end of an inner one
    // does not bring back the outer one's size.
    ~WriteBufferOf() { kernelTestWriteBuffer(0); }
};

class BufferedWrites : public testing::TestWithParam<uint32_t> {};

// Writes of every size against the buffer, each followed by the position the
// file reports; seeks back over buffered bytes, reads of them, and writes
// over them; the file as a plain file writer would leave it.
TEST_P(BufferedWrites, KeepEveryResultAndPositionExact) {
    KernelCheck kernel;
    WriteBufferOf buffer(GetParam());
    const std::string path = scratchPath("buffered.bin");
    KernelFile file = kernelOpen(path.c_str(), KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE);
    // The writes below take 3 * KERNEL_WRITE_BUFFER_DEFAULT + 4358 bytes in all, so four buffers'
    // worth is enough as long as the default is at least 4358 bytes. Larger or added sizes need a
    // longer source.
    const Bytes source = counting(4 * KERNEL_WRITE_BUFFER_DEFAULT);
    Bytes expected;
    size_t from = 0;
    // The sizes include nothing at all, a byte, and one less than, exactly and one more than the
    // default buffer, where filling, flushing and passing the buffer by meet.
    for (uint32_t size : {0u, 1u, 2u, 127u, 128u, 4096u, uint32_t{KERNEL_WRITE_BUFFER_DEFAULT} - 1, 1u,
                          uint32_t{KERNEL_WRITE_BUFFER_DEFAULT}, uint32_t{KERNEL_WRITE_BUFFER_DEFAULT} + 1, 3u}) {
        ASSERT_EQ(kernelWrite(file, source.data() + from, size), int32_t(size));
        // `expected` is a plain model of the file: every write is repeated on it, so sizes and
        // contents can be checked without relying on the kernel's own account.
        expected.insert(expected.end(), source.begin() + from, source.begin() + from + size);
        from += size;
        ASSERT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), expected.size()) << "after a write of " << size;
        // The seek ends at the end, where the next write goes on.
    }
    // Over bytes written a moment ago, then reading what follows them.
    ASSERT_EQ(kernelSeek(file, 100, KERNEL_SEEK_START), 100u);
    const uint8_t mark[3] = {0xEE, 0xEF, 0xF0};
    ASSERT_EQ(kernelWrite(file, mark, 3), 3);
    std::copy(mark, mark + 3, expected.begin() + 100);
    uint8_t read[5] = {};
    // The write covered 100 to 102 and left the position at 103, so these five bytes are 103 to
    // 107.
    ASSERT_EQ(kernelRead(file, read, 5), 5) << "a read sees the writes before it";
    EXPECT_TRUE(std::equal(read, read + 5, expected.begin() + 103));
    ASSERT_EQ(kernelSeek(file, 98, KERNEL_SEEK_START), 98u);
    // From 98 the five bytes are two old ones and the three marks, so a single read spans both. It
    // stops at 103, which is where the next write must land.
    ASSERT_EQ(kernelRead(file, read, 5), 5);
    EXPECT_TRUE(std::equal(read, read + 5, expected.begin() + 98));
    // A write after a read goes where the read stopped.
    ASSERT_EQ(kernelWrite(file, mark, 1), 1);
    expected[103] = mark[0];
    // The overwrites lay inside the file, so its size must be unchanged.
    ASSERT_EQ(kernelSeek(file, static_cast<uint32_t>(-1), KERNEL_SEEK_END), expected.size() - 1);
    EXPECT_EQ(kernelClose(file), 0);
    EXPECT_EQ(readFileBytes(path), expected);
    removeFile(path);
    kernel.expectClean();
}

#ifndef _WIN32
// A device that takes no bytes: the system's refusal reaches the call that
// hands it the buffered bytes, once, and the file still closes.
TEST_P(BufferedWrites, ASystemWriteFailureIsReportedByTheCallThatMeetsIt) {
    KernelCheck kernel;
    WriteBufferOf buffer(GetParam());
    const uint8_t bytes[2] = {1, 2};
    struct Case {
        const char* what;
        // Each lambda captures nothing and so converts to a plain function pointer. It turns its
        // service's own failure value into 1, so that one expectation serves all three.
        int (*next)(KernelFile file);  // the call after a 1-byte write; what it returns, as a failure or not
    };
    const Case cases[] = {
        {"close", [](KernelFile file) { return kernelClose(file) == -1 ? 1 : 0; }},
        {"seek", [](KernelFile file) { return kernelSeek(file, 0, KERNEL_SEEK_START) == KERNEL_SEEK_FAILED ? 1 : 0; }},
        {"read",
         [](KernelFile file) {
             uint8_t byte;
             return kernelRead(file, &byte, 1) == -1 ? 1 : 0;
         }},
    };
    const bool oneByte = GetParam() == 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes to /dev/full fail for want of space, which gives a real system failure rather
        // than an injected one.
        KernelFile file = kernelOpen("/dev/full", KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
        ASSERT_NE(file, KERNEL_NO_FILE);
        EXPECT_EQ(kernelWrite(file, bytes, 1), 1) << "a byte the buffer holds is taken";
        EXPECT_EQ(c.next(file), 1) << "the call that hands it over fails";
        // After the close the handle is gone, so the checks below cannot use it. This relies on
        // the close being the first row and on the loop taking rows by reference, since a copy
        // would have another address.
        if (&c == &cases[0]) continue;
        // Reported once: the next write starts afresh. Two bytes pass a
        // buffer of one and go to the system at once.
        EXPECT_EQ(kernelWrite(file, bytes, 2), oneByte ? -1 : 2);
        // With one byte of buffer the write itself has already failed and nothing is held, so the
        // close succeeds. With the default buffer both bytes were taken, and the close is the call
        // that meets the refusal.
        EXPECT_EQ(kernelClose(file), oneByte ? 0 : -1);
    }
    kernel.expectClean();
}
#endif

INSTANTIATE_TEST_SUITE_P(Kernel, BufferedWrites, testing::Values(1u, KERNEL_WRITE_BUFFER_DEFAULT),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             // Test names must be unique, and every size but 1 is called Default,
                             // so a further size needs a name of its own.
                             return info.param == 1 ? std::string("OneByte") : std::string("Default");
                         });

}  // namespace

// Memory files: the same services, the same answers as a file gives.
TEST(KernelMemory, ReadsSeeksAndWritesAsAFileDoes) {
    KernelCheck kernel;
    const Bytes ten = counting(10);
    char name[KERNEL_MEMORY_NAME_SIZE];
    // Creating and removing a memory file answer nonzero for success and 0 for failure, the other
    // way round from kernelClose, which answers 0 for success.
    ASSERT_NE(kernelMemoryCreate(ten.data(), 10, name, sizeof name), 0);
    EXPECT_TRUE(isKernelMemoryName(name));
    KernelFile file = kernelOpen(name, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 10u);
    EXPECT_EQ(kernelSeek(file, 3, KERNEL_SEEK_START), 3u);
    uint8_t buffer[16] = {};
    EXPECT_EQ(kernelRead(file, buffer, 4), 4);
    EXPECT_EQ(buffer[0], ten[3]);
    EXPECT_EQ(kernelRead(file, buffer, 16), 3);
    EXPECT_EQ(kernelRead(file, buffer, 16), 0);
    EXPECT_EQ(kernelSeek(file, static_cast<uint32_t>(-11), KERNEL_SEEK_END), KERNEL_SEEK_FAILED) << "before the start";
    EXPECT_EQ(kernelSeek(file, 0, 1), KERNEL_SEEK_FAILED) << "unknown origin";
    // More than a check: it leaves the position at 8, where the write below begins.
    EXPECT_EQ(kernelSeek(file, static_cast<uint32_t>(-2), KERNEL_SEEK_END), 8u);

    // A write copies the host's bytes before changing them; past the end the file grows, with zeros between.
    const uint8_t three[3] = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(kernelWrite(file, three, 3), 3);
    ASSERT_EQ(kernelSeek(file, 20, KERNEL_SEEK_START), 20u);
    EXPECT_EQ(kernelWrite(file, three, 1), 1);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 21u);
    EXPECT_EQ(ten, counting(10)) << "the host's bytes are left as they were";
    Bytes expected = counting(10);
    // The write at 8 replaces the last two bytes and adds one, making 11. The byte at 20 then
    // makes 21, with zeros from 11 to 19.
    expected.resize(8);
    expected.insert(expected.end(), {0xA1, 0xA2, 0xA3});
    expected.resize(20, 0);
    expected.push_back(0xA1);
    // The handle is still open here, so its writes can be seen through the name without a close.
    EXPECT_EQ(readFileBytes(name), expected);

    // A second handle has its own position over the same bytes.
    KernelFile other = kernelOpen(name, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    ASSERT_NE(other, KERNEL_NO_FILE);
    EXPECT_NE(other, file);
    EXPECT_EQ(kernelRead(other, buffer, 1), 1);
    EXPECT_EQ(buffer[0], ten[0]);
    EXPECT_LT(kernelWrite(other, three, 3), 3) << "opened for reading, it takes no writes";
    kernelClose(other);
    kernelClose(file);
    // Only the two opens made by this test are counted; reading the file back through
    // readFileBytes adds none.
    EXPECT_EQ(kernel.counters().calls[KERNEL_SERVICE_OPEN], 2u);
    kernel.expectClean();
    EXPECT_NE(kernelMemoryRemove(name), 0);
}

#ifndef _WIN32
// A memory file over a descriptor: the descriptor's file read in place, by
// position, whatever has become of its name, and never written.
TEST(KernelMemory, OneOverADescriptorReadsItsFileByPosition) {
    KernelCheck kernel;
    const std::string path = scratchPath("described.bin");
    writeFileBytes(path, counting(10));
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // Moved off the start on purpose, so that a read through the shared position would either
    // begin at the wrong byte or be noticed when the position is checked again below.
    ASSERT_EQ(lseek(descriptor, 4, SEEK_SET), 4);
    char name[KERNEL_MEMORY_NAME_SIZE];
    ASSERT_NE(kernelMemoryCreateOverDescriptor(descriptor, name, sizeof name), 0);
    EXPECT_TRUE(isKernelMemoryName(name));
    EXPECT_EQ(kernelMemoryDescriptor(name), descriptor);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(kernelMemoryView(name, &bytes, &size), 0) << "its bytes are the file's, not in memory";
    ASSERT_EQ(::unlink(path.c_str()), 0);  // the name gone: the descriptor still reads the file
    KernelFile file = kernelOpen(name, KERNEL_MODE_READ, KERNEL_PERMISSION_READ);
    ASSERT_NE(file, KERNEL_NO_FILE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 10u);
    EXPECT_EQ(kernelSeek(file, 3, KERNEL_SEEK_START), 3u);
    uint8_t buffer[16] = {};
    EXPECT_EQ(kernelRead(file, buffer, 16), 7);
    const Bytes ten = counting(10);
    EXPECT_EQ(Bytes(buffer, buffer + 7), Bytes(ten.begin() + 3, ten.end()));
    EXPECT_EQ(kernelRead(file, buffer, 16), 0);
    EXPECT_EQ(lseek(descriptor, 0, SEEK_CUR), 4) << "the descriptor's own position is left alone";
    // Cleared first, so that a value left by an earlier call cannot pass for the one this open
    // must set.
    errno = 0;
    EXPECT_EQ(kernelOpen(name, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE), KERNEL_NO_FILE);
    EXPECT_EQ(errno, EACCES) << "read only";
    kernelClose(file);
    kernel.expectClean();
    EXPECT_NE(kernelMemoryRemove(name), 0);
    EXPECT_EQ(kernelMemoryDescriptor(name), -1);
    ::close(descriptor);
    // The number was valid until the close just above, so this shows that creation checks the
    // descriptor itself and not only its sign.
    EXPECT_EQ(kernelMemoryCreateOverDescriptor(descriptor, name, sizeof name), 0) << "a descriptor not open";
    EXPECT_EQ(kernelMemoryDescriptor("plain.bin"), -1);
}
#endif

TEST(KernelMemory, NamesOpenAsFilesDoAndRemovedOnesAreGone) {
    KernelCheck kernel;
    char name[KERNEL_MEMORY_NAME_SIZE], second[KERNEL_MEMORY_NAME_SIZE];
    // The full KERNEL_MEMORY_NAME_SIZE is required of the caller: one byte less is refused.
    EXPECT_EQ(kernelMemoryCreate(nullptr, 0, name, KERNEL_MEMORY_NAME_SIZE - 1), 0) << "no room for the name";
    // A null pointer is refused together with a size of 5, but accepted with a size of 0, which
    // makes an empty file.
    EXPECT_EQ(kernelMemoryCreate(nullptr, 5, name, sizeof name), 0) << "bytes that are not there";
    ASSERT_NE(kernelMemoryCreate(nullptr, 0, name, sizeof name), 0);
    ASSERT_NE(kernelMemoryCreate(nullptr, 0, second, sizeof second), 0);
    EXPECT_STRNE(name, second);

    // Mode 0x102 empties and writes; mode 2 keeps what is there.
    KernelFile file = kernelOpen(name, KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    ASSERT_NE(file, KERNEL_NO_FILE);
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(kernelWrite(file, three, 3), 3);
    kernelClose(file);
    // This handle is deliberately kept open across the removal below. Its position is set back to
    // the start before its bytes are read.
    file = kernelOpen(name, KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
    EXPECT_EQ(kernelSeek(file, 0, KERNEL_SEEK_END), 3u);
    EXPECT_EQ(readFileBytes(name), Bytes({1, 2, 3}));

    // Removed, the name opens no more, but a handle still open keeps its bytes.
    EXPECT_NE(kernelMemoryRemove(name), 0);
    // The second removal finds nothing under the name and answers 0.
    EXPECT_EQ(kernelMemoryRemove(name), 0);
    EXPECT_FALSE(fileExists(name));
    errno = 0;
    EXPECT_EQ(kernelOpen(name, KERNEL_MODE_READ, KERNEL_PERMISSION_READ), KERNEL_NO_FILE);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kernelOpen(name, KERNEL_MODE_CREATE_READ_WRITE, KERNEL_PERMISSION_WRITE), KERNEL_NO_FILE)
        << "a name the kernel did not give is not created";
    uint8_t buffer[3] = {};
    ASSERT_EQ(kernelSeek(file, 0, KERNEL_SEEK_START), 0u);
    EXPECT_EQ(kernelRead(file, buffer, 3), 3);
    EXPECT_EQ(buffer[2], 3);
    kernelClose(file);
    // The prefix alone, the number 0, a number not given out, and a number with a letter after it:
    // a name has to match in full to open.
    for (const char* never : {":memory:", ":memory:0", ":memory:999999", ":memory:1x"})
        EXPECT_EQ(kernelOpen(never, KERNEL_MODE_READ, KERNEL_PERMISSION_READ), KERNEL_NO_FILE) << never;
    // The refused second close must not lower the count of open files, which expectClean then
    // confirms.
    EXPECT_EQ(kernelClose(file), -1) << "a closed handle";
    kernel.expectClean();
    kernelMemoryRemove(second);
}

TEST(KernelMemory, InjectedFaultsFailAsOnAFile) {
    const Bytes bytes = counting(64);
    for (uint32_t kind : {KERNEL_FAULT_FAIL, KERNEL_FAULT_SHORT}) {
        for (uint32_t service : {KERNEL_SERVICE_OPEN, KERNEL_SERVICE_READ, KERNEL_SERVICE_WRITE, KERNEL_SERVICE_SEEK}) {
            SCOPED_TRACE(testing::Message() << "service " << service << " kind " << kind);
            const std::string memory = scratchMemoryFile(), path = scratchPath("faults.bin");
            writeFileBytes(memory, bytes);
            writeFileBytes(path, bytes);
            // Row 0 is the file and row 1 the memory file. The columns are the open, the call
            // under test, and the byte read next or -1, which shows where the position was left.
            int32_t results[2][3] = {};
            Bytes after[2];
            for (int which = 0; which < 2; ++which) {
                const std::string& name = which == 0 ? path : memory;
                // Made anew for each of the two, so that the fault's call 1 is counted afresh for
                // the memory file.
                KernelCheck kernel;
                kernelTestFailCall(service, 1, kind);
                KernelFile file = kernelOpen(name.c_str(), KERNEL_MODE_READ_WRITE, KERNEL_PERMISSION_WRITE);
                results[which][0] = file == KERNEL_NO_FILE ? -1 : 0;
                // The remaining results stay 0 and the contents stay empty, so a refused open
                // compares equal only if it was refused on both sides.
                if (file == KERNEL_NO_FILE) continue;
                uint8_t buffer[16] = {0x55};
                // The cast turns a failed seek into a negative number, which fits the table beside
                // the counts of the other services. When the open is under test but still
                // succeeds, the read branch runs.
                results[which][1] = service == KERNEL_SERVICE_WRITE  ? kernelWrite(file, buffer, 16)
                                    : service == KERNEL_SERVICE_SEEK ? int32_t(kernelSeek(file, 5, KERNEL_SEEK_START))
                                                                     : kernelRead(file, buffer, 16);
                results[which][2] = kernelRead(file, buffer, 1) == 1 ? buffer[0] : -1;
                kernelClose(file);
                kernel.expectClean();
                // Read after the close, so that bytes gathered in a write buffer have reached the
                // file.
                after[which] = readFileBytes(name);
            }
            // The two sides are compared with each other and not with fixed numbers; the exact
            // values for files are set by the injected-fault test above.
            EXPECT_EQ(std::vector<int32_t>(results[0], results[0] + 3),
                      std::vector<int32_t>(results[1], results[1] + 3));
            EXPECT_EQ(after[0], after[1]);
        }
    }
}
