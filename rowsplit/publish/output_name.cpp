/*
 * Builds the names of the outputs and of their temporary and kept files, and refuses values that
 * would change which folder or step a name leads to. The token from make_run_token goes into the
 * tail of each temporary name; make_kept_name extends such a name, and temp_name_word finds the
 * tail again. The names are malloc'ed and belong to the caller. A null name means that memory ran
 * out or that the tail could not fit its limit.
 */
#include "output_name.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char temp_word[] = ".rowsplit-";

// Appends to a block of known size; the caller measured it.
char *put(char *out, const char *bytes, size_t n) {
    memcpy(out, bytes, n);
    return out + n;
}

// ASCII capitals are folded first, so "Data" and "DATA" hash alike; once shortened to the same
// kept bytes, such names differ only through the token or variant. Bytes outside ASCII are hashed
// as they are.
uint64_t folded_hash(const char *s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

char *make_file_name(const char *prefix, const char *value, size_t value_length,
                     const char *suffix) {
    size_t prefix_length = strlen(prefix);
    size_t suffix_length = strlen(suffix);
    char *name = static_cast<char *>(malloc(prefix_length + value_length + suffix_length + 1));
    if (name == nullptr) return nullptr;
    char *out = put(name, prefix, prefix_length);
    out = put(out, value, value_length);
    // One byte more than the suffix is copied, which brings its terminator along; the value needs
    // none of its own.
    put(out, suffix, suffix_length + 1);
    return name;
}

// Slashes and backslashes are refused anywhere in the value. An empty value, "." or ".." matters
// only where it would be a whole path step: with prefix "out/" and no suffix, ".." gives "out/..",
// which is refused, while suffix ".csv" gives the ordinary name "out/...csv".
bool value_is_refused(const char *value, size_t value_length, const char *prefix,
                      const char *suffix) {
    if (memchr(value, '/', value_length) || memchr(value, '\\', value_length)) return true;
    const bool dots = (value_length == 1 && value[0] == '.') ||
                      (value_length == 2 && value[0] == '.' && value[1] == '.');
    if (!dots && value_length != 0) return false;
    size_t prefix_length = strlen(prefix);
    const bool starts_step = prefix_length == 0 || prefix[prefix_length - 1] == '/';
    const bool ends_step = suffix[0] == '\0' || suffix[0] == '/';
    return starts_step && ends_step;
}

void make_run_token(char *token) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[RUN_TOKEN_LENGTH];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet (early boot): distinct enough for names that are also created
        // exclusively.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^
                     (static_cast<uint64_t>(now.tv_sec) << 30) ^
                     (static_cast<uint64_t>(getpid()) << 12);
        for (unsigned char &r : random) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top byte is taken because the low bits of such a multiply-and-add sequence
            // repeat after short periods.
            r = static_cast<unsigned char>(x >> 56);
        }
    }
    // A byte of 40 gives index 4, the letter e. With lower-case letters and digits only, a token
    // holds no slash and reads the same where case is ignored.
    for (size_t i = 0; i < RUN_TOKEN_LENGTH; i++) token[i] = digits[random[i] % 36];
    token[RUN_TOKEN_LENGTH] = '\0';
}

char *make_temp_name(const char *base, const char *token, unsigned variant, size_t name_max,
                     bool *shortened) {
    char tail[48];  // the word, the token, the variant
    int tail_length = variant == 0
                          ? snprintf(tail, sizeof tail, "%s%s", temp_word, token)
                          : snprintf(tail, sizeof tail, "%s%s-%u", temp_word, token, variant);
    // snprintf returns the length it wanted, so a tail that would be cut off is rejected rather
    // than used with part of its token or variant missing.
    if (tail_length < 0 || static_cast<size_t>(tail_length) >= sizeof tail) return nullptr;
    const size_t tail_n = static_cast<size_t>(tail_length);
    const size_t base_length = strlen(base);
    *shortened = false;
    size_t keep = base_length;
    char hash[24] = "";
    size_t hash_length = 0;
    if (1 + base_length + tail_n > name_max) {
        *shortened = true;
        hash_length = static_cast<size_t>(snprintf(
            hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(folded_hash(base))));
        if (name_max < 1 + hash_length + tail_n) return nullptr;
        // With a limit of 255, a 240-byte base and a 20-byte tail, the full name would take 261
        // bytes. The hash part takes 17, so 217 bytes of the base are kept and 1 + 217 + 17 + 20
        // is exactly 255.
        keep = name_max - 1 - hash_length - tail_n;
        if (keep > base_length) keep = base_length;
        // Not in the middle of a UTF-8 sequence, which a file system that checks names refuses.
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) keep--;
    }
    char *name = static_cast<char *>(malloc(1 + keep + hash_length + tail_n + 1));
    if (name == nullptr) return nullptr;
    char *out = put(name, ".", 1);
    out = put(out, base, keep);
    out = put(out, hash, hash_length);
    put(out, tail, tail_n + 1);
    return name;
}

char *make_kept_name(const char *base, const char *token, unsigned variant, size_t name_max) {
    static const char ending[] = ".old";
    const size_t ending_n = sizeof ending - 1;
    if (name_max <= ending_n) return nullptr;
    bool shortened = false;
    // The limit is lowered by the ending's 4 bytes, so the finished name still fits. A base may
    // therefore be shortened here though its temporary name was not.
    char *temp = make_temp_name(base, token, variant, name_max - ending_n, &shortened);
    if (temp == nullptr) return nullptr;
    const size_t n = strlen(temp);
    char *name = static_cast<char *>(realloc(temp, n + ending_n + 1));
    if (name == nullptr) {
        // A failed realloc leaves the old block allocated, so it is freed here.
        free(temp);
        return nullptr;
    }
    memcpy(name + n, ending, ending_n + 1);
    return name;
}

// Returns the offset just past the word's leading dot: for ".a.rowsplit-x" the word starts at 2
// and the result is 3. A match thus gives at least 1, which leaves 0 to mean that there is none.
size_t temp_name_word(const char *temp_name) {
    const char *at = strstr(temp_name, temp_word);
    const char *next;
    // The word the name ends with, after whatever the base held.
    while (at != nullptr && (next = strstr(at + 1, temp_word)) != nullptr) at = next;
    return at == nullptr ? 0 : static_cast<size_t>(at - temp_name) + 1;
}
