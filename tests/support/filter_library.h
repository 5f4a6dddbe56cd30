// The filter's exports, reached the way a host reaches them: by loading the
// built library and looking the names up.
#pragma once

#include "interface/filter.h"

struct FilterExports {
    int32_t(FLT_API* fltInfo)(InfoRequest*);
    int32_t(FLT_API* fltLoad)(LoadRequest*);
    int32_t(FLT_API* fltSave)(SaveRequest*);
    int32_t(FLT_API* fltDeletePage)(DeleteRequest*);
    int32_t(FLT_API* DllMain)(void*, uint32_t, void*);
};

// Loads the library beside the test program once; aborts the test run when it
// or one of its exports is missing.
const FilterExports& filter();
