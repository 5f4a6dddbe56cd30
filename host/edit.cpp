/*
 * Writes new PCX and DCX files and edits existing ones by saving, deleting or compacting pages. An
 * edit begins a FileEdit, works on its copy, may compact that copy into a second pending file, and
 * commits one of the two as the last step, so a failure on the way returns before the commit.
 * Problems travel in the EditOutcome: the text in `problem`, and the filter's code in `result`
 * when there is one.
 */
#include "edit.h"

#include <errno.h>
#include <string.h>

namespace pcxhost {

namespace {

// Returns false so that a caller can record the problem and leave in one statement; `result` keeps
// whatever it held.
bool failedWith(EditOutcome* outcome, const std::string& problem) {
    outcome->problem = problem;
    return false;
}

bool failedAs(EditOutcome* outcome, int32_t code) {
    outcome->result = code;
    return failedWith(outcome, resultLine(code));
}

// `error` is errno copied at the call, before building the text can change it.
bool failedWriting(EditOutcome* outcome, int32_t code, int error) {
    outcome->result = code;
    return failedWith(outcome, writeFailure(code, error));
}

// Each page as its header will hold it, or the refusal of the first that
// does not fit, before any file is touched.
bool headersHold(const std::vector<const KernelBitmap*>& pages, const SaveOptions& save, EditOutcome* outcome) {
    for (const KernelBitmap* page : pages) {
        // A depth of 0 in the options means each page's own default, so pages of one call may be
        // checked at different depths.
        int32_t depth = save.bitsPerPixel != 0 ? save.bitsPerPixel : defaultSaveDepth(*page);
        std::string problem = pageSizeProblem(page->handle.width, page->handle.height, depth);
        if (!problem.empty()) return failedWith(outcome, problem);
    }
    return true;
}

// The edit's pending result counted, while the lock keeps other editors out, and committed.
bool commitEdit(FileEdit* edit, PendingFile* done, EditOutcome* outcome) {
    // Counted from the pending file's own path, so this comes before the commit.
    countPages(done->path(), &outcome->pages);
    std::string problem;
    return edit->commit(done, &problem) || failedWith(outcome, problem);
}

// The edit's copy compacted into `compacted`.
bool compactCopy(FileEdit* edit, PendingFile* compacted, EditOutcome* outcome) {
    std::string problem;
    if (compactInto(edit->copy().path(), edit->target(), compacted, &outcome->compaction, &problem)) return true;
    return failedWith(outcome, "the edited file could not be compacted: " + problem);
}

}  // namespace

std::string resultLine(int32_t code) { return std::string(fltResultText(code)) + " (" + fltResultName(code) + ")"; }

std::string writeFailure(int32_t code, int error) {
    // Just these reasons (disk full, quota, file too large, I/O error, read-only file system) are
    // worth showing. With another errno, or a code other than a write or create failure, the
    // result line stands alone, since errno may then come from something unrelated.
    bool writeReason = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS;
    if (code != FLT_ERR_WRITE && code != FLT_ERR_CREATE) writeReason = false;
    return resultLine(code) + (writeReason ? std::string(": ") + strerror(error) : "");
}

bool compactInto(const std::string& path, const Target& target, PendingFile* pending, Compaction* compaction,
                 std::string* problem) {
    // Both refusals come before the pending file is opened. The layout stays in `compaction` for
    // the caller, on failure too.
    if (!examineFile(path, &compaction->layout)) {
        *problem = compaction->layout.problem;
        return false;
    }
    if (compaction->layout.kind == FileKind::Foreign) {
        *problem = resultLine(FLT_ERR_FORMAT);
        return false;
    }
    compaction->before = compaction->layout.size;
    return pending->open(target, problem) &&
           compactFile(compaction->layout, path, pending->fd(), problem, &compaction->after);
}

// Saves the pages one by one into a single pending file. Without dcx the first page starts a plain
// file and later ones are appended; with dcx even the first is appended.
bool writePages(const Target& target, const std::vector<const KernelBitmap*>& pages, const SaveOptions& save, bool dcx,
                EditOutcome* outcome) {
    if (!headersHold(pages, save, outcome)) return false;
    PendingFile pending;
    std::string problem;
    if (!pending.open(target, &problem)) return failedWith(outcome, problem);
    for (size_t i = 0; i < pages.size(); ++i) {
        SaveOptions page = save;
        // Appended to the empty pending file, the first page starts a DCX file of one page.
        page.placement = i == 0 && !dcx ? Placement::NewFile : Placement::Append;
        if (page.bitsPerPixel == 0) page.bitsPerPixel = defaultSaveDepth(*pages[i]);
        // Cleared so that a value left by an earlier call is not reported as the reason for this
        // failure.
        errno = 0;
        int32_t result = savePage(pending.path(), *pages[i], page);
        if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
    }
    outcome->pages = int32_t(pages.size());
    return pending.commit(target, &problem) || failedWith(outcome, problem);
}

bool editSave(const std::string& file, const std::vector<const KernelBitmap*>& images, const SaveOptions& save,
              bool force, EditOutcome* outcome) {
    if (!headersHold(images, save, outcome)) return false;
    bool placed = save.placement == Placement::Insert || save.placement == Placement::Replace;
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, save.placement == Placement::Append, &problem)) return failedWith(outcome, problem);
    // Looked at under the lock: the file as the editor before left it.
    FileStart start = readFileStart(edit.copy().path());
    // Adding to a file that is not ours would start it afresh: refused.
    if (edit.existed() && start.kind == FileKind::Foreign) return failedAs(outcome, FLT_ERR_FORMAT);
    // Insert may also name the place after the last page: in a file of 3 pages, Insert takes up to
    // 4 and Replace up to 3.
    int32_t limit = save.placement == Placement::Insert ? start.pageCount + 1 : start.pageCount;
    if (placed && save.page > limit) return failedAs(outcome, FLT_ERR_PAGE_RANGE);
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
    // Other placements commit the edited copy as it is; a Replace in a DCX file commits the
    // compacted one.
    if (save.placement == Placement::Replace && start.kind == FileKind::Dcx) {
        if (!compactCopy(&edit, &compacted, outcome)) return false;
        done = &compacted;
    }
    return commitEdit(&edit, done, outcome);
}

bool editDelete(const std::string& file, int32_t page, bool force, EditOutcome* outcome) {
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, false, &problem)) return failedWith(outcome, problem);
    errno = 0;
    int32_t result = deletePage(edit.copy().path(), page);
    if (result != FLT_SUCCESS) return failedWriting(outcome, result, errno);
    PendingFile compacted;
    // The compacted file is committed, not the copy the page was deleted from, and a failed
    // compaction ends the edit before that.
    return compactCopy(&edit, &compacted, outcome) && commitEdit(&edit, &compacted, outcome);
}

bool editCompact(const std::string& file, bool force, EditOutcome* outcome) {
    FileEdit edit;
    std::string problem;
    if (!edit.begin(file, force, false, &problem)) return failedWith(outcome, problem);
    PendingFile compacted;
    // Called directly rather than through compactCopy, whose message speaks of an edited file;
    // nothing was edited here.
    if (!compactInto(edit.copy().path(), edit.target(), &compacted, &outcome->compaction, &problem))
        return failedWith(outcome, problem);
    return commitEdit(&edit, &compacted, outcome);
}

}  // namespace pcxhost
