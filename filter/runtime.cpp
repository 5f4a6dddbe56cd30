// The few runtime routines the compiler may call on its own (for bulk fills,
// copies and large initialisers). The shipping DLL links no C runtime, so it
// carries these itself; this file is built with -fno-builtin so that the loops
// below are not turned back into calls of themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* to, int value, size_t n) {
    auto* d = static_cast<uint8_t*>(to);
#if defined(__i386__) || defined(__x86_64__)
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
#else
    while (n--) *d++ = static_cast<uint8_t>(value);
#endif
    return to;
}

void* memcpy(void* to, const void* from, size_t n) {
    auto* d = static_cast<uint8_t*>(to);
    auto* s = static_cast<const uint8_t*>(from);
#if defined(__i386__) || defined(__x86_64__)
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
#else
    while (n--) *d++ = *s++;
#endif
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    auto* d = static_cast<uint8_t*>(to);
    auto* s = static_cast<const uint8_t*>(from);
    if (d <= s || d >= s + n) return memcpy(to, from, n);
    while (n--) d[n] = s[n];
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    auto* p = static_cast<const uint8_t*>(a);
    auto* q = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
