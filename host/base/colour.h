// A colour as hosts and tests compare pixels: red, green, blue.
#pragma once

#include <stdint.h>

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb& other) const { return red == other.red && green == other.green && blue == other.blue; }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
};
