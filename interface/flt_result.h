/* The one list of result codes. Exactly 1 is success; the filter's own failures
 * are negative. A host callback's value is handed back unchanged, so a caller
 * takes only 1 as success. C89 and C++98 onwards, as flt_records.h. */
#pragma once

#include <stdint.h>

/* name, value, text for hosts to print */
#define FLT_RESULT_CODES(X)                                                  \
    X(FLT_SUCCESS, 1, "success")                                             \
    X(FLT_ERR_NO_MEMORY, -1, "out of memory")                                \
    X(FLT_ERR_SEEK, -4, "file positioning failed")                           \
    X(FLT_ERR_WRITE, -5, "the page could not be written")                    \
    X(FLT_ERR_READ, -7, "reading back file data failed")                     \
    X(FLT_ERR_NO_FILE_NAME, -8, "no file name given")                        \
    X(FLT_ERR_FORMAT, -9, "not a PCX page this filter reads")                \
    X(FLT_ERR_OPEN, -10, "the file could not be opened")                     \
    X(FLT_ERR_PARAMETER, -13, "a required pointer is missing")               \
    X(FLT_ERR_CREATE, -14, "the output file could not be opened or created") \
    X(FLT_ERR_BITS_PER_PIXEL, -27, "unsupported bits per pixel")             \
    X(FLT_ERR_PAGE_RANGE, -310, "the page does not exist in the file")       \
    X(FLT_ERR_SINGLE_PAGE, -311, "the file is not a multi-page file of at least two pages")

/* Each code a constant of its own: in C an enumeration of one (C89 and C++98
 * take no comma after an enumeration's last constant), in C++ a signed 32-bit
 * constant, so that codes mix in one expression without an enum mismatch. */
#ifdef __cplusplus
#define FLT_RESULT_CONSTANT(name, value, text) const int32_t name = value;
#else
#define FLT_RESULT_CONSTANT(name, value, text) enum { name = value };
#endif
FLT_RESULT_CODES(FLT_RESULT_CONSTANT)
#undef FLT_RESULT_CONSTANT

/* Functions defined in a header: inline in C++, static (inline where the
 * dialect has it) in C, so that every file that includes it has its own. */
#if defined(__cplusplus)
#define FLT_INLINE inline
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#define FLT_INLINE static inline
#elif defined(_MSC_VER)
#define FLT_INLINE static __inline
#elif defined(__GNUC__)
#define FLT_INLINE static __inline__
#else
#define FLT_INLINE static
#endif

/* The text of a result code; values that are not codes of the filter are host
 * callback results passed through. */
FLT_INLINE const char* fltResultText(int32_t code) {
    switch (code) {
#define FLT_RESULT_TEXT(name, value, text) \
    case value: return text;
        FLT_RESULT_CODES(FLT_RESULT_TEXT)
#undef FLT_RESULT_TEXT
    }
    return "a host callback's result";
}

/* The code's name, for logs and test output. */
FLT_INLINE const char* fltResultName(int32_t code) {
    switch (code) {
#define FLT_RESULT_NAME(name, value, text) \
    case value: return #name;
        FLT_RESULT_CODES(FLT_RESULT_NAME)
#undef FLT_RESULT_NAME
    }
    return "callback result";
}
