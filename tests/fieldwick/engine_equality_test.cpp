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
enum Shape {
    MIXED,
    NUMERIC,
    WIDE,
    TINY,
    CRLF,
    PROSE,
    EMPTY,
    MALFORMED,
    LONG_QUOTED,
    SHORT_QUOTED,
    TIMETABLE,
    EVERY_MIX
};
const char *const kShapeNames[] = {"mixed",       "numeric",      "wide",      "tiny",
                                   "crlf",        "prose",        "empty",     "malformed",
                                   "long_quoted", "short_quoted", "timetable", "every_mix"};

// Fields of every kind the fast engine tells apart: plain ones it takes whole, and those it
// must leave to the machine (spaces at an end, quote bytes out of the plain quoted form).
const char *const kFieldKinds[] = {
    "abc",  "",       "\"q,r\"", "\"x\"\"y\"", "\"\"",      " lead",    "trail ",
    "a\"b", "\"c\"d", "\"e\" ",  "  \"f\"",    "\"g\"\"\"", "\"\"\"\"", "\"h\nh\"",
};
const size_t kKinds = sizeof kFieldKinds / sizeof kFieldKinds[0];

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
                    for (unsigned n = r.below(3); n > 0; --n)
                        s += static_cast<char>('a' + r.below(26));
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
                s += "ok,\"a\"b\"c\",ab\"c,d\"e," + text(r, r.below(50)) + "\"x\" \"y\",\"z\"q" +
                     std::string(1, '\0') + "\xFF" + "\"\"\" ,\"open \"\" " + text(r, r.below(60));
                break;
            case LONG_QUOTED:
                // Quoted fields over many blocks, with doubled quote bytes, delimiters and line
                // breaks inside, so that a call may end anywhere in them.
                for (int c = 0; c < 2; ++c) {
                    s += c ? ",\"" : "\"";
                    for (unsigned part = 2 + r.below(12); part > 0; --part) {
                        s += text(r, 5 + r.below(90));
                        const char *const inner[] = {"\"\"", ",", "\n", "\r\n", " "};
                        s += inner[r.below(5)];
                    }
                    s += "\"";
                }
                break;
            case SHORT_QUOTED:
                // Short quoted fields holding delimiters and single spaces.
                for (int c = 0; c < 6; ++c) {
                    if (c) s += ',';
                    s += "\"" + std::string(r.below(2) ? "a b" : "c,d") +
                         (r.below(4) == 0 ? ", e" : "") + "\"";
                }
                break;
            case TIMETABLE:
                // Quoted ids and times, and empty quoted fields, also at a record's start and
                // as a record's only field.
                s += r.below(3) == 0 ? "\"\"" : "\"t" + std::to_string(r.below(999)) + "\"";
                if (rec % 7 == 3) break;
                for (int c = 0; c < 7; ++c)
                    s += r.below(3) == 0 ? ",\"\""
                                         : ",\"0" + std::to_string(r.below(10)) + ":" +
                                               std::to_string(10 + r.below(50)) + "\"";
                break;
            case EVERY_MIX:
                // Each pair of field kinds side by side, then a third: every mix of plain and
                // weighed fields meets in a block, at every place in it.
                s += kFieldKinds[rec % kKinds];
                if (rec % 5 == 0) break;  // a record of one field
                s += ',';
                s += kFieldKinds[(rec / kKinds) % kKinds];
                s += ',';
                s += kFieldKinds[r.below(kKinds)];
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
    csv_space_func space = nullptr;
};

const Config kConfigs[] = {
    {"default", 0, ',', '"', 128},
    {"strict", CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"', 128},
    {"nul_step7", CSV_OPT_NUL_TERMINATE | CSV_OPT_ALL_NEWLINES, ',', '"', 7},
    {"nul_all_newlines", CSV_OPT_NUL_TERMINATE | CSV_OPT_ALL_NEWLINES, ',', '"', 128},
    {"space_delim_step1", 0, ' ', '"', 1},
    {"quote_is_delim", CSV_OPT_NUL_TERMINATE, ',', ',', 16},
    {"lf_quote_tab_delim", CSV_OPT_ALL_NEWLINES, '\t', '\n', 33},
    // Rooms just below, at and above a block, where the walker takes fields whole or not.
    {"strict_step63", CSV_OPT_STRICT, ',', '"', 63},
    {"step65", 0, ',', '"', 65},
    {"tab_delim_strict", CSV_OPT_STRICT | CSV_OPT_STRICT_END, '\t', '"', 128},
    {"keep_spaces_strict", CSV_OPT_KEEP_SPACES | CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"',
     128},
    {"keep_spaces_nul_all_newlines_step7",
     CSV_OPT_KEEP_SPACES | CSV_OPT_NUL_TERMINATE | CSV_OPT_ALL_NEWLINES, ',', '"', 7},
    {"keep_spaces_tab_delim_step65", CSV_OPT_KEEP_SPACES, '\t', '"', 65},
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
    s->events +=
        "R" + std::to_string(value) + "@" + std::to_string(csv_get_buffer_size(s->p)) + " ";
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
// input ends, in pieces of the plan's sizes taken in turn (0: the rest), stopping at the first
// short call. Unseen: the pieces go without callbacks, and each call's state is noted instead;
// csv_fini still delivers the last field.
Outcome run_plan(ParseFn parse, const Config &c, const std::string &input,
                 const std::vector<size_t> &plan, size_t offset,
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
    csv_set_space_func(&p, c.space);
    mem_hooks::install(&p);
    Seen seen{&p, std::string()};
    Outcome o;
    for (size_t at = 0, k = 0; at < input.size(); ++k) {
        const size_t piece = plan[k % plan.size()];
        const size_t n = piece == 0 ? input.size() - at : std::min(piece, input.size() - at);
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

// In pieces of one size (0: whole).
Outcome run(ParseFn parse, const Config &c, const std::string &input, size_t piece, size_t offset,
            csv_field_callback field_cb = on_field, bool unseen = false) {
    return run_plan(parse, c, input, {piece}, offset, field_cb, unseen);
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
        ADD_FAILURE() << "callbacks differ at byte " << at
                      << " of the trace:\n fast: " << describe(F(fast.events.substr(from, 160)))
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

// A call may end anywhere: inside a quoted field, between a closing quote and its stop, in a
// doubled pair. Two calls, cut at every offset, with callbacks and without.
TEST_P(EngineEquality, CallBorderAtEveryOffset) {
    const std::string input = make_input(GetParam(), 700);
    for (const Config &c : {kConfigs[0], kConfigs[1], kConfigs[8]}) {
        for (bool unseen : {false, true}) {
            for (size_t cut = 0; cut <= input.size(); ++cut) {
                SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut) +
                             (unseen ? ", without callbacks" : ""));
                const std::vector<size_t> plan = {cut, 0};
                const Outcome ref =
                    run_plan(csv_parse_bytewise, c, input, plan, cut % 64, on_field, unseen);
                expect_same(run_plan(csv_parse, c, input, plan, cut % 64, on_field, unseen), ref);
                if (HasFailure()) return;
            }
        }
    }
}

// Pieces of random sizes, from tiny to several blocks, under every configuration.
TEST_P(EngineEquality, RandomCuts) {
    const std::string input = make_input(GetParam(), 5000);
    Lcg r(7 + GetParam());
    for (const Config &c : kConfigs) {
        for (int round = 0; round < 6; ++round) {
            std::vector<size_t> plan;
            for (int k = 0; k < 40; ++k) plan.push_back(1 + r.below(round % 2 ? 300 : 20));
            const size_t offset = r.below(64);
            const bool unseen = round >= 4;
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const Outcome ref =
                run_plan(csv_parse_bytewise, c, input, plan, offset, on_field, unseen);
            expect_same(run_plan(csv_parse, c, input, plan, offset, on_field, unseen), ref);
            if (HasFailure()) return;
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
    // Quoted fields that span several blocks, and an empty quoted field opening a record.
    EXPECT_GE(run(csv_parse, kConfigs[0], make_input(LONG_QUOTED, 6000), 0, 0).longest, 256u);
    EXPECT_NE(make_input(TIMETABLE, 6000).find("\n\"\","), std::string::npos);
}

// What a block's last byte and the next block's first tell each other: a field that starts
// behind a stop at a block's end, with a space or a quote byte, and runs past the next block;
// a space in front of a stop at a block's start; a closing quote at a block's end.
TEST(EngineEqualityBorders, FieldEndsAcrossABlockBorder) {
    const char *const heads[] = {" y", "\"y", "y", "  "};
    const char *const tails[] = {" ,z\n", ",z\n", "\",z\n", "\" ,z\n", "\"\"q\",z\n"};
    for (size_t before = 60; before <= 66; ++before) {
        for (const char *head : heads) {
            for (const char *tail : tails) {
                for (size_t run : {size_t(2), size_t(70), size_t(130)}) {
                    const std::string input = std::string(before, 'x') + "," + head +
                                              std::string(run, 'w') + tail + "e,f\n";
                    SCOPED_TRACE("behind " + std::to_string(before) + ": " + input);
                    for (const Config &c : {kConfigs[0], kConfigs[1]}) {
                        const Outcome ref = run_plan(csv_parse_bytewise, c, input, {0}, 0);
                        expect_same(run_plan(csv_parse, c, input, {0}, 0), ref);
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
}

// A strict failure in the middle of the walker's blocks: each of the malformed fields at
// every place in a block of plain ones, with callbacks and without.
TEST(EngineEqualityStrict, FailureAtEveryPlaceInABlock) {
    const char *const bad[] = {"a\"b", "\"c\"d", "\"e\" \"f\"", "\"g\"\"\"h"};
    for (const char *field : bad) {
        for (size_t before = 0; before < 70; ++before) {
            const std::string input = std::string(before, 'x') + ",\"ok\"\"\"," + field + ",z\n";
            for (bool unseen : {false, true}) {
                SCOPED_TRACE(std::string(field) + " behind " + std::to_string(before) + " bytes");
                const Outcome ref =
                    run(csv_parse_bytewise, kConfigs[1], input, 0, 0, on_field, unseen);
                ASSERT_EQ(ref.parse_status, CSV_STATUS_PARSE);
                expect_same(run(csv_parse, kConfigs[1], input, 0, 0, on_field, unseen), ref);
                if (HasFailure()) return;
            }
        }
    }
}

// Keeping spaces means that no byte is a space: csv_parse under the option must read as the
// reference engine does with a space test that says no to every byte and without the option.
int no_space(int) { return 0; }

TEST_P(EngineEquality, KeepSpacesIsASpaceTestThatSaysNo) {
    const std::string input = make_input(GetParam(), 3000);
    for (const unsigned char opts : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END}) {
        const Config keep{"keep", static_cast<unsigned char>(opts | CSV_OPT_KEEP_SPACES), ',', '"',
                          128};
        const Config hook{"hook", opts, ',', '"', 128, no_space};
        for (size_t piece : {size_t(1), size_t(61), size_t(0)}) {
            SCOPED_TRACE("opts " + std::to_string(opts) + ", pieces of " + std::to_string(piece));
            expect_same(run(csv_parse, keep, input, piece, 0),
                        run(csv_parse_bytewise, hook, input, piece, 0));
            if (HasFailure()) return;
        }
    }
}

// A callback may switch CSV_OPT_NUL_TERMINATE, which takes a byte of room, or
// CSV_OPT_KEEP_SPACES, which changes what the following bytes mean, or release the buffer; the
// engines must pick each up at once, also in the middle of a run of short fields.
void meddling_field(void *field, size_t len, void *data) {
    on_field(field, len, data);
    Seen *s = static_cast<Seen *>(data);
    ++s->fields;
    if (s->fields % 7 == 0)
        csv_set_opts(s->p, static_cast<unsigned char>(s->p->opts ^ CSV_OPT_NUL_TERMINATE));
    if (s->fields % 11 == 0)
        csv_set_opts(s->p, static_cast<unsigned char>(s->p->opts ^ CSV_OPT_KEEP_SPACES));
    if (s->fields % 53 == 0) csv_free(s->p);
}

TEST(EngineEqualityCallbacks, OptionsAndBufferChangedFromACallback) {
    for (Shape shape : {NUMERIC, TINY, EMPTY, MIXED, PROSE}) {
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
                                           MALFORMED, LONG_QUOTED, SHORT_QUOTED, TIMETABLE,
                                           EVERY_MIX),
                         [](const ::testing::TestParamInfo<Shape> &info) {
                             return std::string(kShapeNames[info.param]);
                         });

}  // namespace
