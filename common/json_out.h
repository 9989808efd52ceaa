// JSON Lines for --json: the strings of one object, written so that any bytes make valid JSON.
//
// 1. Whatever the bytes, json_string writes one valid JSON string.
// 2. Bytes that are valid UTF-8 are written as they are (but for the escapes JSON requires), so
//    such a name reads back as exactly its bytes.
// 3. Each byte that is not part of a valid UTF-8 sequence (a stray continuation byte, a cut
//    sequence, an overlong form, a surrogate, a code point above U+10FFFF) is written as
//    \u00XX with XX its value: it reads back as the character U+00XX.
#ifndef BRINDLE_JSON_OUT_H
#define BRINDLE_JSON_OUT_H

#include <cstddef>
#include <cstdio>

// The length of the valid UTF-8 sequence at the start of the n bytes at s (1 to 4), or 0 when
// they do not start with one (n is 0, or the first bytes are not a whole valid sequence).
size_t utf8_sequence_length(const unsigned char *s, size_t n);

// The n bytes at s as a JSON string, quotes included.
void json_string(FILE *out, const char *s, size_t n);

// The NUL-terminated s as a JSON string.
void json_cstring(FILE *out, const char *s);

#endif
