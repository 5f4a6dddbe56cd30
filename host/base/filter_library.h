// The filter's exports, reached the way a host reaches them: by loading the
// built library and looking the names up.
#pragma once

#include <string>

#include "../../filter/filter.h"

struct FilterExports {
    int32_t(FLT_API* fltInfo)(InfoRequest*);
    int32_t(FLT_API* fltLoad)(LoadRequest*);
    int32_t(FLT_API* fltSave)(SaveRequest*);
    int32_t(FLT_API* fltDeletePage)(DeleteRequest*);
    int32_t(FLT_API* DllMain)(void*, uint32_t, void*);
};

// The filter library, loaded once per process: the file that the environment
// variable PCX_FILTER_LIBRARY names when it is set; otherwise, on Linux, the
// first that exists of libpcxfilter.so.1 (the filter's SONAME) beside the
// program, in ../lib beside it, beside the shared object this code is linked
// into (an extension module) and beside the kernel library the program links
// (an installed lib/, wherever the install lies); on Windows pcxfilter.dll as the
// system looks for it (the program's folder first). Null when it cannot be
// loaded or lacks an export; *problem (when given) then says which files were
// looked for and why none would do.
const FilterExports* openFilter(std::string* problem);

// openFilter's exports; ends the program (abort) with the problem on stderr
// when there are none. For tests and benchmarks, and for hosts that checked
// openFilter first.
const FilterExports& filter();
