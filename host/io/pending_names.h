// The names of the pending and lock files beside a target, and the sweep of
// those that dead processes left.
#pragma once

#include <string>

#include "host_result.h"

namespace pcxhost {

// Every pending or lock file beside a target is named .NAME.pcxtool-...;
// pending ones carry the process id: .NAME.pcxtool-PID-XXXXXX.
inline const char LOCK_SUFFIX[] = "lock";
const int NAME_TRIES = 100;

// .NAME.pcxtool-, the start of every such name of the file NAME.
std::string hiddenPrefix(const std::string& name);

// A pending file's name beside NAME: the prefix, the process id and random
// letters.
std::string temporaryName(const std::string& name);

// The folder ("." for none) and the last component of a path.
void splitPath(const std::string& path, std::string* folder, std::string* name);

// Removes pending files beside the target whose process is gone: left by a
// killed run between its link and its rename, or by a named temporary.
void sweepStale(const std::string& folder, const std::string& name);

// False, with the system's reason for errno in problem (and, where failure
// is given, System and errno in it).
bool systemFailure(std::string* problem, HostFailure* failure = nullptr);

}  // namespace pcxhost
