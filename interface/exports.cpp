// Dispatch: a null request is refused before anything is touched; otherwise the
// operation's body runs and its result is returned unchanged.
#include "filter.h"

#include "../dcx/dcx.h"
#include "../pcx/pcx.h"

extern "C" {

int32_t FLT_API fltInfo(InfoRequest* request) {
    return request == nullptr ? FLT_ERR_PARAMETER : pcxPageInfo(request);
}

int32_t FLT_API fltLoad(LoadRequest* request) {
    return request == nullptr ? FLT_ERR_PARAMETER : pcxLoadPage(request);
}

int32_t FLT_API fltSave(SaveRequest* request) {
    return request == nullptr ? FLT_ERR_PARAMETER : pcxSavePage(request);
}

int32_t FLT_API fltDeletePage(DeleteRequest* request) {
    return request == nullptr ? FLT_ERR_PARAMETER : dcxRemovePage(request);
}

int32_t FLT_API DllMain(void*, uint32_t, void*) { return 1; }

}  // extern "C"
