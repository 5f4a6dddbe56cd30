// The one list of result codes. Exactly 1 is success; the filter's own failures
// are negative. A host callback's value is handed back unchanged, so a caller
// takes only 1 as success.
#pragma once

#include <stdint.h>

// name, value, text for hosts to print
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

enum FltResult : int32_t {
#define FLT_RESULT_ENUM(name, value, text) name = value,
    FLT_RESULT_CODES(FLT_RESULT_ENUM)
#undef FLT_RESULT_ENUM
};

// The text of a result code; values that are not codes of the filter are host
// callback results passed through.
inline const char* fltResultText(int32_t code) {
    switch (code) {
#define FLT_RESULT_TEXT(name, value, text) \
    case value: return text;
        FLT_RESULT_CODES(FLT_RESULT_TEXT)
#undef FLT_RESULT_TEXT
    }
    return "a host callback's result";
}

// The code's name, for logs and test output.
inline const char* fltResultName(int32_t code) {
    switch (code) {
#define FLT_RESULT_NAME(name, value, text) \
    case value: return #name;
        FLT_RESULT_CODES(FLT_RESULT_NAME)
#undef FLT_RESULT_NAME
    }
    return "callback result";
}
