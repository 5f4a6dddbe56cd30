// Saves, edits in place and compaction of PCX and DCX files, each safe as
// safe_write.h describes: done in a pending file and committed only when
// every step succeeded, the file as it was on any failure. pcxtool and the
// Python module both edit through these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../image/depth.h"
#include "../io/safe_write.h"
#include "../layout/layout.h"
#include "../operations/filter_host.h"

namespace pcxhost {

// A save as pcxtool and the Python module ask for one: where, at what depth,
// and how colours that do not fit the depth are reduced.
struct SaveOptions : PageSave {
    Dither dither = Dither::ErrorDiffusion;
};

// savePage with convertDepth, reducing as options.dither says.
int32_t savePage(const std::string& path, const KernelBitmap& source, const SaveOptions& options);

struct Compaction {
    FileLayout layout;
    uint64_t before = 0, after = 0;  // bytes
    // Asked to keep what a damaged file has: each page left out for lying
    // outside the page data, as outsidePageProblem names it.
    std::vector<std::string> lost;
};

// How an edit ended. On failure, kind says what failed and problem the whole
// reason: for Filter the filter's text and result name (result), with the
// system's reason where a write failed; for Format this library's refusal of
// a damaged file (result FLT_ERR_FORMAT); else the system's or this library's
// reason (result FLT_SUCCESS). error is the system's errno where problem gives
// the system's reason: a System failure's, as the failed call left it, or a
// Filter failure's whose write the system refused. A refusal that force
// overrides (forceOverrides) does not say how to give it: each front end
// says that its own way.
struct EditOutcome {
    int32_t result = FLT_SUCCESS;
    HostResult kind = HostResult::Success;
    int error = 0;
    std::string problem;
    int32_t pages = 0;  // in the file committed
    Compaction compaction;
    bool unchanged = false;  // there was nothing to do, and nothing was written
};

// The kind of a new file of `pages` pages named path: a DCX file for a name
// ending in .dcx (even of one page) and for several pages, else a plain PCX
// file.
FileKind newFileKind(const std::string& path, size_t pages);

// The refusal of several pages for a file named .pcx, which holds one page;
// empty when the name allows them.
std::string onePageNameProblem(const std::string& path, size_t pages);

// The kind of file an edit leaves at name with `after` pages, `was` the kind
// it had (Foreign: it is new). It keeps its kind; a plain PCX file that gains
// pages becomes a DCX file, which a .pcx name refuses (*misnamed says so); a
// new file is a DCX file, pages being added to it, unless its name says .pcx
// and it gets one page.
FileKind editedKind(const std::string& name, FileKind was, size_t after, std::string* misnamed);

// The refusal of the first page that a header cannot hold at the depth it
// is saved at (pageSizeProblem; bitsPerPixel 0 takes defaultSaveDepth), or
// empty when all fit.
std::string pagesSizeProblem(const std::vector<const KernelBitmap*>& pages, const SaveOptions& save);

// The filter's failure to write a file in one line, with the system's reason
// where the failed call left one in errno (read just after the call): the
// kernel's file services are the system's calls, and the filter gives up at
// the first failure. A reason that is no write's (a file the filter looked
// for) is left out rather than misleading.
std::string writeFailure(int32_t code, int error);
// The errno that writeFailure gives as the reason, 0 when it gives none.
int writeFailureErrno(int32_t code, int error);
// The filter's failure to write a file as an edit's outcome: Filter, with
// writeFailure's text and errno.
bool failedWriting(EditOutcome* outcome, int32_t code, int error);

// The PCX or DCX file at path compacted into a new pending file for target:
// the bytes no page uses dropped, each page's own bytes copied unchanged.
// An edit compacts its copy before the commit, so that every page loads as it
// did before: the filter leaves a deleted or replaced page's bytes in the
// file, and an 8-bit page stored just before them would take its palette from
// their end.
// With unchanged given, a file that is compact already sets it and opens no
// pending file. A page outside the page data is refused (outsidePageProblem),
// or with damaged left out and named in compaction->lost.
bool compactInto(const std::string& path, const Target& target, PendingFile* pending, Compaction* compaction,
                 std::string* problem, bool* unchanged = nullptr, bool damaged = false);

// The pages saved through the filter one after another into the empty file
// at path (a pending file, or a memory file of the kernel's): a plain PCX
// file for one page unless dcx, else a DCX file. A page saved at
// bitsPerPixel 0 takes defaultSaveDepth; save.placement is ignored. False
// (outcome set, as writeFailure words it) when the filter fails.
bool savePagesInto(const std::string& path, const std::vector<const KernelBitmap*>& pages, const SaveOptions& save,
                   bool dcx, EditOutcome* outcome);

// The pages as a new file at target, replacing what is there: a plain PCX
// file for one page unless dcx, else a DCX file (see newFileKind). A page saved at bitsPerPixel
// 0 takes defaultSaveDepth; save.placement is ignored. Here and in editSave a
// page the header cannot hold (pageSizeProblem) is refused before any file
// is touched.
bool writePages(const Target& target, const std::vector<const KernelBitmap*>& pages, const SaveOptions& save, bool dcx,
                EditOutcome* outcome);

// The bytes of a page of the file at path, as pageBytesOf gives them; false
// (problem set to "page N: " and the reason) for a page outside the file's
// page data, which has no bytes to copy.
bool copyablePageBytes(const std::string& path, const PageLayout& page, PageBytes* bytes, std::string* problem);

// Pages' bytes (pageBytesOf, or a PCX file's whole) as a new file at target,
// replacing what is there, each copied unchanged: a DCX file when dcx, else
// the one page as a plain PCX file (see newFileKind, and writePageFile for
// what is refused).
bool writePageCopies(const Target& target, const std::vector<PageBytes>& pages, bool dcx, std::string* problem);

// The images appended to, inserted in order before, or replacing in order
// the pages from save.page of the file (Append creates a missing file), under
// the edit lock; replaced DCX pages' bytes are compacted away. Adding to a
// foreign file is refused, and so is a first page beyond the file's, a page
// beyond the directory's 1023, and a second page for a plain PCX file named
// .pcx (Misnamed, a usage error). The file keeps its kind: a DCX file of one page stays one;
// a new file takes newFileKind. An image saved at bitsPerPixel 0 takes
// defaultSaveDepth.
bool editSave(const std::string& file, const std::vector<const KernelBitmap*>& images, const SaveOptions& save,
              bool force, EditOutcome* outcome);

// Pages' bytes (pageBytesOf, or a PCX file's whole) placed into the PCX or
// DCX file `file` under the edit lock: appended (Append creates a missing
// file), inserted in order before, or replacing page `page`. The file is
// written afresh from its own pages' bytes and the new ones, each copied
// unchanged, which leaves nothing unused in it. Refused: a foreign file, a
// page of it outside its page data (FLT_ERR_FORMAT), a first page beyond the file's, more
// pages than the directory's 1023, and a kind its name refuses (Misnamed;
// see editedKind). keeping, when given, is told of each of the file's own
// pages as it is taken.
bool editCopyPages(const std::string& file, const std::vector<PageBytes>& added, Placement placement, int32_t page,
                   bool force, EditOutcome* outcome, const std::function<void(const PageLayout&)>& keeping = nullptr);

// Page `page` (-1: the last) removed, the file compacted in the same step. A
// file whose directory is full, which the filter refuses, is written afresh
// from its other pages. A file that lists a page outside its page data (a
// cut file) is refused as compaction refuses it (FLT_ERR_FORMAT), or with
// damaged written afresh without that page and page `page`, each page lost
// named in outcome->compaction.lost.
bool editDelete(const std::string& file, int32_t page, bool force, EditOutcome* outcome, bool damaged = false);

// The file compacted in place; one that is compact already is left as it is
// (unchanged). damaged as compactInto takes it.
bool editCompact(const std::string& file, bool force, EditOutcome* outcome, bool damaged = false);

}  // namespace pcxhost
