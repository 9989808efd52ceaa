#include "json_out.h"

#include <cstring>

size_t utf8_sequence_length(const unsigned char *s, size_t n) {
    if (n == 0) return 0;
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    // The range the second byte must lie in: narrower than 80..BF after E0, ED, F0 and F4, which
    // is where overlong forms, surrogates and code points beyond U+10FFFF would start.
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high) return 0;
    for (size_t i = 2; i < length; i++)
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    return length;
}

void json_string(FILE *out, const char *s, size_t n) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s);
    putc('"', out);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        const size_t length = utf8_sequence_length(b + i, n - i);
        if (length > 1) {
            fwrite(b + i, 1, length, out);
            i += length;
            continue;
        }
        i++;
        switch (c) {
            case '"': fputs("\\\"", out); break;
            case '\\': fputs("\\\\", out); break;
            case '\n': fputs("\\n", out); break;
            case '\r': fputs("\\r", out); break;
            case '\t': fputs("\\t", out); break;
            case '\b': fputs("\\b", out); break;
            case '\f': fputs("\\f", out); break;
            default:
                // Control bytes must be escaped; bytes of no valid sequence get the same form.
                if (c < 0x20 || length == 0)
                    fprintf(out, "\\u%04x", c);
                else
                    putc(c, out);
        }
    }
    putc('"', out);
}

void json_cstring(FILE *out, const char *s) { json_string(out, s, strlen(s)); }
