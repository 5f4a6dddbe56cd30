// The four operations behind the exports, one file each (info.cpp, load.cpp,
// save.cpp, delete.cpp). Each takes a request that the dispatch has checked
// is not null.
#pragma once

#include "../interface/kernel.h"

int32_t filterInfo(const InfoRequest* request);
int32_t filterLoad(const LoadRequest* request);
int32_t filterSave(SaveRequest* request);
int32_t filterDelete(const DeleteRequest* request);
