// pcxtool delete: a page removed from a DCX file in place.
#include "host/edit/edit.h"
#include "tool.h"

namespace pcxtool {

int runDelete(const DeleteOptions& options) {
    const std::string& file = options.file;
    int32_t page = options.page;
    EditOutcome outcome;
    if (!editDelete(file, page, options.force, &outcome))
        return failedWith("delete", outcome.result != FLT_SUCCESS && page != -1 ? pageSubject(file, page) : file,
                          outcome.problem);
    int32_t pages = outcome.pages;
    status(options, "deleted %s of %s; %d page%s left\n",
           page == -1 ? "the last page" : ("page " + std::to_string(page)).c_str(), file.c_str(), pages,
           pages == 1 ? "" : "s");
    return EXIT_OK;
}

}  // namespace pcxtool
