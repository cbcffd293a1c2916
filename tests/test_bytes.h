// Small helpers for writing byte strings in tests.
#ifndef GORLURW_TESTS_TEST_BYTES_H
#define GORLURW_TESTS_TEST_BYTES_H

#include <stdlib.h>

#include <string>

// "20 23 0A" -> the three bytes.
inline std::string hex(const char *text) {
    std::string bytes;
    char *end;
    for (;;) {
        long b = strtol(text, &end, 16);
        if (end == text) return bytes;
        bytes += static_cast<char>(b);
        text = end;
    }
}

inline std::string repeat(char c, size_t n) { return std::string(n, c); }

#endif
