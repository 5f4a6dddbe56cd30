// Pages as the host library loads them, for the host's tests.
#pragma once

#include <stdint.h>

#include <string>

#include "host/base/bitmap.h"

// Page page of path through the host library (pcxhost::loadPage); a test
// failure naming the file and the page when it does not load.
pcxhost::Bitmap hostPage(const std::string& path, int32_t page = 1);
