// Feeding an input in pieces must be invisible: one parser gets the data whole, another in
// pieces whose sizes come from the input, and everything a caller can see must agree - every
// callback with its bytes, the bytes consumed (the failing position), the status, csv_fini's
// result and the classifier hooks' calls. A third parser takes the data whole through the
// byte-at-a-time engine, the reference for csv_parse's fast engine: it must agree with the first
// in all of that and also ask for the same buffer sizes at the same points. The two parsers also
// grow their buffers in different steps, and the pieced one may switch CSV_OPT_NUL_TERMINATE
// between calls, release its buffer between calls and meet refused growth (then it feeds the
// rest again once memory is granted); none of that may change what the callbacks see. A buffer
// released in the middle of a field takes the held bytes with it, so then only the shape of
// the callbacks (the field lengths and record values) is compared.
// With the long form (byte 0 bit 7), the data is repeated to reach the lengths at which
// csv_parse scans many bytes at a time, placed at any offset from a 64-byte boundary, and also
// fed in pieces of up to 255 bytes to csv_parse and to the byte-at-a-time engine alike: the two
// must then agree call by call, in the bytes consumed, the callbacks, the buffer sizes seen at
// each callback and every request made to the allocation hook; and once more without callbacks,
// where they must leave the same state and held bytes in the record after every call.
// Counting must be invisible too: csv_count and csv_fini_count, fed whole, in the pieces of the
// plan and (long form) cut in two, must give after every call the counts that callbacks which
// count give through csv_parse and through the byte-at-a-time engine, with the same results,
// state, held bytes, status, buffer sizes, hook calls and allocation requests.
//
// Input layout:
//   byte 0  bits 0-3 option bits (strict, all newlines, strict end, NUL-terminate);
//           bit 4 csv_free between any two calls, bit 5 refuse growth on every other call,
//           bit 6 the pieced parser alternates between csv_parse and the bytewise engine,
//           bit 7 the long form: bytes 7 and 8 follow
//   byte 1  delimiter selector, byte 2 quote selector (see pick_byte)
//   byte 3  bits 0-1 growth step of the whole parser, bits 2-3 of the pieced one;
//           bit 4 custom space hook, bit 5 custom terminator hook,
//           bit 6 toggle NUL-terminate between pieces, bit 7 csv_free between records
//   byte 4  bits 0-6 space hook's byte selector, bit 7 the option that keeps spaces;
//   byte 5  terminator hook's byte selector
//   byte 6  n, the number of piece sizes that follow; then n bytes, each a piece size mod 16
//           (0 is an empty call), used in turn until the data runs out
//   rest    the data
// Long form: byte 7 the offset from a 64-byte boundary (mod 64), byte 8 the number of copies of
// the data, 1 + byte mod 128 (at most 4096 bytes in all); the piece sizes are then 0..255, not
// mod 16, the growth steps 3, 17, 64 or 128, and byte 0 bit 4 has no effect. With byte 8 bit 7
// the data may reach 16384 bytes and each piece size is taken times 61, so that calls span many
// blocks and quoted fields many calls. The long form also cuts the data in two calls at a place
// that byte 7 picks, through both engines, with callbacks and without.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytewise.h"
#include "fieldwick.h"

namespace {

// Small selectors map onto the bytes whose classes overlap most often; the rest are themselves.
const unsigned char kSpecial[] = {',', '"', ' ', '\t', '\r', '\n', ';', '\'', 0, 0xFF, 'a', '|'};

unsigned char pick_byte(unsigned char sel) {
    const size_t n = sizeof kSpecial;
    return sel < 0x40 ? kSpecial[sel % n] : sel;
}

const size_t kSteps[] = {1, 2, 3, 128};
// Long data with tiny steps would spend the run in growth: the long form grows in steps that
// still cut runs of plain bytes at odd places.
const size_t kLongSteps[] = {3, 17, 64, 128};
const size_t kMaxLongData = 4096;  // the long form's data after repetition, at most
const size_t kMaxWideData = 16384;  // the same with byte 8 bit 7

// The hooks have no user data: their byte and call log are globals, reset for each parser.
unsigned char g_space_byte, g_term_byte;
std::string g_hook_log;

int space_hook(int c) {
    if (c < 0 || c > 255) std::abort();
    g_hook_log += 's';
    g_hook_log += static_cast<char>(c);
    return c == g_space_byte || c == ' ';
}

int term_hook(int c) {
    if (c < 0 || c > 255) std::abort();
    g_hook_log += 't';
    g_hook_log += static_cast<char>(c);
    return c == g_term_byte;
}

// Growth beyond one step is refused while g_limit says so; the first block is still granted.
size_t g_limit = SIZE_MAX;
std::vector<size_t> g_requests;  // sizes asked for, in order

void *limited_realloc(void *block, size_t size) {
    g_requests.push_back(size);
    if (size > g_limit) return nullptr;
    return std::realloc(block, size);
}

struct Trace {
    csv_parser *p;
    std::string events;  // F<len>:<bytes> and R<value>; unambiguous thanks to the lengths
    std::string shape;  // the same without the field bytes
    std::string sizes;  // csv_get_buffer_size at each callback
};

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "parse_split: %s\n", what);
    std::abort();
}

void on_field(void *field, size_t len, void *data) {
    Trace *t = static_cast<Trace *>(data);
    const csv_parser *p = t->p;
    const bool nul = (p->opts & CSV_OPT_NUL_TERMINATE) != 0;
    if (len + (nul ? 1 : 0) > 0) {
        if (field != p->field_buf) fail("field not at field_buf");
        if (len + (nul ? 1 : 0) > p->buffer_size) fail("field beyond the buffer");
        if (nul && static_cast<const unsigned char *>(field)[len] != 0) fail("no NUL behind field");
    }
    t->events += "F" + std::to_string(len) + ":";
    t->events.append(static_cast<const char *>(field), len);
    t->shape += "F" + std::to_string(len);
    t->sizes += std::to_string(csv_get_buffer_size(p)) + " ";
}

void on_record(int value, void *data) {
    if (value < -1 || value > 255) fail("record value out of range");
    Trace *t = static_cast<Trace *>(data);
    t->events += "R" + std::to_string(value);
    t->shape += "R" + std::to_string(value);
    t->sizes += std::to_string(csv_get_buffer_size(t->p)) + " ";
}

struct Setup {
    unsigned char opts, delim, quote;
    bool space_hook, term_hook;
};

void prepare(csv_parser *p, const Setup &s, size_t step) {
    csv_init(p, s.opts);
    csv_set_delim(p, s.delim);
    csv_set_quote(p, s.quote);
    if (s.space_hook) csv_set_space_func(p, space_hook);
    if (s.term_hook) csv_set_term_func(p, term_hook);
    csv_set_blk_size(p, step);
    csv_set_realloc_func(p, limited_realloc);
}

// The counting calls under the engines' signature, so that one loop drives all three: data is
// the csv_counts, and the callbacks (the counting ones) go unused.
size_t count_parse(csv_parser *p, const void *s, size_t len, csv_field_callback,
                   csv_record_callback, void *data) {
    return csv_count(p, s, len, static_cast<csv_counts *>(data));
}

void count_field(void *, size_t, void *data) { ++static_cast<csv_counts *>(data)->fields; }
void count_record(int, void *data) { ++static_cast<csv_counts *>(data)->records; }

// How a run's calls deliver: through the tracing callbacks, through none, or counted.
enum Delivery { TRACED, UNSEEN, COUNTED };

struct Outcome {
    std::string events;
    std::string shape;
    std::string sizes;
    std::string calls;  // each call's result, in the long form's pieced runs
    std::vector<size_t> growth;
    std::string hooks;
    size_t consumed;
    int parse_status;
    int fini_result;
    int final_status;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < 7) return 0;
    Setup s;
    s.opts = static_cast<unsigned char>((in[0] & 0x0F) | (in[4] & 0x80 ? CSV_OPT_KEEP_SPACES : 0));
    s.delim = pick_byte(in[1]);
    s.quote = pick_byte(in[2]);
    const bool long_form = (in[0] & 0x80) != 0;
    const size_t *steps = long_form ? kLongSteps : kSteps;
    const size_t step_whole = steps[in[3] & 3];
    const size_t step_split = steps[(in[3] >> 2) & 3];
    s.space_hook = (in[3] & 0x10) != 0;
    s.term_hook = (in[3] & 0x20) != 0;
    const bool toggle_nul = (in[3] & 0x40) != 0;
    const bool free_between = (in[3] & 0x80) != 0;
    // Each call would copy a long field anew into a new buffer: short form only.
    const bool free_anywhere = (in[0] & 0x10) != 0 && !long_form;
    const bool refuse_growth = (in[0] & 0x20) != 0;
    const bool alternate = (in[0] & 0x40) != 0;
    g_space_byte = pick_byte(in[4] & 0x7F);
    g_term_byte = pick_byte(in[5]);
    size_t pos = long_form ? 9 : 7;
    if (size < pos) return 0;
    size_t npieces = in[6];
    if (npieces > size - pos) npieces = size - pos;
    std::vector<size_t> pieces;
    bool any_nonzero = false;
    const bool wide = long_form && (in[8] & 0x80) != 0;
    for (size_t i = 0; i < npieces; ++i) {
        pieces.push_back(long_form ? in[pos + i] * (wide ? 61 : 1) : in[pos + i] % 16);
        any_nonzero = any_nonzero || pieces.back() != 0;
    }
    pos += npieces;
    if (!any_nonzero) pieces.assign(1, 1);
    const unsigned char *data = in + pos;
    size_t len = size - pos;
    // The long form's data ends where its block ends, so that a read beyond it is caught.
    struct Block {
        void *p = nullptr;
        ~Block() { std::free(p); }
    } block;
    if (long_form && len > 0) {
        const size_t offset = in[7] % 64;
        size_t copies = 1 + in[8] % 128;
        const size_t most = wide ? kMaxWideData : kMaxLongData;
        if (copies > most / len) copies = most / len > 0 ? most / len : 1;
        const size_t one = len;
        len = one * copies;
        if (posix_memalign(&block.p, 64, offset + len) != 0) return 0;
        unsigned char *at = static_cast<unsigned char *>(block.p) + offset;
        for (size_t c = 0; c < copies; ++c) std::memcpy(at + c * one, data, one);
        data = at;
    }

    // Whole, through csv_parse and through the byte-at-a-time engine.
    using ParseFn = size_t (*)(csv_parser *, const void *, size_t, csv_field_callback,
                               csv_record_callback, void *);
    // Fed whole, or in the pieces of the plan (empty: whole), stopping at the first call that
    // consumes less than it was given.
    // Unseen: the calls go without callbacks, and what each leaves in the record (the state and
    // the held bytes) is traced instead; csv_fini still delivers the last field. Counted: the
    // calls go with the counting callbacks (or are count_parse), and the counts, the state, the
    // held bytes and the buffer size after each are traced; csv_fini counts too.
    auto run_plan = [&](ParseFn parse, size_t step, const std::vector<size_t> &plan, Delivery how) {
        const bool unseen = how != TRACED;
        csv_counts counts = {0, 0};
        Outcome o;
        csv_parser p;
        prepare(&p, s, step);
        Trace t{&p, std::string(), std::string(), std::string()};
        g_hook_log.clear();
        g_requests.clear();
        g_limit = SIZE_MAX;
        o.consumed = 0;
        for (size_t k = 0;; ++k) {
            size_t n = plan.empty() ? len : plan[k % plan.size()];
            if (n > len - o.consumed) n = len - o.consumed;
            const size_t got = how == COUNTED ? parse(&p, n ? data + o.consumed : nullptr, n,
                                                      count_field, count_record, &counts)
                                              : parse(&p, n ? data + o.consumed : nullptr, n,
                                                      unseen ? nullptr : on_field,
                                                      unseen ? nullptr : on_record, &t);
            if (how == COUNTED)
                t.events += "C" + std::to_string(counts.fields) + "," +
                            std::to_string(counts.records) + " B" +
                            std::to_string(csv_get_buffer_size(&p)) + " ";
            if (unseen) {
                t.events += "S" + std::to_string(p.parse_state) + "," +
                            std::to_string(p.field_quoted) + "," +
                            std::to_string(p.trailing_spaces) + "," + std::to_string(p.field_len) +
                            ":";
                if (p.field_buf)
                    t.events.append(reinterpret_cast<const char *>(p.field_buf), p.field_len);
                t.events += " ";
            }
            o.calls += std::to_string(got) + " ";
            if (got > n) fail("consumed more than given");
            o.consumed += got;
            if (got < n || o.consumed == len) break;
        }
        o.parse_status = csv_error(&p);
        t.events += "|";
        t.shape += "|";
        if (how != COUNTED)
            o.fini_result = csv_fini(&p, on_field, on_record, &t);
        else if (parse == count_parse)
            o.fini_result = csv_fini_count(&p, &counts);
        else
            o.fini_result = csv_fini(&p, count_field, count_record, &counts);
        if (how == COUNTED)
            t.events += "C" + std::to_string(counts.fields) + "," + std::to_string(counts.records);
        o.final_status = csv_error(&p);
        o.events = t.events;
        o.shape = t.shape;
        o.sizes = t.sizes;
        o.hooks = g_hook_log;
        o.growth = g_requests;
        csv_free(&p);
        if (o.consumed < len && o.parse_status != CSV_STATUS_PARSE)
            fail("short parse without a parse failure");
        return o;
    };
    auto same_as_reference = [](const Outcome &a, const Outcome &b) {
        if (a.events != b.events) fail("csv_parse and the bytewise engine: callbacks");
        if (a.consumed != b.consumed || a.calls != b.calls)
            fail("csv_parse and the bytewise engine: consumed");
        if (a.parse_status != b.parse_status || a.fini_result != b.fini_result ||
            a.final_status != b.final_status)
            fail("csv_parse and the bytewise engine: status or csv_fini");
        if (a.hooks != b.hooks) fail("csv_parse and the bytewise engine: hook calls");
        if (a.growth != b.growth) fail("csv_parse and the bytewise engine: growth");
        if (a.sizes != b.sizes) fail("csv_parse and the bytewise engine: buffer sizes");
    };
    const std::vector<size_t> whole_plan;
    const Outcome whole = run_plan(csv_parse, step_whole, whole_plan, TRACED);
    same_as_reference(whole, run_plan(csv_parse_bytewise, step_whole, whole_plan, TRACED));
    // Counting: csv_count against counting callbacks through both engines.
    auto same_counts = [&](size_t step, const std::vector<size_t> &plan) {
        const Outcome counted = run_plan(count_parse, step, plan, COUNTED);
        same_as_reference(counted, run_plan(csv_parse, step, plan, COUNTED));
        same_as_reference(counted, run_plan(csv_parse_bytewise, step, plan, COUNTED));
    };
    same_counts(step_whole, whole_plan);
    same_counts(step_split, pieces);
    if (long_form) {
        // Without callbacks csv_parse skips deliveries no one sees: the record must still be
        // left as the machine leaves it.
        const size_t cut = len ? (static_cast<size_t>(in[7]) * 97 + in[8]) % (len + 1) : 0;
        const std::vector<size_t> in_two = {cut, len - cut};
        for (Delivery how : {TRACED, UNSEEN}) {
            same_as_reference(run_plan(csv_parse, step_split, pieces, how),
                              run_plan(csv_parse_bytewise, step_split, pieces, how));
            same_as_reference(run_plan(csv_parse, step_whole, in_two, how),
                              run_plan(csv_parse_bytewise, step_whole, in_two, how));
        }
        same_counts(step_whole, in_two);
    }

    // In pieces.
    Outcome split;
    {
        csv_parser p;
        prepare(&p, s, step_split);
        Trace t{&p, std::string(), std::string(), std::string()};
        g_hook_log.clear();
        size_t at = 0;
        size_t k = 0;
        bool growth_failed = false;
        for (;;) {
            size_t n = pieces[k % pieces.size()];
            if (n > len - at) n = len - at;
            bool limited = refuse_growth && k % 2 == 1;
            const ParseFn parse = alternate && k % 3 == 1 ? csv_parse_bytewise : csv_parse;
            ++k;
            // A refused growth consumes nothing of the byte it happens at: the rest of the
            // piece is fed again with memory granted.
            for (;;) {
                g_limit = limited ? step_split : SIZE_MAX;
                const size_t got = parse(&p, n ? data + at : nullptr, n, on_field, on_record, &t);
                if (got > n) fail("consumed more than given");
                at += got;
                n -= got;
                if (n == 0 || !limited || csv_error(&p) != CSV_STATUS_NOMEM) break;
                growth_failed = true;
                limited = false;
            }
            g_limit = SIZE_MAX;
            if (n > 0 || at == len) break;
            if (toggle_nul) csv_set_opts(&p, p.opts ^ CSV_OPT_NUL_TERMINATE);
            if (free_anywhere ||
                (free_between && p.field_len == 0 &&
                 (p.parse_state == STATE_ROW_START || p.parse_state == STATE_FIELD_START)))
                csv_free(&p);
        }
        split.consumed = at;
        split.parse_status = csv_error(&p);
        if (free_anywhere) csv_free(&p);  // csv_fini must then cover the held bytes itself
        // The strict bits decide csv_fini; the NUL bit, toggled above, must not.
        t.events += "|";
        t.shape += "|";
        split.fini_result = csv_fini(&p, on_field, on_record, &t);
        split.final_status = csv_error(&p);
        split.events = t.events;
        split.shape = t.shape;
        split.hooks = g_hook_log;
        csv_free(&p);
        // The status is sticky: a refused growth stays in it unless a strict failure followed.
        if (growth_failed && whole.parse_status == CSV_STATUS_OK) {
            if (split.parse_status != CSV_STATUS_NOMEM) fail("growth failure not in the status");
            split.parse_status = CSV_STATUS_OK;
        }
    }

    if (whole.shape != split.shape) fail("callbacks differ");
    if (!free_anywhere && whole.events != split.events) fail("field bytes differ");
    if (whole.consumed != split.consumed) fail("bytes consumed differ");
    if (whole.parse_status != split.parse_status) fail("status after parse differs");
    if (whole.fini_result != split.fini_result) fail("csv_fini result differs");
    if (whole.final_status != split.final_status) fail("final status differs");
    if (whole.hooks != split.hooks) fail("hook calls differ");
    return 0;
}
