// Little-endian field access and bulk byte moves for the filter. The compiler
// turns the builtins into inline code or calls of its own memset/memcpy, which
// the shipping DLL provides itself (interface/runtime.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint32_t loadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void storeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void fillBytes(void* p, uint8_t value, size_t n) { __builtin_memset(p, value, n); }
inline void copyBytes(void* to, const void* from, size_t n) { __builtin_memcpy(to, from, n); }
