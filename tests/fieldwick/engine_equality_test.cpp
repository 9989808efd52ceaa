// csv_parse against the byte-at-a-time reference engine on inputs long enough for its vector
// scan: several KB of every shape, fed in pieces of 1 to 64 bytes, 1024 bytes and whole, from
// every offset to a 64-byte boundary, under several option, byte and growth settings. Everything
// a caller can see must agree: each call's result, every callback with its bytes, the buffer
// size at each callback, every request to the allocation hook, the status and csv_fini.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytewise.h"
#include "fieldwick.h"
#include "mem_hooks.h"
#include "parse_trace.h"

namespace {

// A fixed generator, so that every run sees the same inputs.
struct Lcg {
    unsigned long long state;
    explicit Lcg(unsigned seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    unsigned below(unsigned n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33) % n;
    }
};

std::string text(Lcg &r, size_t bytes) {
    static const char *const words[] = {"river", "a", "station", "of", "Harbour", "lamp", "to"};
    std::string s;
    while (s.size() < bytes) {
        if (!s.empty()) s += r.below(9) == 0 ? "  " : " ";
        s += words[r.below(7)];
    }
    return s;
}

// Records of one shape until about `bytes` bytes. The fragments reach every transition: quoted
// fields with doubled quotes, delimiters and line breaks inside; spaces and tabs around and
// inside unquoted fields; empty fields; CRLF; quote bytes where strict parsing refuses them; NUL
// and 0xFF bytes; fields longer than one growth step.
enum Shape { MIXED, NUMERIC, WIDE, TINY, CRLF, PROSE, EMPTY, MALFORMED };
const char *const kShapeNames[] = {"mixed", "numeric", "wide",  "tiny",
                                   "crlf",  "prose",   "empty", "malformed"};

std::string make_input(Shape shape, size_t bytes) {
    Lcg r(100 + shape);
    std::string s;
    for (unsigned rec = 0; s.size() < bytes; ++rec) {
        const char *eol = shape == CRLF ? "\r\n" : "\n";
        switch (shape) {
            case MIXED:
            case CRLF:
                s += std::to_string(rec) + ",\"" + text(r, 1 + r.below(40));
                if (r.below(3) == 0) s += " \"\"quoted\"\", too";
                if (rec % 40 == 0) s += "\nsecond line";
                s += "\",  " + std::to_string(r.below(99999)) + " ,\t\"" + text(r, r.below(300)) +
                     "\"  ," + text(r, r.below(20));
                break;
            case NUMERIC:
                for (int c = 0; c < 8; ++c) s += (c ? "," : "") + std::to_string(r.below(100000));
                break;
            case WIDE:
                s += "\"" + text(r, 500 + r.below(1500)) + "\",\"" + text(r, 500 + r.below(1500)) +
                     "\"";
                break;
            case TINY:
                for (int c = 0; c < 20; ++c) {
                    if (c) s += ',';
                    for (unsigned n = r.below(3); n > 0; --n) s += static_cast<char>('a' + r.below(26));
                }
                break;
            case PROSE:
                s += text(r, 10 + r.below(200)) + "," + text(r, 1 + r.below(30)) + " \t ," +
                     std::string(r.below(40), ' ') + text(r, r.below(100)) +
                     std::string(r.below(20), ' ');
                break;
            case EMPTY:
                for (int c = 0; c < 12; ++c) s += r.below(4) == 0 ? "7," : ",";
                if (rec % 5 == 0) s += "\n";  // an empty line
                if (rec % 3 == 0) s += "\r";  // a CR LF line end
                break;
            case MALFORMED:
                // An unquoted field first, so that a block starts there and reaches fields
                // whose quote bytes the machine refuses in strict mode: two apart inside
                // quotes, and in an unquoted field, where paired up by count alone they would
                // hide the stop behind them.
                s += "ok,\"a\"b\"c\",ab\"c,d\"e," + text(r, r.below(50)) +
                     "\"x\" \"y\",\"z\"q" +
                     std::string(1, '\0') + "\xFF" + "\"\"\" ,\"open \"\" " + text(r, r.below(60));
                break;
        }
        s += eol;
    }
    return s;
}

struct Config {
    const char *name;
    unsigned char opts;
    unsigned char delim, quote;
    size_t step;
};

const Config kConfigs[] = {
    {"default", 0, ',', '"', 128},
    {"strict", CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"', 128},
    {"nul_step7", CSV_OPT_NUL_TERMINATE | CSV_OPT_ALL_NEWLINES, ',', '"', 7},
    {"nul_all_newlines", CSV_OPT_NUL_TERMINATE | CSV_OPT_ALL_NEWLINES, ',', '"', 128},
    {"space_delim_step1", 0, ' ', '"', 1},
    {"quote_is_delim", CSV_OPT_NUL_TERMINATE, ',', ',', 16},
    {"lf_quote_tab_delim", CSV_OPT_ALL_NEWLINES, '\t', '\n', 33},
};

struct Seen {
    csv_parser *p;
    std::string events;  // fields as F<len>:<bytes>, records as R<value>, each with the size
    size_t longest = 0;  // the longest field delivered
    unsigned fields = 0;  // fields delivered
};

void on_field(void *field, size_t len, void *data) {
    Seen *s = static_cast<Seen *>(data);
    s->longest = std::max(s->longest, len);
    s->events += "F" + std::to_string(len) + ":";
    s->events.append(static_cast<const char *>(field), len);
    s->events += "@" + std::to_string(csv_get_buffer_size(s->p)) + " ";
}

void on_record(int value, void *data) {
    Seen *s = static_cast<Seen *>(data);
    s->events += "R" + std::to_string(value) + "@" + std::to_string(csv_get_buffer_size(s->p)) + " ";
}

struct Outcome {
    std::string events;
    std::vector<size_t> results;  // each call's result
    std::vector<size_t> requests;
    int parse_status, fini_result, final_status;
    size_t longest;
};

// What a call without callbacks leaves in the record: the state and the held bytes.
void note_state(const csv_parser &p, Seen &seen) {
    seen.events += "S" + std::to_string(p.parse_state) + "," + std::to_string(p.field_quoted) +
                   "," + std::to_string(p.trailing_spaces) + "," + std::to_string(p.field_len) +
                   ":";
    if (p.field_buf) seen.events.append(reinterpret_cast<const char *>(p.field_buf), p.field_len);
    seen.events += " ";
}

// Feeds `input`, placed `offset` bytes past a 64-byte boundary in a block that ends where the
// input ends, in pieces of `piece` bytes (0: whole), stopping at the first short call. Unseen:
// the pieces go without callbacks, and each call's state is noted instead; csv_fini still
// delivers the last field.
Outcome run(ParseFn parse, const Config &c, const std::string &input, size_t piece, size_t offset,
            csv_field_callback field_cb = on_field, bool unseen = false) {
    void *block = nullptr;
    if (posix_memalign(&block, 64, offset + input.size()) != 0) std::abort();
    unsigned char *data = static_cast<unsigned char *>(block) + offset;
    std::memcpy(data, input.data(), input.size());

    mem_hooks::reset();
    csv_parser p;
    csv_init(&p, c.opts);
    csv_set_delim(&p, c.delim);
    csv_set_quote(&p, c.quote);
    csv_set_blk_size(&p, c.step);
    mem_hooks::install(&p);
    Seen seen{&p, std::string()};
    Outcome o;
    for (size_t at = 0; at < input.size();) {
        const size_t n = piece == 0 ? input.size() : std::min(piece, input.size() - at);
        const size_t got = parse(&p, data + at, n, unseen ? nullptr : field_cb,
                                 unseen ? nullptr : on_record, &seen);
        if (unseen) note_state(p, seen);
        o.results.push_back(got);
        at += got;
        if (got != n) break;
    }
    o.parse_status = csv_error(&p);
    seen.events += "| ";
    o.fini_result = csv_fini(&p, field_cb, on_record, &seen);
    o.final_status = csv_error(&p);
    o.events = seen.events;
    o.longest = seen.longest;
    o.requests = mem_hooks::requests;
    csv_free(&p);
    std::free(block);
    return o;
}

void expect_same(const Outcome &fast, const Outcome &ref) {
    EXPECT_EQ(fast.results, ref.results);
    EXPECT_EQ(fast.parse_status, ref.parse_status);
    EXPECT_EQ(fast.fini_result, ref.fini_result);
    EXPECT_EQ(fast.final_status, ref.final_status);
    EXPECT_EQ(fast.requests, ref.requests);
    // Compared last and only on a difference, where the first differing event is what helps.
    if (fast.events != ref.events) {
        size_t at = 0;
        while (at < fast.events.size() && at < ref.events.size() &&
               fast.events[at] == ref.events[at])
            ++at;
        const size_t from = at > 80 ? at - 80 : 0;
        ADD_FAILURE() << "callbacks differ at byte " << at << " of the trace:\n fast: "
                      << describe(F(fast.events.substr(from, 160)))
                      << "\n reference: " << describe(F(ref.events.substr(from, 160)));
    }
}

class EngineEquality : public ::testing::TestWithParam<Shape> {};

TEST_P(EngineEquality, EveryPieceSizeAndAlignment) {
    const std::string input = make_input(GetParam(), 6000);
    std::vector<size_t> pieces;
    for (size_t n = 1; n <= 64; ++n) pieces.push_back(n);
    pieces.push_back(1024);
    pieces.push_back(0);
    for (const Config &c : kConfigs) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            // Each piece size from its own offset, so that the offsets run through 0..63 too.
            const size_t offset = (k * 37) % 64;
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieces[k]) +
                         ", offset " + std::to_string(offset));
            const Outcome ref = run(csv_parse_bytewise, c, input, pieces[k], offset);
            expect_same(run(csv_parse, c, input, pieces[k], offset), ref);
            if (HasFailure()) return;
        }
    }
}

TEST_P(EngineEquality, WholeFromEveryOffset) {
    const std::string input = make_input(GetParam(), 3000);
    for (const Config &c : kConfigs) {
        const Outcome ref = run(csv_parse_bytewise, c, input, 0, 0);
        // The reference's outcome does not depend on the input's address.
        for (size_t offset = 0; offset < 64; ++offset) {
            SCOPED_TRACE(std::string(c.name) + ", offset " + std::to_string(offset));
            expect_same(run(csv_parse, c, input, 0, offset), ref);
            if (HasFailure()) return;
        }
    }
}

// Without callbacks no delivery is seen and the fast engine skips what it can, but the record
// must be left as the machine leaves it after every call, and csv_fini must deliver the same.
TEST_P(EngineEquality, WithoutCallbacks) {
    const std::string input = make_input(GetParam(), 6000);
    const size_t pieces[] = {1, 7, 63, 64, 65, 100, 1024, 0};
    for (const Config &c : kConfigs) {
        for (size_t k = 0; k < sizeof pieces / sizeof pieces[0]; ++k) {
            for (size_t offset : {size_t(0), (k * 37) % 64}) {
                SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieces[k]) +
                             ", offset " + std::to_string(offset));
                const Outcome ref =
                    run(csv_parse_bytewise, c, input, pieces[k], offset, on_field, true);
                expect_same(run(csv_parse, c, input, pieces[k], offset, on_field, true), ref);
                if (HasFailure()) return;
            }
        }
    }
}

// The inputs must reach what they are for: long runs, and in the malformed shape a strict stop.
TEST(EngineEqualityInputs, ReachLongRunsAndStrictStops) {
    const Outcome wide = run(csv_parse, kConfigs[0], make_input(WIDE, 6000), 0, 0);
    EXPECT_GE(wide.longest, 1000u);
    const Outcome strict = run(csv_parse, kConfigs[1], make_input(MALFORMED, 6000), 1024, 0);
    EXPECT_EQ(strict.parse_status, CSV_STATUS_PARSE);
    EXPECT_LT(strict.results.back(), 1024u);
}

// A callback may switch CSV_OPT_NUL_TERMINATE, which takes a byte of room, or release the buffer;
// the engines must pick either up at once, also in the middle of a run of short fields.
void meddling_field(void *field, size_t len, void *data) {
    on_field(field, len, data);
    Seen *s = static_cast<Seen *>(data);
    ++s->fields;
    if (s->fields % 7 == 0)
        csv_set_opts(s->p, static_cast<unsigned char>(s->p->opts ^ CSV_OPT_NUL_TERMINATE));
    if (s->fields % 53 == 0) csv_free(s->p);
}

TEST(EngineEqualityCallbacks, OptionsAndBufferChangedFromACallback) {
    for (Shape shape : {NUMERIC, TINY, EMPTY, MIXED}) {
        const std::string input = make_input(shape, 6000);
        for (const Config &c : kConfigs) {
            for (size_t piece : {size_t(1024), size_t(0), size_t(100)}) {
                SCOPED_TRACE(std::string(kShapeNames[shape]) + ", " + c.name + ", pieces of " +
                             std::to_string(piece));
                const Outcome ref = run(csv_parse_bytewise, c, input, piece, 0, meddling_field);
                expect_same(run(csv_parse, c, input, piece, 0, meddling_field), ref);
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EngineEquality,
                         ::testing::Values(MIXED, NUMERIC, WIDE, TINY, CRLF, PROSE, EMPTY,
                                           MALFORMED),
                         [](const ::testing::TestParamInfo<Shape> &info) {
                             return std::string(kShapeNames[info.param]);
                         });

}  // namespace
