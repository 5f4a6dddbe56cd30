// The kinds of the host library's failures, as the filter's result codes are
// its own (flt_result.h): one table, each kind with the errno it stands for
// where one does and a line that says it. A failure's own text still says
// the whole reason; the kind is what a front end decides by: which exception
// a module raises, and how a command line says to go on (a refusal that
// force overrides).
#pragma once

#include <errno.h>

namespace pcxhost {

// name, errno where the kind is always that one, text
#define HOST_RESULT_KINDS(X)                                                                \
    X(Success, 0, "success")                                                                \
    X(Filter, 0, "the filter failed: its result code says how")                             \
    X(System, 0, "a call of the system failed: its errno says how")                         \
    X(File, 0, "the file cannot be read or written as it is")                               \
    X(Format, 0, "not a PCX or DCX file or page this library takes as it stands")           \
    X(Damaged, 0, "the page's data is damaged")                                             \
    X(OverLimit, 0, "more pixels than the limit allows")                                    \
    X(HardLinks, 0, "the file has other hard links, which replacing it would part it from") \
    X(NotWritable, EACCES, "this user may not write the file")                              \
    X(Misnamed, 0, "the file's name refuses the kind of file it would be")                  \
    X(TooManyPages, 0, "more pages than a DCX file's directory holds")                      \
    X(Unfit, 0, "a page larger than a PCX header holds")

enum class HostResult {
#define HOST_RESULT_ENUMERATOR(name, error, text) name,
    HOST_RESULT_KINDS(HOST_RESULT_ENUMERATOR)
#undef HOST_RESULT_ENUMERATOR
};

// A kind's row of the table: its name (as the Python module passes it on),
// the errno it stands for (0 for a kind whose errno, System's, is the
// failure's own, or that has none: the library's own refusals) and its text.
struct HostResultEntry {
    const char* name;
    int error;
    const char* text;
};

inline const HostResultEntry& hostResultEntry(HostResult kind) {
    static const HostResultEntry entries[] = {
#define HOST_RESULT_ENTRY(name, error, text) {#name, error, text},
        HOST_RESULT_KINDS(HOST_RESULT_ENTRY)
#undef HOST_RESULT_ENTRY
    };
    return entries[static_cast<int>(kind)];
}

// The refusals that a caller's force overrides (overwriteRefusal).
inline bool forceOverrides(HostResult kind) { return kind == HostResult::HardLinks || kind == HostResult::NotWritable; }

// A failure's kind, and the system's errno behind it where its text gives
// the system's reason (a System failure, or the filter's failed write).
struct HostFailure {
    HostResult kind = HostResult::Success;
    int error = 0;
};

}  // namespace pcxhost
