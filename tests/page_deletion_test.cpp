// fltDeletePage and dcxDeleteEntry: only the directory changes, by exactly the
// bytes listed; refusals leave the file as it was.
#include <gtest/gtest.h>

#include "dcx/dcx.h"
#include "host/base/filter_library.h"
#include "interface/flt_result.h"
#include "testing/test_files.h"

namespace {

// A DCX file whose directory lists offsets as given (in that order), with
// page bytes from 4100 to the end; an empty list is the magic and a zero.
Bytes dcxWithEntries(const std::vector<uint32_t>& entries, uint32_t fileSize) {
    // The directory helper must return the full fileSize bytes, because the loop below writes up
    // to that index without growing the buffer.
    Bytes bytes = dcxDirectoryBytes(entries, fileSize);
    // The value changes from byte to byte, so page data that was moved or overwritten shows up
    // when whole files are compared.
    for (uint32_t i = 4100; i < fileSize; ++i) bytes[i] = static_cast<uint8_t>(i * 13);
    return bytes;
}

// Slots past the end of `entries` keep their old value, so a list after a deletion has to name its
// closing zero. Taking page 2 out of {P1, P2, P3} is written as {P1, P3, 0}. The argument is a
// copy, so the caller's bytes stay as they were.
Bytes replaceDirectory(Bytes bytes, const std::vector<uint32_t>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) setDcxEntry(&bytes, i, entries[i]);
    return bytes;
}

int32_t deletePage(const std::string& path, int32_t page) {
    DeleteRequest request{path.c_str(), page};
    return filter().fltDeletePage(&request);
}

// P3 lies before P2 in the file, so page numbers have to follow the order of the list and not the
// order of the offsets. 4100 is the first byte behind a full directory: 4 bytes of magic and 1024
// slots of 4 bytes.
const uint32_t P1 = 4100, P2 = 4300, P3 = 4200, SIZE = 4500;

TEST(PageDeletion, RemovesTheEntryAndNothingElse) {
    std::vector<uint32_t> full(1023);
    // The last offset is 4100 + 1022 = 5122, inside the 5200 bytes the file gets, so the refusal
    // of these cases does not come from an entry past the end.
    for (uint32_t i = 0; i < 1023; ++i) full[i] = 4100 + i;
    struct Case {
        const char* what;
        Bytes file;
        int32_t page;
        int32_t result;
        std::vector<uint32_t> entriesAfter;  // entries 0 on, written over the old ones
        uint32_t bytesWritten;
    };
    // The byte counts are the magic plus the slots that remain, closing zero included: three pages
    // become two entries and a zero, 4 + 3 * 4 = 16, and two pages give 4 + 2 * 4 = 12. A page
    // offset below that count would point into the bytes being rewritten, as 8 does against 16.
    const Case cases[] = {
        {"page 2 of 3", dcxWithEntries({P1, P2, P3}, SIZE), 2, FLT_SUCCESS, {P1, P3, 0}, 16},
        {"page -1 is the last", dcxWithEntries({P1, P2, P3}, SIZE), -1, FLT_SUCCESS, {P1, P2, 0}, 16},
        {"page 1 of 3", dcxWithEntries({P1, P2, P3}, SIZE), 1, FLT_SUCCESS, {P2, P3, 0}, 16},
        {"page 1 of 2", dcxWithEntries({P1, P2}, SIZE), 1, FLT_SUCCESS, {P2, 0}, 12},
        {"one page listed", dcxWithEntries({P1}, SIZE), 1, FLT_ERR_SINGLE_PAGE, {}, 0},
        {"empty list", dcxWithEntries({}, SIZE), -1, FLT_ERR_SINGLE_PAGE, {}, 0},
        {"plain PCX file", Bytes(300, 10), 1, FLT_ERR_SINGLE_PAGE, {}, 0},
        {"file shorter than the magic", Bytes{0xB1, 0x68}, 1, FLT_ERR_SINGLE_PAGE, {}, 0},
        {"page 0", dcxWithEntries({P1, P2, P3}, SIZE), 0, FLT_ERR_PAGE_RANGE, {}, 0},
        {"page -2", dcxWithEntries({P1, P2, P3}, SIZE), -2, FLT_ERR_PAGE_RANGE, {}, 0},
        {"page beyond the list", dcxWithEntries({P1, P2, P3}, SIZE), 4, FLT_ERR_PAGE_RANGE, {}, 0},
        {"1023 pages listed, page 1", dcxWithEntries(full, 5200), 1, FLT_ERR_PAGE_RANGE, {}, 0},
        {"1023 pages listed, last page", dcxWithEntries(full, 5200), -1, FLT_ERR_PAGE_RANGE, {}, 0},
        {"short area", replaceDirectory(dcxWithEntries({}, 4400), {16, 4200, 0}), 1, FLT_SUCCESS, {4200, 0}, 12},
        // Entries that stay must lie inside the file, behind the rewritten bytes.
        {"an entry past the end stays", dcxWithEntries({P1, 0x90000000, P3}, SIZE), 1, FLT_ERR_WRITE, {}, 0},
        {"the entry past the end goes", dcxWithEntries({P1, 0x90000000, P3}, SIZE), 2, FLT_SUCCESS, {P1, P3, 0}, 16},
        {"an entry at the end stays", dcxWithEntries({P1, SIZE, P3}, SIZE), -1, FLT_ERR_WRITE, {}, 0},
        {"a page in the rewritten bytes stays", dcxWithEntries({P1, 8, P3}, SIZE), 1, FLT_ERR_WRITE, {}, 0},
        {"the page in the rewritten bytes goes", dcxWithEntries({P1, 8, P3}, SIZE), 2, FLT_SUCCESS, {P1, P3, 0}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("delete.dcx");
        writeFileBytes(path, c.file);
        kernelTestTrace(1);
        EXPECT_EQ(deletePage(path, c.page), c.result);
        KernelTraceEntry trace[64];
        // The trace is fetched straight after the deletion, before the checks below read the file
        // again.
        uint32_t n = kernelTestTraceGet(trace, 64);
        uint32_t written = 0;
        // The second bound keeps the loop inside the array if the returned count is larger than
        // 64.
        for (uint32_t i = 0; i < n && i < 64; ++i) {
            if (trace[i].service == KERNEL_SERVICE_OPEN) {
                // Refused deletions are held to the same mode and permission, since the file is
                // opened before its directory can be judged.
                EXPECT_EQ(trace[i].arg1, KERNEL_MODE_READ_WRITE);
                EXPECT_EQ(trace[i].arg2, KERNEL_PERMISSION_WRITE);
            }
            // For a write, arg1 is the byte count. Adding the counts up fixes the total without
            // fixing how many calls it is split into.
            if (trace[i].service == KERNEL_SERVICE_WRITE) written += trace[i].arg1;
        }
        // For a refusal this is 0, which is stricter than an unchanged file: rewriting the same
        // bytes would fail here.
        EXPECT_EQ(written, c.bytesWritten);
        kernel.expectClean();
        // The whole file is compared, so a deletion must also keep the file's length and leave the
        // bytes of the removed page in place.
        Bytes expected = c.result == FLT_SUCCESS ? replaceDirectory(c.file, c.entriesAfter) : c.file;
        EXPECT_EQ(readFileBytes(path), expected);
    }
}

TEST(PageDeletion, TwoPagesBecomeOneAndThenRefuse) {
    std::string path = scratchPath("two.dcx");
    writeFileBytes(path, dcxWithEntries({P1, P2}, SIZE));
    EXPECT_EQ(deletePage(path, 2), FLT_SUCCESS);
    // This depends on the deletion before it, which left P1 as the single entry. The refusal must
    // not touch the directory again, as the comparison below expects one zero written over P2's
    // slot and nothing more.
    EXPECT_EQ(deletePage(path, 1), FLT_ERR_SINGLE_PAGE);
    EXPECT_EQ(readFileBytes(path), replaceDirectory(dcxWithEntries({P1, P2}, SIZE), {P1, 0}));
}

TEST(PageDeletion, NamesAndOpenFailures) {
    KernelCheck kernel;
    DeleteRequest noName{nullptr, 1};
    EXPECT_EQ(filter().fltDeletePage(&noName), FLT_ERR_NO_FILE_NAME);
    // Has to come before the next deletion, which does reach the kernel. A null name is refused
    // without a single kernel call.
    EXPECT_EQ(kernel.counters().allCalls, 0u);
    EXPECT_EQ(deletePage(scratchPath("missing.dcx"), 1), FLT_ERR_OPEN);
    EXPECT_FALSE(fileExists(scratchPath("missing.dcx"))) << "deletion created a file";
    kernel.expectClean();
}

TEST(PageDeletion, FailingServices) {
    const Bytes file = dcxWithEntries({P1, P2, P3}, SIZE);
    struct Case {
        const char* what;
        // `call` counts the calls of that one service from 1. The numbers record the order of work
        // in a deletion: seek 1 is for reading the directory, seek 2 finds the file size and seek
        // 3 goes before the write. Adding or moving a seek in the deletion means renumbering these
        // cases.
        uint32_t service, call, kind;
        int32_t result;
        // False just for the short write, where some of the new directory may already be in the
        // file when the error is noticed.
        bool unchanged;
    };
    const Case cases[] = {
        {"open", KERNEL_SERVICE_OPEN, 1, KERNEL_FAULT_FAIL, FLT_ERR_OPEN, true},
        {"working copy not allocated", KERNEL_SERVICE_ALLOCATE, 1, KERNEL_FAULT_FAIL, FLT_ERR_NO_MEMORY, true},
        {"directory write short", KERNEL_SERVICE_WRITE, 1, KERNEL_FAULT_SHORT, FLT_ERR_WRITE, false},
        {"directory write fails", KERNEL_SERVICE_WRITE, 1, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, true},
        {"directory read seek", KERNEL_SERVICE_SEEK, 1, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, true},
        {"directory read seek lands elsewhere", KERNEL_SERVICE_SEEK, 1, KERNEL_FAULT_ELSEWHERE, FLT_ERR_WRITE, true},
        {"file size", KERNEL_SERVICE_SEEK, 2, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, true},
        {"seek before the write", KERNEL_SERVICE_SEEK, 3, KERNEL_FAULT_FAIL, FLT_ERR_WRITE, true},
        {"seek before the write lands elsewhere", KERNEL_SERVICE_SEEK, 3, KERNEL_FAULT_ELSEWHERE, FLT_ERR_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelCheck kernel;
        std::string path = scratchPath("fault.dcx");
        writeFileBytes(path, file);
        // Armed right before the deletion, so that the call number refers to the deletion's own
        // calls.
        kernelTestFailCall(c.service, c.call, c.kind);
        EXPECT_EQ(deletePage(path, 2), c.result);
        // Shows that the numbered call was really reached. Without it, a case could pass on the
        // same result code from some other cause.
        EXPECT_EQ(kernel.counters().faultsInjected, 1u);
        kernel.expectClean();
        Bytes after = readFileBytes(path);
        // Holds for the short write too: the directory is rewritten in place, so even a write that
        // breaks off leaves the length alone.
        EXPECT_EQ(after.size(), file.size());
        if (c.unchanged) EXPECT_EQ(after, file);
    }
}

}  // namespace
