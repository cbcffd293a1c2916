// The few C library functions that compiled code may call even when freestanding: the DOS
// and the Windows programs link no C library.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Declared here as the C library's header would: the compiler's own calls need no header.
void *memcpy(void *to, const void *from, size_t count);
void *memmove(void *to, const void *from, size_t count);
void *memset(void *to, int value, size_t count);
int memcmp(const void *a, const void *b, size_t count);
void *memchr(const void *bytes, int value, size_t count);

void *memcpy(void *to, const void *from, size_t count) {
    void *d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
    return to;
}

void *memmove(void *to, const void *from, size_t count) {
    uint8_t *d = static_cast<uint8_t *>(to);
    const uint8_t *s = static_cast<const uint8_t *>(from);
    if (d <= s || d >= s + count) return memcpy(to, from, count);
    while (count-- > 0) d[count] = s[count];
    return to;
}

void *memset(void *to, int value, size_t count) {
    void *d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return to;
}

int memcmp(const void *a, const void *b, size_t count) {
    const uint8_t *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
    for (; count > 0; ++x, ++y, --count)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

void *memchr(const void *bytes, int value, size_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    for (; count > 0; ++p, --count)
        if (*p == static_cast<uint8_t>(value)) return const_cast<uint8_t *>(p);
    return nullptr;
}
}
