// A filter library for the host's tests that counts the pages loaded and
// described: each export hands its request to the built filter, and each load
// and each description first appends "load" or "info" and the page it asks
// for, a line each, to the file PCX_LOAD_LOG names. A program
// given it as PCX_FILTER_LIBRARY runs as it does with the filter itself, so a
// test sees how often each page is decoded whatever the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "filter/filter.h"

namespace {

struct Filter {
    int32_t(FLT_API* info)(InfoRequest*);
    int32_t(FLT_API* load)(LoadRequest*);
    int32_t(FLT_API* save)(SaveRequest*);
    int32_t(FLT_API* deletePage)(DeleteRequest*);
};

template <typename F>
void bind(void* library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    if (*slot == nullptr) {
        fprintf(stderr, "load counter: %s does not export %s\n", PCX_COUNTED_FILTER, name);
        abort();
    }
}

const Filter& counted() {
    static const Filter filter = [] {
        void* library = dlopen(PCX_COUNTED_FILTER, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            fprintf(stderr, "load counter: %s\n", dlerror());
            abort();
        }
        Filter bound{};
        bind(library, "fltInfo", &bound.info);
        bind(library, "fltLoad", &bound.load);
        bind(library, "fltSave", &bound.save);
        bind(library, "fltDeletePage", &bound.deletePage);
        return bound;
    }();
    return filter;
}

// One write of the whole line to a file opened for appending, so that loads
// side by side each leave a line of their own.
void logCall(const char* call, const PageOptions* options) {
    const char* log = getenv("PCX_LOAD_LOG");
    if (log == nullptr || *log == 0) return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%s %d\n", call, options != nullptr ? int(options->pageNumber) : 1);
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && write(fd, line, size_t(length)) == length;
    if (fd >= 0) close(fd);
    if (!written) {
        fprintf(stderr, "load counter: %s could not be written\n", log);
        abort();
    }
}

}  // namespace

extern "C" {

FLT_EXPORT int32_t FLT_API fltInfo(InfoRequest* request) {
    if (request != nullptr) logCall("info", request->pageOptions);
    return counted().info(request);
}

FLT_EXPORT int32_t FLT_API fltLoad(LoadRequest* request) {
    if (request != nullptr) logCall("load", request->pageOptions);
    return counted().load(request);
}

FLT_EXPORT int32_t FLT_API fltSave(SaveRequest* request) { return counted().save(request); }

FLT_EXPORT int32_t FLT_API fltDeletePage(DeleteRequest* request) { return counted().deletePage(request); }

FLT_EXPORT int32_t FLT_API DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
