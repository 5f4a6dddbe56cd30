#include "edit.h"

#include <errno.h>
#include <string.h>

#include "dcx/dcx_format.h"
#include "host/image/image_io.h"
#include "host/inspect/inspect.h"
#include "host/io/edit_lock.h"

namespace pcxhost {

namespace {

bool failedWith(EditOutcome* outcome, HostResult kind, const std::string& problem, int error = 0) {
    outcome->kind = kind;
    outcome->error = error;
    outcome->problem = problem;
    return false;
}

// A step that failed for a call of the system's: its errno as the call left
// it. Each such step starts with errno cleared, so that a refusal of the
// step's own, which no call failed for, reads 0.
bool failedCall(EditOutcome* outcome, const std::string& problem) {
    return failedWith(outcome, HostResult::System, problem, errno);
}

bool failedAs(EditOutcome* outcome, int32_t code) {
    outcome->result = code;
    return failedWith(outcome, HostResult::Filter, resultLine(code));
}

// A file this library refuses as damaged, whatever the filter makes of it.
bool failedDamaged(EditOutcome* outcome, const std::string& problem) {
    outcome->result = FLT_ERR_FORMAT;
    return failedWith(outcome, HostResult::Format, problem);
}

// The edit could not begin: the lock's failure or refusal as it gives it.
bool failedToBegin(EditOutcome* outcome, const FileEdit& edit, const std::string& problem) {
    return failedWith(outcome, edit.failure().kind, problem, edit.failure().error);
}

// Each page as its header will hold it, or the refusal of the first that
// does not fit, before any file is touched.
bool headersHold(const std::vector<const KernelBitmap*>& pages, const SaveOptions& save, EditOutcome* outcome) {
    std::string problem = pagesSizeProblem(pages, save);
    return problem.empty() || failedWith(outcome, HostResult::Unfit, problem);
}

// The edit's pending result counted, while the lock keeps other editors out, and committed.
bool commitEdit(FileEdit* edit, PendingFile* done, EditOutcome* outcome) {
    countPages(done->path(), &outcome->pages);
    std::string problem;
    errno = 0;
    return edit->commit(done, &problem) || failedCall(outcome, problem);
}

// The edit's copy compacted into `compacted`.
bool compactCopy(FileEdit* edit, PendingFile* compacted, EditOutcome* outcome) {
    std::string problem;
    errno = 0;
    if (compactInto(edit->copy().path(), edit->target(), compacted, &outcome->compaction, &problem)) return true;
    return failedCall(outcome, "the edited file could not be compacted: " + problem);
}

// The pages of the file at path but page `dropped` (0: none), written as a
// new pending file `into` for target: a DCX file when asDcx, else the one
// page as a plain PCX file; each page's own bytes copied unchanged, once
// however often it is listed. A page outside the page data is refused as
// compaction refuses it, or with damaged left out and named in
// outcome->compaction.lost.
bool rewritePages(const std::string& path, int32_t dropped, bool asDcx, const Target& target, PendingFile* into,
                  EditOutcome* outcome, bool damaged = false) {
    FileLayout& layout = outcome->compaction.layout;
    errno = 0;
    if (!inspectFile(path, &layout)) return failedCall(outcome, layout.problem);
    outcome->compaction.before = layout.size;
    if (dropped != 0) layout.pages.erase(layout.pages.begin() + (dropped - 1));
    std::vector<PageBytes> pages;
    std::string problem;
    if (!pageCopiesOf(layout, path, &pages, &problem, damaged ? &outcome->compaction.lost : nullptr))
        return failedDamaged(outcome, problem);
    return (into->open(target, &problem) &&
            writePageFile(pages, asDcx, into->output(), &problem, &outcome->compaction.after)) ||
           failedCall(outcome, problem);
}

bool misnamedAs(EditOutcome* outcome, const std::string& problem) {
    return failedWith(outcome, HostResult::Misnamed, problem);
}

}  // namespace

// One page under any extension but .dcx makes a plain PCX file; two pages make a DCX file whatever
// the name.
FileKind newFileKind(const std::string& path, size_t pages) {
    return pages > 1 || extensionOf(path) == "dcx" ? FileKind::Dcx : FileKind::Pcx;
}

// An empty answer means the name will do. Names other than .pcx are never refused here, whatever
// the count.
std::string onePageNameProblem(const std::string& path, size_t pages) {
    if (pages <= 1 || extensionOf(path) != "pcx") return "";
    return "a .pcx file holds one page, and this would give it " + std::to_string(pages) +
           "; name it .dcx for a file of several pages";
}

// Decides the kind an edited file ends as; callers pass Foreign in `was` for a file that did not
// exist. A DCX file stays DCX, even with one page left and even when named .pcx. A PCX file with
// one page after the edit stays PCX. A new one-page file is PCX if named .pcx, else DCX. A PCX
// file that grows to 2 pages becomes DCX, and `misnamed` is filled if its name ends in .pcx.
FileKind editedKind(const std::string& name, FileKind was, size_t after, std::string* misnamed) {
    const bool onePcxPage = after == 1 && (was == FileKind::Pcx || extensionOf(name) == "pcx");
    const FileKind kind = was != FileKind::Dcx && onePcxPage ? FileKind::Pcx : FileKind::Dcx;
    *misnamed = kind == FileKind::Dcx && was != FileKind::Dcx ? onePageNameProblem(name, after) : "";
    return kind;
}

// Gives the first problem found, or an empty string. A depth of 0 in the options is resolved per
// page, as the saving loops do, so the check sees the depth that will be written.
std::string pagesSizeProblem(const std::vector<const KernelBitmap*>& pages, const SaveOptions& save) {
    for (const KernelBitmap* page : pages) {
        int32_t depth = save.bitsPerPixel != 0 ? save.bitsPerPixel : defaultSaveDepth(*page);
        std::string problem = pageSizeProblem(page->handle.width, page->handle.height, depth);
        if (!problem.empty()) return problem;
    }
    return "";
}

int writeFailureErrno(int32_t code, int error) {
    bool writeReason = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS;
    return writeReason && (code == FLT_ERR_WRITE || code == FLT_ERR_CREATE) ? error : 0;
}

std::string writeFailure(int32_t code, int error) {
    const int reason = writeFailureErrno(code, error);
    return resultLine(code) + (reason != 0 ? std::string(": ") + strerror(reason) : "");
}

bool failedWriting(EditOutcome* outcome, int32_t code, int error) {
    outcome->result = code;
    return failedWith(outcome, HostResult::Filter, writeFailure(code, error), writeFailureErrno(code, error));
}

bool compactInto(const std::string& path, const Target& target, PendingFile* pending, Compaction* compaction,
                 std::string* problem, bool* unchanged, bool damaged) {
    if (!inspectFile(path, &compaction->layout)) {
        *problem = compaction->layout.problem;
        return false;
    }
    if (compaction->layout.kind == FileKind::Foreign) {
        *problem = resultLine(FLT_ERR_FORMAT);
        return false;
    }
    compaction->before = compaction->layout.size;
    if (unchanged != nullptr && (*unchanged = alreadyCompact(compaction->layout, path))) {
        compaction->after = compaction->before;
        return true;
    }
    return pending->open(target, problem) && compactFile(compaction->layout, path, pending->output(), problem,
                                                         &compaction->after, damaged ? &compaction->lost : nullptr);
}

int32_t savePage(const std::string& path, const KernelBitmap& source, const SaveOptions& options) {
    return savePage(path, source, options, [&options](const KernelBitmap& from, int32_t bitsPerPixel) {
        return convertDepth(from, bitsPerPixel, options.dither);
    });
}

bool savePagesInto(const std::string& path, const std::vector<const KernelBitmap*>& pages, const SaveOptions& save,
                   bool dcx, EditOutcome* outcome) {
    for (size_t i = 0; i < pages.size(); ++i) {
        SaveOptions page = save;
        // Appended to the empty file, the first page starts a DCX file of one page.
        page.placement = i == 0 && !dcx ? Placement::NewFile : Placement::Append;
        if (page.bitsPerPixel == 0) page.bitsPerPixel = defaultSaveDepth(*pages[i]);
        errno = 0;
        int32_t result = savePage(path, *pages[i], page);
        if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
    }
    outcome->pages = int32_t(pages.size());
    return true;
}

bool writePages(const Target& target, const std::vector<const KernelBitmap*>& pages, const SaveOptions& save, bool dcx,
                EditOutcome* outcome) {
    if (!headersHold(pages, save, outcome)) return false;
    PendingFile pending;
    std::string problem;
    errno = 0;
    if (!pending.open(target, &problem)) return failedCall(outcome, problem);
    if (!savePagesInto(pending.path(), pages, save, dcx, outcome)) return false;
    errno = 0;
    return pending.commit(target, &problem) || failedCall(outcome, problem);
}

bool copyablePageBytes(const std::string& path, const PageLayout& page, PageBytes* bytes, std::string* problem) {
    *problem = outsidePageProblem(page);
    if (!problem->empty()) return false;
    *bytes = pageBytesOf(path, page);
    return true;
}

// The && chain keeps the order open, write, commit, and stops at the first failure with its text
// in `problem`.
bool writePageCopies(const Target& target, const std::vector<PageBytes>& pages, bool dcx, std::string* problem) {
    PendingFile pending;
    return pending.open(target, problem) && writePageFile(pages, dcx, pending.output(), problem) &&
           pending.commit(target, problem);
}

bool editSave(const std::string& file, const std::vector<const KernelBitmap*>& images, const SaveOptions& save,
              bool force, EditOutcome* outcome) {
    if (!headersHold(images, save, outcome)) return false;
    bool placed = save.placement == Placement::Insert || save.placement == Placement::Replace;
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, save.placement == Placement::Append, &problem))
        return failedToBegin(outcome, edit, problem);
    // Looked at under the lock: the file as the editor before left it.
    FileStart start = readFileStart(edit.copy().path());
    // Adding to a file that is not ours would start it afresh: refused.
    if (edit.existed() && start.kind == FileKind::Foreign) return failedAs(outcome, FLT_ERR_FORMAT);
    int32_t limit = save.placement == Placement::Insert ? start.pageCount + 1 : start.pageCount;
    if (placed && save.page > limit) return failedAs(outcome, FLT_ERR_PAGE_RANGE);
    const int32_t before = edit.existed() ? start.pageCount : 0;
    const size_t after = size_t(before) + (save.placement == Placement::Replace ? 0 : images.size());
    if (after > DCX_MAX_PAGES) return failedWith(outcome, HostResult::TooManyPages, pageLimitText());
    std::string misnamed;
    const FileKind kind = editedKind(file, edit.existed() ? start.kind : FileKind::Foreign, after, &misnamed);
    if (!misnamed.empty()) return misnamedAs(outcome, misnamed);
    for (size_t k = 0; k < images.size(); ++k) {
        SaveOptions options = save;
        options.page = save.page + int32_t(k);  // inserted in order before page N
        if (options.bitsPerPixel == 0) options.bitsPerPixel = defaultSaveDepth(*images[k]);
        errno = 0;
        int32_t result = savePage(edit.copy().path(), *images[k], options);
        if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
    }
    PendingFile compacted;
    PendingFile* done = &edit.copy();
    if (readFileStart(done->path()).kind != kind) {
        // The filter rewrites a one-page file it replaces in as a plain PCX
        // file, and appends to a new one as a DCX file.
        if (!rewritePages(done->path(), 0, kind == FileKind::Dcx, edit.target(), &compacted, outcome)) return false;
        done = &compacted;
    } else if (save.placement == Placement::Replace && start.kind == FileKind::Dcx) {
        if (!compactCopy(&edit, &compacted, outcome)) return false;
        done = &compacted;
    }
    return commitEdit(&edit, done, outcome);
}

bool editCopyPages(const std::string& file, const std::vector<PageBytes>& added, Placement placement, int32_t page,
                   bool force, EditOutcome* outcome, const std::function<void(const PageLayout&)>& keeping) {
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, placement == Placement::Append, &problem))
        return failedToBegin(outcome, edit, problem);
    std::vector<PageBytes> pages;
    FileKind was = FileKind::Foreign;
    if (edit.existed()) {
        FileLayout layout;
        errno = 0;
        if (!inspectFile(edit.copy().path(), &layout)) return failedCall(outcome, layout.problem);
        if (layout.kind == FileKind::Foreign) return failedAs(outcome, FLT_ERR_FORMAT);
        was = layout.kind;
        for (const PageLayout& kept : layout.pages) {
            PageBytes bytes;
            if (!copyablePageBytes(edit.copy().path(), kept, &bytes, &problem))
                return failedDamaged(outcome, file + " " + problem);
            if (keeping) keeping(kept);
            pages.push_back(bytes);
        }
    }
    const bool placed = placement != Placement::Append;
    int32_t limit = placement == Placement::Insert ? int32_t(pages.size()) + 1 : int32_t(pages.size());
    if (placed && page > limit) return failedAs(outcome, FLT_ERR_PAGE_RANGE);
    int32_t first = placed ? page : int32_t(pages.size()) + 1;
    if (placement == Placement::Replace) pages.erase(pages.begin() + (first - 1));
    pages.insert(pages.begin() + (first - 1), added.begin(), added.end());
    if (pages.size() > DCX_MAX_PAGES) return failedWith(outcome, HostResult::TooManyPages, pageLimitText());
    std::string misnamed;
    const bool asDcx = editedKind(file, was, pages.size(), &misnamed) == FileKind::Dcx;
    if (!misnamed.empty()) return misnamedAs(outcome, misnamed);
    PendingFile pending;
    errno = 0;
    if (!pending.open(edit.target(), &problem) || !writePageFile(pages, asDcx, pending.output(), &problem) ||
        !edit.commit(&pending, &problem))
        return failedCall(outcome, problem);
    outcome->pages = int32_t(pages.size());
    return true;
}

bool editDelete(const std::string& file, int32_t page, bool force, EditOutcome* outcome, bool damaged) {
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, false, &problem)) return failedToBegin(outcome, edit, problem);
    PendingFile compacted;
    FileStart start = readFileStart(edit.copy().path());
    // The filter takes any file that is not a DCX file for a single page;
    // a file of neither kind is refused for what it is, as every edit does.
    if (start.kind == FileKind::Foreign) return failedAs(outcome, FLT_ERR_FORMAT);
    // Refused before the directory changes, so that the page named is the
    // one the file lists.
    const std::string outside = start.kind == FileKind::Dcx ? firstOutsidePage(edit.copy().path()) : "";
    if (!outside.empty() && !damaged) return failedDamaged(outcome, outside);
    if (!outside.empty() || (start.kind == FileKind::Dcx && start.pageCount == int32_t(DCX_MAX_PAGES))) {
        // The filter refuses a full directory whatever the page, and can
        // drop only the one page: the file is written afresh from its other
        // pages, compact as it is written.
        if (start.pageCount < 2) return failedAs(outcome, FLT_ERR_SINGLE_PAGE);
        if (page == -1) page = start.pageCount;
        if (page < 1 || page > start.pageCount) return failedAs(outcome, FLT_ERR_PAGE_RANGE);
        return rewritePages(edit.copy().path(), page, true, edit.target(), &compacted, outcome, damaged) &&
               commitEdit(&edit, &compacted, outcome);
    }
    errno = 0;
    int32_t result = deletePage(edit.copy().path(), page);
    if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
    return compactCopy(&edit, &compacted, outcome) && commitEdit(&edit, &compacted, outcome);
}

bool editCompact(const std::string& file, bool force, EditOutcome* outcome, bool damaged) {
    FileEdit edit;
    std::string problem;
    // Read where it is: a file compact already is then left without a byte written.
    if (!edit.begin(file, force, false, &problem, false)) return failedToBegin(outcome, edit, problem);
    PendingFile compacted;
    errno = 0;
    if (!compactInto(edit.target().path, edit.target(), &compacted, &outcome->compaction, &problem, &outcome->unchanged,
                     damaged)) {
        const FileLayout& layout = outcome->compaction.layout;
        if (listsOutsidePage(layout)) return failedDamaged(outcome, problem);
        // Read, but no PCX or DCX file: refused as every other edit refuses one.
        if (layout.problem.empty() && layout.kind == FileKind::Foreign) return failedAs(outcome, FLT_ERR_FORMAT);
        return failedCall(outcome, problem);
    }
    if (!outcome->unchanged) return commitEdit(&edit, &compacted, outcome);
    outcome->pages = int32_t(outcome->compaction.layout.pages.size());
    return true;
}

}  // namespace pcxhost
