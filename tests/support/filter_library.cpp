/*
 * Opens the filter's shared library at run time and gives the tests a table of its exported
 * functions. The first call to filter() loads the library and binds each name; later calls return
 * the same table. A failure prints its reason and aborts, so no caller sees an empty slot. The
 * library is never closed, which keeps the pointers valid.
 */
#include "filter_library.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
void* openLibrary() { return reinterpret_cast<void*>(LoadLibraryA("pcxfilter.dll")); }
void* symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
void* openLibrary() {
    char self[4096];
    // readlink adds no terminating null, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return nullptr;
    self[n] = 0;
    std::string path(self);
    // Built from the program's own path, so the working directory does not matter.
    path = path.substr(0, path.rfind('/')) + "/libpcxfilter.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* symbol(void* library, const char* name) { return dlsym(library, name); }
#endif

template <typename F>
void bind(void* library, F& slot, const char* name) {
    slot = reinterpret_cast<F>(symbol(library, name));
    if (slot == nullptr) {
        fprintf(stderr, "the filter library does not export %s\n", name);
        abort();
    }
}

FilterExports load() {
    void* library = openLibrary();
    if (library == nullptr) {
        fprintf(stderr, "the filter library could not be loaded\n");
        abort();
    }
    FilterExports exports{};
    bind(library, exports.fltInfo, "fltInfo");
    bind(library, exports.fltLoad, "fltLoad");
    bind(library, exports.fltSave, "fltSave");
    bind(library, exports.fltDeletePage, "fltDeletePage");
    bind(library, exports.DllMain, "DllMain");
    return exports;
}

}  // namespace

const FilterExports& filter() {
    static const FilterExports exports = load();
    return exports;
}
