// The four exported operations and the library entry routine.
#pragma once

#include "../interface/flt_records.h"
#include "../interface/flt_result.h"

#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
FLT_EXPORT int32_t FLT_API fltInfo(InfoRequest* request);
FLT_EXPORT int32_t FLT_API fltLoad(LoadRequest* request);
FLT_EXPORT int32_t FLT_API fltSave(SaveRequest* request);
FLT_EXPORT int32_t FLT_API fltDeletePage(DeleteRequest* request);
// Windows library entry routine; returns 1 for every reason and does nothing else.
FLT_EXPORT int32_t FLT_API DllMain(void* module, uint32_t reason, void* reserved);
}
