#include "convert.h"

#include <unistd.h>

#include <map>

#include "host/io/safe_write.h"

namespace pcxhost {

ExtractedPage checkExtracted(const std::string& path, int32_t page, uint64_t maxPixels, bool damaged,
                             const PageDescription* described, const PageScan* scanned) {
    ExtractedPage extracted;
    extracted.inspection = inspectPage(path, page, maxPixels, described, scanned);
    // A negative origin is read as the filter reads it.
    extracted.verdict = loadVerdict(extracted.inspection, damaged);
    return extracted;
}

bool decodeExtracted(const std::string& path, ExtractedPage* page) {
    if (page->verdict != LoadVerdict::Load) return false;
    page->result = loadInspectedPage(path, page->inspection, &page->bitmap);
    page->info = page->inspection.info;
    return page->result == FLT_SUCCESS;
}

namespace {

bool failedWith(ConversionOutcome* outcome, const std::string& problem, HostFailure failure = {HostResult::File}) {
    outcome->problem = problem;
    outcome->kind = failure.kind;
    outcome->error = failure.error;
    return false;
}

bool filterFailed(ConversionOutcome* outcome, int32_t result) {
    outcome->result = result;
    outcome->kind = HostResult::Filter;
    return false;
}

}  // namespace

bool convertFile(const std::string& path, const FileConversion& conversion, ConversionOutcome* outcome) {
    const std::vector<std::string>& names = conversion.outputs;
    const bool isDocument = conversion.document != nullptr;
    PageDescription firstPage;  // page 1's, described as the pages are counted
    const int32_t counted = countPages(path, &outcome->pages, &firstPage);
    if (counted != FLT_SUCCESS) return filterFailed(outcome, counted);
    const int32_t pages = outcome->pages;
    if (names.size() != (isDocument ? 1u : size_t(pages)))
        return failedWith(outcome, std::to_string(names.size()) + " names for " + std::to_string(pages) + " pages");
    for (const std::string& name : names)
        if (sameFile(name, path)) return failedWith(outcome, overInputProblem(name, path));
    // A page listed many times is checked and decoded once: its later
    // listings take the inspection and the bitmap of its first, kept until
    // the last of them is written.
    const std::vector<int32_t> listed = firstListings(path);
    std::map<int32_t, int32_t> lastListing;    // a page's first listing -> its last
    std::map<int32_t, ExtractedPage> checked;  // by a page's first listing
    for (int32_t page = 1; page <= pages; ++page) {
        const int32_t first = firstListingOf(listed, page);
        lastListing[first] = page;
        if (first == page) {
            ExtractedPage& extracted = checked[page] =
                checkExtracted(path, page, conversion.maxPixels, conversion.damaged, &firstPage);
            if (extracted.verdict != LoadVerdict::Load) {
                outcome->refusedPage = page;
                outcome->kind = extracted.inspection.kind;
                outcome->refused = std::move(extracted.inspection);
                return false;
            }
        }
        if (!isDocument && imageFormatFor(names[page - 1]) == 0)
            return failedWith(outcome, names[page - 1] + ": not a name of an image format this writes");
    }
    std::vector<const KernelBitmap*> document;
    std::string problem;
    HostFailure failure;
    // The images written before a failure are removed.
    auto removeWritten = [&](int32_t written) {
        for (int32_t k = 0; k < written && !isDocument; ++k) unlink(names[k].c_str());
    };
    for (int32_t page = 1; page <= pages; ++page) {
        const int32_t first = firstListingOf(listed, page);
        ExtractedPage& extracted = checked[first];
        if (!extracted.bitmap && !decodeExtracted(path, &extracted)) {
            removeWritten(page - 1);
            return filterFailed(outcome, extracted.result);
        }
        if (isDocument) {
            document.push_back(extracted.bitmap.get());
            continue;
        }
        const std::string& name = names[page - 1];
        if (!writeImage(*extracted.bitmap, name, imageFormatFor(name), &problem, conversion.jpegQuality, &failure)) {
            removeWritten(page - 1);
            return failedWith(outcome, name + ": " + problem, failure);
        }
        // A page written is freed before the next is decoded, unless a listing of it is to come.
        if (lastListing[first] == page) extracted.bitmap.reset();
    }
    if (isDocument &&
        !writeDocument(document, names[0], conversion.document, conversion.jpegQuality, &problem, nullptr, &failure))
        return failedWith(outcome, names[0] + ": " + problem, failure);
    return true;
}

}  // namespace pcxhost
