// Pages of PCX and DCX files converted to images or to one document, with
// extract's rules: a page is decoded only when loadVerdict lets it, and every
// image and document is written through a pending file.
#pragma once

#include <string>
#include <vector>

#include "../image/documents.h"
#include "../image/image_io.h"
#include "../inspect/inspect.h"
#include "../operations/filter_host.h"

namespace pcxhost {

// A page taken for conversion: its inspection, what loadVerdict made of it
// and, when that is Load and the page was decoded, the decoding's result and
// the page.
struct ExtractedPage {
    PageInspection inspection;
    LoadVerdict verdict = LoadVerdict::Load;
    int32_t result = FLT_SUCCESS;
    Bitmap bitmap;
    FileInfo info{};
};

// Page `page` inspected (maxPixels 0: no limit) and judged (damaged: a page
// cut short loads as far as its data goes), without decoding it; described
// and scanned as inspectPage takes them.
ExtractedPage checkExtracted(const std::string& path, int32_t page, uint64_t maxPixels, bool damaged,
                             const PageDescription* described = nullptr, const PageScan* scanned = nullptr);

// The checked page decoded as its inspection scanned it, unless it was
// refused; false when it was refused or the filter failed (result).
bool decodeExtracted(const std::string& path, ExtractedPage* page);

// What to make of every page of a file: one document when document is set
// (outputs its one name), else one image per page (outputs a name for each,
// the format by its extension).
struct FileConversion {
    std::vector<std::string> outputs;
    DocumentEncoder document = nullptr;
    int jpegQuality = 0;  // JPEG images and a document's pages without a palette; 0 the default
    uint64_t maxPixels = DEFAULT_MAX_PIXELS;
    bool damaged = false;
};

// How a conversion ended. On failure: refusedPage names the page loadVerdict
// refused (refused its inspection), or result is the filter's failure, or
// problem says what else failed (a name, a write); kind is the failure's
// (the inspection's for a refused page, Filter for the filter's, System with
// error, the errno, for a call that failed, File for the rest).
struct ConversionOutcome {
    int32_t pages = 0;  // the file's
    int32_t refusedPage = 0;
    PageInspection refused;
    int32_t result = FLT_SUCCESS;
    HostResult kind = HostResult::Success;
    int error = 0;
    std::string problem;
};

// Every page of the file at path converted as conversion says. An output
// that is the file itself is refused (overInputProblem), every page is
// checked and every name's format known before anything is written, and a
// failure after that removes the images this call wrote: a file that fails
// leaves none of its outputs. A page listed many times is checked and
// decoded once (firstListings); a page written is freed before the next one
// is decoded.
bool convertFile(const std::string& path, const FileConversion& conversion, ConversionOutcome* outcome);

}  // namespace pcxhost
