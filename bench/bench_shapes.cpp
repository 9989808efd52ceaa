/*
 * Appends pseudo-random CSV records of one chosen layout to a string until a requested size is
 * reached. make_shape seeds a generator from the shape number and calls record with a rising
 * index; record picks the layout and takes its choices from that one generator. The helpers append
 * in place and share no other state. Because the draws form a single sequence, adding, dropping or
 * moving one changes all the text after it, and timings taken before and after no longer measure
 * the same input.
 */
#include "bench_shapes.h"

#include <cstdint>

namespace {

// A fixed linear congruential generator: the same bytes on every machine and library.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the upper 31 bits, because the low bits of a generator modulo 2^64 repeat with
        // short periods.
        return static_cast<uint32_t>(state >> 33);
    }
    // The result lies in 0 to n - 1, so n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }
};

const char *const kWords[] = {"the", "river",  "station", "north",  "quarter", "lamp",  "bridge",
                              "of",  "and",    "a",       "market", "evening", "stone", "Harbour",
                              "to",  "signal", "winter",  "line",   "old",     "garden"};
const size_t kWordCount = sizeof kWords / sizeof kWords[0];

void words(Rng &r, std::string &out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[r.below(kWordCount)];
    }
}

void mixed_record(Rng &r, std::string &out, uint64_t i, const char *eol) {
    out += std::to_string(i);
    out += ",\"";
    words(r, out, 1 + r.below(4));
    if (r.below(3) == 0) out += " \"\"quoted\"\" part";
    // Record 0 takes this branch too, so even a very short input has a line break inside quotes.
    if (i % 40 == 0) out += "\nsecond line";
    out += "\",";
    out += std::to_string(r.below(100000)) + "." + std::to_string(r.below(100));
    out += ",\"";
    words(r, out, 2 + r.below(6));
    out += "\",";
    out += kWords[r.below(kWordCount)];
    out += eol;
}

void record(int shape, Rng &r, std::string &out, uint64_t i) {
    switch (shape) {
        case SHAPE_MIXED: mixed_record(r, out, i, "\n"); break;
        case SHAPE_CRLF: mixed_record(r, out, i, "\r\n"); break;
        case SHAPE_NUMERIC:
            for (int c = 0; c < 8; ++c) {
                if (c) out += ',';
                out += std::to_string(r.below(c % 2 ? 1000 : 100000));
            }
            out += '\n';
            break;
        case SHAPE_WIDE:
            for (int c = 0; c < 2; ++c) {
                if (c) out += ',';
                out += '"';
                const size_t len = 500 + r.below(1501);
                const size_t start = out.size();
                // The length is tested only before a word, so a field can pass len: at 499 of 500
                // bytes, a seven-letter word and ", " end it at 508.
                while (out.size() - start < len) {
                    out += kWords[r.below(kWordCount)];
                    out += r.below(12) == 0 ? ", " : " ";
                }
                out += '"';
            }
            out += '\n';
            break;
        case SHAPE_TINY:
            for (int c = 0; c < 20; ++c) {
                if (c) out += ',';
                for (uint32_t n = r.below(3); n > 0; --n)
                    out += static_cast<char>('a' + r.below(26));
            }
            out += '\n';
            break;
        case SHAPE_PROSE:
            out += std::to_string(i) + ',';
            words(r, out, 6 + r.below(20));
            out += ',';
            words(r, out, 1 + r.below(3));
            out += ',';
            words(r, out, 10 + r.below(30));
            out += '\n';
            break;
        case SHAPE_QUOTED:
            for (int c = 0; c < 10; ++c) {
                out += c ? ",\"" : "\"";
                out += kWords[r.below(kWordCount)];
                const uint32_t k = r.below(3);
                // A k of 0 joins a second word with a space, 1 joins it with a comma and a space,
                // and 2 leaves one word.
                if (k < 2) out += k ? ", " : " ";
                if (k < 2) out += kWords[r.below(kWordCount)];
                out += '"';
            }
            out += '\n';
            break;
        case SHAPE_TIMES:
            out += "\"T" + std::to_string(r.below(100000)) + "\",\"";
            // Hours of 10 to 23 and minutes of 10 to 59 have two digits without padding.
            out += std::to_string(10 + r.below(14)) + ":" + std::to_string(10 + r.below(50)) +
                   ":00\",\"S" + std::to_string(r.below(9000)) + "\",\"";
            out += r.below(8) == 0 ? kWords[r.below(kWordCount)] : "";
            out += "\",\"" + std::to_string(r.below(2)) + "\",\"\"\n";
            break;
        default:  // SHAPE_EMPTY
            for (int c = 0; c < 12; ++c) {
                if (c) out += ',';
                if (r.below(5) == 0) out += std::to_string(r.below(100));
            }
            out += '\n';
            break;
    }
}

}  // namespace

// The table follows the order of enum Shape, so a new shape needs its name at the same position.
const char *shape_name(int shape) {
    static const char *const names[] = {"mixed", "numeric", "wide",         "tiny",     "crlf",
                                        "prose", "empty",   "quoted-short", "timetable"};
    return shape >= 0 && shape < SHAPE_COUNT ? names[shape] : "?";
}

std::string make_shape(int shape, size_t bytes) {
    Rng r(1000 + static_cast<uint64_t>(shape));
    std::string out;
    // Only whole records are added, so the text can run past bytes. The longest record, a wide
    // one, is about 4 KiB, so the reserve spares any reallocation.
    out.reserve(bytes + 8192);
    for (uint64_t i = 0; out.size() < bytes; ++i) record(shape, r, out, i);
    return out;
}
