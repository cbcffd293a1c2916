// UTF-8 (WTF-8) and UTF-16, both ways.
#include "wide_text.h"

// Joins each surrogate pair into one code point, then encodes it in one to four bytes by its
// range. On -1, bytes may hold the start of the text without a terminating zero.
int utf16_to_utf8(const wchar_t *wide, size_t length, char *bytes, size_t size, int strict) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<uint16_t>(wide[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
            uint32_t low = static_cast<uint16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Pairs are already joined, so a value still in this range is a lone surrogate.
        if (strict && c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        uint8_t encoded[4];
        size_t n;
        if (c < 0x80) {
            encoded[0] = static_cast<uint8_t>(c);
            n = 1;
        } else if (c < 0x800) {
            encoded[0] = static_cast<uint8_t>(0xC0 | c >> 6);
            encoded[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            encoded[0] = static_cast<uint8_t>(0xE0 | c >> 12);
            encoded[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            encoded[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 3;
        } else {
            encoded[0] = static_cast<uint8_t>(0xF0 | c >> 18);
            encoded[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            encoded[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            encoded[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            n = 4;
        }
        // Checked for the whole character, so none is cut short; >= keeps a byte for the zero.
        if (out + n >= size) return -1;
        for (size_t k = 0; k < n; ++k) bytes[out++] = static_cast<char>(encoded[k]);
    }
    // Reached with no room only when length and size are both 0.
    if (out >= size) return -1;
    bytes[out] = '\0';
    return static_cast<int>(out);
}

int utf8_to_utf16(const char *bytes, size_t length, wchar_t *wide, size_t size) {
    static const uint32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        // C0 and C1 could only begin overlong forms, and F5 upwards lies beyond Unicode; these and
        // stray continuation bytes get 0.
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (n == 0 || i + n > length) return -1;
        // Keeps the lead byte's payload: for n = 3 the mask is 0x0F, so E2 gives 2.
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            uint8_t more = static_cast<uint8_t>(bytes[i + k]);
            if ((more & 0xC0) != 0x80) return -1;
            c = c << 6 | (more & 0x3F);
        }
        // Surrogates in three-byte form pass, so that lone ones survive the way back.
        if (c < LEAST[n] || c > 0x10FFFF) return -1;  // overlong, or beyond Unicode
        i += n;
        if (c >= 0x10000) {
            if (out + 2 >= size) return -1;
            // 0x1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D, its low ten, 0x200,
            // DE00.
            wide[out++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide[out++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (out + 1 >= size) return -1;
            wide[out++] = static_cast<wchar_t>(c);
        }
    }
    if (out >= size) return -1;
    wide[out] = L'\0';
    return static_cast<int>(out);
}
