/*
 * Collects a parser's callbacks as a list of events and drives the parser over input cut into
 * pieces. A plan function turns an input length into piece sizes that add up to it. feed_pieces
 * passes the Recorder as the callbacks' data pointer, so record_field and record_end append to the
 * same list in call order. describe renders an event as text, and PrintTo streams that text.
 */
#include "parse_trace.h"

#include <algorithm>
#include <cstdio>

std::string describe(const Event &e) {
    if (!e.is_field) return "R(" + std::to_string(e.value) + ")";
    std::string out = "[";
    const std::string &b = e.bytes;
    for (size_t i = 0; i < b.size();) {
        size_t run = 1;
        while (i + run < b.size() && b[i + run] == b[i]) ++run;
        const unsigned char c = static_cast<unsigned char>(b[i]);
        std::string one;
        // Backslash and star are written as hex too, so neither can be mistaken for the \x or
        // byte*count notation: nine a's and a star give [a*9\x2a].
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '*') {
            one = std::string(1, static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            one = hex;
        }
        // Long runs are shown as byte*count to keep failure messages short.
        if (run >= 8) {
            out += one + "*" + std::to_string(run);
        } else {
            for (size_t k = 0; k < run; ++k) out += one;
        }
        i += run;
    }
    return out + "]";
}

void PrintTo(const Event &e, std::ostream *os) { *os << describe(e); }

void record_field(void *field, size_t length, void *data) {
    Recorder &rec = *static_cast<Recorder *>(data);
    const unsigned char *bytes = static_cast<const unsigned char *>(field);
    const csv_parser *p = rec.parser;
    if (p != nullptr) {
        // Checked before the bytes are read: a field outside the buffer must not be touched.
        const bool nul = (p->opts & CSV_OPT_NUL_TERMINATE) != 0;
        // The NUL needs room as well: a 4-byte field in a 4-byte buffer is a fault when the option
        // is set.
        const size_t room = length + (nul ? 1 : 0);
        if (room > 0 &&
            (p->field_buf == nullptr || bytes != p->field_buf || room > p->buffer_size)) {
            rec.faults.push_back("field of " + std::to_string(length) +
                                 " bytes not inside field_buf of " +
                                 std::to_string(p->buffer_size) + " bytes");
            // The placeholder keeps later events at their positions in the list.
            rec.events.push_back(F("<outside the buffer>"));
            return;
        }
        if (nul && bytes[length] != 0)
            rec.faults.push_back("no NUL behind a field of " + std::to_string(length) + " bytes");
    }
    rec.events.push_back(F(std::string(reinterpret_cast<const char *>(bytes), length)));
}

void record_end(int terminator, void *data) {
    static_cast<Recorder *>(data)->events.push_back(R(terminator));
}

size_t feed_pieces(csv_parser *p, const std::string &input, const std::vector<size_t> &pieces,
                   Recorder &rec, ParseFn parse) {
    size_t pos = 0;
    for (size_t len : pieces) {
        const void *s = len == 0 ? nullptr : input.data() + pos;
        const size_t got = parse(p, s, len, record_field, record_end, &rec);
        // Added before the short-count test, so the total includes what a partly consumed piece
        // took.
        pos += got;
        if (got != len) break;
    }
    return pos;
}

// For n = 0 this is one empty piece, so the parser is still called once; byte_plan(0) has no
// pieces and makes no call.
std::vector<size_t> whole_plan(size_t n) { return {n}; }

std::vector<size_t> byte_plan(size_t n) { return std::vector<size_t>(n, 1); }

std::vector<size_t> random_plan(size_t n, unsigned seed, size_t cuts) {
    // A small linear congruential generator: the cuts must not depend on the standard
    // library's distribution algorithms, which differ between implementations.
    unsigned long long state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::vector<size_t> at;
    for (size_t i = 0; i < cuts; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        at.push_back(static_cast<size_t>((state >> 33) % (n + 1)));
    }
    // Sorted so that cut - prev cannot wrap: n = 10 with cuts 7, 3, 3 gives pieces 3, 0, 4, 3.
    std::sort(at.begin(), at.end());
    std::vector<size_t> pieces;
    size_t prev = 0;
    for (size_t cut : at) {
        pieces.push_back(cut - prev);
        prev = cut;
    }
    pieces.push_back(n - prev);
    return pieces;
}
