#include "filter_library.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "../../kernel/kernel_bitmap.h"
#endif

namespace {

#ifdef _WIN32
// LoadLibrary looks in the program's folder before the system's.
std::vector<std::string> searchedPaths() { return {"pcxfilter.dll"}; }
bool present(const std::string&) { return true; }  // the system's search decides
void* openLibrary(const std::string& path, std::string* error) {
    void* library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (library == nullptr) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return library;
}
void* symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
// The filter's file as the runtime loader names it (its SONAME).
const char* const FILTER_FILE = PCX_FILTER_SONAME;

// The folder of the kernel, found from one of its own calls: an install puts
// the filter beside it, so a program built on the installed library finds the
// filter wherever the install was put or moved. Taking the call's address
// makes every program that links this code need the kernel, so it is loaded
// even under --as-needed before the program has called anything of it.
// Empty where the folder is unknown.
std::filesystem::path kernelFolder() {
    Dl_info kernel{};
    if (dladdr(reinterpret_cast<void*>(&kernelCreateBitmap), &kernel) == 0 || kernel.dli_fname == nullptr) return {};
    std::error_code failed;
    std::filesystem::path object = std::filesystem::canonical(kernel.dli_fname, failed);
    return failed ? std::filesystem::path() : object.parent_path();
}

// Beside the program (the build folder, or a folder it was copied to with the
// libraries), then ../lib beside it (an installed bin/ and lib/); then beside
// the shared object that holds this code, when it is not the program (a
// Python extension module, which ships the filter in its own folder); then
// beside the kernel.
std::vector<std::string> searchedPaths() {
    std::vector<std::filesystem::path> folders;
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed).parent_path();
    if (!failed) folders = {program, program.parent_path() / "lib"};
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&openFilter), &self) != 0 && self.dli_fname != nullptr) {
        std::filesystem::path object = std::filesystem::canonical(self.dli_fname, failed);
        if (!failed) folders.push_back(object.parent_path());
    }
    folders.push_back(kernelFolder());
    std::vector<std::string> paths;
    for (const std::filesystem::path& folder : folders) {
        std::string path = (folder / FILTER_FILE).string();
        if (!folder.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}
bool present(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void* openLibrary(const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = dlerror();
    return library;
}
void* symbol(void* library, const char* name) { return dlsym(library, name); }
#endif

struct Loaded {
    FilterExports exports;
    std::string problem;  // empty when every export was found
};

// The first export missing is the one reported.
template <typename F>
void bind(void* library, F& slot, const char* name, const std::string& path, std::string* problem) {
    slot = reinterpret_cast<F>(symbol(library, name));
    if (slot == nullptr && problem->empty()) *problem = "the filter library " + path + " does not export " + name;
}

Loaded bindAll(void* library, const std::string& path) {
    Loaded out{};
    bind(library, out.exports.fltInfo, "fltInfo", path, &out.problem);
    bind(library, out.exports.fltLoad, "fltLoad", path, &out.problem);
    bind(library, out.exports.fltSave, "fltSave", path, &out.problem);
    bind(library, out.exports.fltDeletePage, "fltDeletePage", path, &out.problem);
    bind(library, out.exports.DllMain, "DllMain", path, &out.problem);
    return out;
}

Loaded load() {
    // A library the user named is the only one tried, so that a wrong name
    // is reported rather than passed over.
    const char* named = getenv("PCX_FILTER_LIBRARY");
    bool chosen = named != nullptr && *named != 0;
    std::vector<std::string> paths = chosen ? std::vector<std::string>{named} : searchedPaths();
    std::string looked;
    for (const std::string& path : paths) {
        if (!chosen && !present(path)) {
            looked += (looked.empty() ? "" : ", ") + path;
            continue;
        }
        std::string error;
        void* library = openLibrary(path, &error);
        if (library == nullptr) return Loaded{{}, "the filter library " + path + " could not be loaded: " + error};
        return bindAll(library, path);
    }
    if (looked.empty()) looked = "nothing, as the program's own folder is unknown";
    return Loaded{{}, "the filter library was not found: looked for " + looked + " (PCX_FILTER_LIBRARY may name it)"};
}

}  // namespace

const FilterExports* openFilter(std::string* problem) {
    static const Loaded loaded = load();
    if (loaded.problem.empty()) return &loaded.exports;
    if (problem != nullptr) *problem = loaded.problem;
    return nullptr;
}

const FilterExports& filter() {
    if (const FilterExports* exports = openFilter(nullptr)) return *exports;
    std::string problem;
    openFilter(&problem);
    fprintf(stderr, "%s\n", problem.c_str());
    abort();
}
