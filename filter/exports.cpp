// Dispatch: a null request is refused before anything is touched; otherwise the
// operation's body runs and its result is returned unchanged.
#include "filter.h"
#include "operations.h"

extern "C" {

int32_t FLT_API fltInfo(InfoRequest* request) { return request == nullptr ? FLT_ERR_PARAMETER : filterInfo(request); }

int32_t FLT_API fltLoad(LoadRequest* request) { return request == nullptr ? FLT_ERR_PARAMETER : filterLoad(request); }

int32_t FLT_API fltSave(SaveRequest* request) { return request == nullptr ? FLT_ERR_PARAMETER : filterSave(request); }

int32_t FLT_API fltDeletePage(DeleteRequest* request) {
    return request == nullptr ? FLT_ERR_PARAMETER : filterDelete(request);
}

// The library entry routine (not in filter.h, see there); returns 1 for every
// reason and does nothing else.
FLT_EXPORT int32_t FLT_API DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
