/* The four exported operations and the library entry routine, for the filter
 * and for hosts that link it: C89 and C++98 onwards, as the records. Each
 * export takes one request record and returns a result code of flt_result.h,
 * under FLT_API (the 32-bit Windows API's convention). */
#pragma once

#include "../interface/flt_records.h"
#include "../interface/flt_result.h"

#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* ordinal 100 */
FLT_EXPORT int32_t FLT_API fltInfo(InfoRequest* request);
/* ordinal 101 */
FLT_EXPORT int32_t FLT_API fltLoad(LoadRequest* request);
/* ordinal 102 */
FLT_EXPORT int32_t FLT_API fltSave(SaveRequest* request);
/* ordinal 103 */
FLT_EXPORT int32_t FLT_API fltDeletePage(DeleteRequest* request);
/* The library entry routine, DllMain (ordinal 1), is not declared here: a host
 * that is itself a library defines a DllMain of its own, with the system's
 * types. */
#ifdef __cplusplus
}
#endif
