// Calls a function of the 32-bit Windows API's convention through its address,
// with 32-bit arguments, and reports how many argument bytes the function
// removed from the stack: all of them for a function of that convention, none
// for a C one. The stack is put back as it was either way, so a function of
// the wrong convention is reported instead of breaking the caller.
#pragma once

#include <stdint.h>

extern "C" uint32_t checkedCall(const void* function, const uint32_t* arguments, uint32_t count, uint32_t* removed);
