// The streaming parse state machine.
//
// What every change here must respect:
//
// - Pieces are invisible. Feeding an input whole, one byte per call or split anywhere gives the
//   same callbacks in the same order, the same results and status, and the same buffer growth.
//   All state that crosses a call boundary lives in the record: parse_state, field_quoted,
//   trailing_spaces, field_len and the held bytes. Nothing of the caller's input is kept.
// - One pass, no look-ahead. Undecided bytes (trailing spaces of an unquoted field, a possible
//   closing quote and the spaces behind it) are stored at once and cut off at delivery by the
//   counters; they are never re-read. The vector scans read ahead only inside this call's input,
//   to find where a run or a field ends; no decision waits for a byte of a later call.
// - Test order settles every overlap of byte classes. Each state tests its classes in a fixed
//   order and the first match decides; a hook is called only when its test is reached, and then
//   once. In the start states the delimiter is compared before the space hook is asked, since a
//   delimiter is never skipped as a space.
// - The room test comes before every byte, stored or not: without CSV_OPT_NUL_TERMINATE the
//   buffer must have room for one more byte, with it for one more byte and the NUL. It keeps every
//   store inside field_buf whatever the caller did before (options switched mid-field, csv_free
//   mid-field), and its growth points are part of what a caller sees.
// - A strict failure or a growth failure consumes nothing of the byte it happens at: the working
//   copies are written back as they stood before that byte and its position is returned.
// - The fast engine changes nothing a caller sees. With the default byte classes csv_parse finds
//   the next byte that matters inside a field with a vector scan and copies the run before it in
//   bulk; every other byte goes through the same transition tables as in the plain engine
//   (machine.h), classed by a table built at the start of the call. A run is cut at the room
//   left in the buffer, so that growth happens before the same byte as one byte at a time. The
//   plain engine, exported from the reference library as csv_parse_bytewise, is what the tests
//   and a fuzz target hold csv_parse against: same callbacks, results, status, buffer sizes and
//   hook calls for every input, option, split and alignment.
// - Short unquoted fields are taken 64 bytes at a time from masks of their delimiters and
//   terminators, across block borders, each copied and delivered as the machine would; a field
//   with a quote byte, a space or tab at either end, or a length not below the room is left to
//   the byte steps; so is a quoted field, unless its closing quote lies in the same block with
//   nothing but doubled quote bytes before it, and is followed by a delimiter or terminator; a
//   doubled pair is held as its first byte, as the machine holds it. Without callbacks and the
//   NUL option a delivery is invisible, so of a full block's fields only the last is copied;
//   bytes beyond the last delivered field's length mean nothing to anyone, as behind the held
//   bytes. There a block that starts at a field and holds quote bytes is taken whole: its stops
//   are the delimiters and terminators outside quotes (an xor over the quote bytes), provided
//   each field with a quote byte is the plain quoted form; the first that is not, and all
//   behind it, are left to the other steps.
// - A classifier hook must be asked about every byte whose test is reached: with a hook set,
//   csv_parse is the plain engine.
// - No C++ runtime: the library builds with -fno-exceptions -fno-rtti and calls nothing of the
//   C++ standard library that is not inline.
// - The state fields are worked on as locals and written back only when the call returns; the
//   delimiter, quote byte and hooks are read once per call; the option bits are read again after
//   every callback, the only place they can change during a call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON) || defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "fieldwick.h"
#include "machine.h"

namespace {

using namespace fieldwick_machine;

// Bits of the byte-class table. A byte may be in several classes; the transition tables test
// them in their own order.
enum : unsigned char { CLASS_SPACE = 1, CLASS_TERM = 2, CLASS_DELIM = 4, CLASS_QUOTE = 8 };

// The default classes and this call's delimiter and quote byte, one table look-up a byte.
struct TableClasses {
    unsigned char of[256];
    TableClasses(unsigned char delim, unsigned char quote) {
        std::memset(of, 0, sizeof of);
        of[0x20] |= CLASS_SPACE;
        of[0x09] |= CLASS_SPACE;
        of[0x0D] |= CLASS_TERM;
        of[0x0A] |= CLASS_TERM;
        of[delim] |= CLASS_DELIM;
        of[quote] |= CLASS_QUOTE;
    }
    bool is_delim(unsigned char c) const { return (of[c] & CLASS_DELIM) != 0; }
    bool is_quote(unsigned char c) const { return (of[c] & CLASS_QUOTE) != 0; }
    bool is_space(unsigned char c) const { return (of[c] & CLASS_SPACE) != 0; }
    bool is_term(unsigned char c) const { return (of[c] & CLASS_TERM) != 0; }
};

// The bytes that end a run. Inside a quoted field only the quote byte does; inside an unquoted
// one also the delimiter and the terminators. Spaces do not: in an unquoted field a space is
// stored like any byte, and only the count of those at the end of the held bytes differs.
const unsigned char kQuotedStops = CLASS_QUOTE;
const unsigned char kUnquotedStops = CLASS_QUOTE | CLASS_DELIM | CLASS_TERM;

// Sixteen bytes at a time: a mask with the bytes that end a run marked, the first one found by
// counting trailing zero bits. Only SSE2 is assumed on x86-64 and NEON on arm64; elsewhere the
// scalar loop does it all.
#if defined(__SSE2__)
#define FIELDWICK_VECTOR 1
struct Scanner {
    __m128i delim, quote, cr, lf;
    Scanner(unsigned char d, unsigned char q)
        : delim(_mm_set1_epi8(static_cast<char>(d))), quote(_mm_set1_epi8(static_cast<char>(q))),
          cr(_mm_set1_epi8(0x0D)), lf(_mm_set1_epi8(0x0A)) {}
    // Copies 16 bytes from `from` to `to` and returns the stops among them.
    template <bool Quoted>
    uint64_t copy16(const unsigned char *from, unsigned char *to) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
        __m128i hit = _mm_cmpeq_epi8(v, quote);
        if (!Quoted)
            hit = _mm_or_si128(_mm_or_si128(hit, _mm_cmpeq_epi8(v, delim)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        return static_cast<uint64_t>(_mm_movemask_epi8(hit));
    }
    static size_t first(uint64_t mask) { return static_cast<size_t>(__builtin_ctzll(mask)); }

    // Over 64 bytes: one bit a byte for the delimiters, the terminators and the quote bytes.
#define FIELDWICK_BLOCKS 1
    struct Block {
        uint64_t delims, terms, quotes;
    };
    Block block(const unsigned char *from) const {
        Block b{0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * k));
            const unsigned d = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, delim)));
            const unsigned t = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
            const unsigned q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
            b.delims |= static_cast<uint64_t>(d) << (16 * k);
            b.terms |= static_cast<uint64_t>(t) << (16 * k);
            b.quotes |= static_cast<uint64_t>(q) << (16 * k);
        }
        return b;
    }
};
#elif defined(__ARM_NEON) || defined(__aarch64__)
#define FIELDWICK_VECTOR 1
#define FIELDWICK_BLOCKS 0
struct Scanner {
    uint8x16_t delim, quote, cr, lf;
    Scanner(unsigned char d, unsigned char q)
        : delim(vdupq_n_u8(d)), quote(vdupq_n_u8(q)), cr(vdupq_n_u8(0x0D)), lf(vdupq_n_u8(0x0A)) {}
    // Copies 16 bytes from `from` to `to` and returns the stops among them, four bits a byte.
    template <bool Quoted>
    uint64_t copy16(const unsigned char *from, unsigned char *to) const {
        const uint8x16_t v = vld1q_u8(from);
        vst1q_u8(to, v);
        uint8x16_t hit = vceqq_u8(v, quote);
        if (!Quoted)
            hit = vorrq_u8(vorrq_u8(hit, vceqq_u8(v, delim)),
                           vorrq_u8(vceqq_u8(v, cr), vceqq_u8(v, lf)));
        const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(hit), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
    }
    static size_t first(uint64_t mask) { return static_cast<size_t>(__builtin_ctzll(mask)) >> 2; }
};
#else
#define FIELDWICK_VECTOR 0
#define FIELDWICK_BLOCKS 0
#endif

// One call's input with what classes its bytes.
struct Input {
    const TableClasses &cls;
    const void *scanner;
    const unsigned char *in;
    size_t len;
    bool blocks;  // the block step applies: the delimiter and quote byte are in no other class

    // Copies the run of plain field bytes that starts at in[i] to dst and returns where it
    // ends: at the first stop byte, or at cap (the end of the input or of the room before the
    // next growth), whichever comes first. The vector steps read no byte beyond len and write
    // no byte beyond dst_room; what they copy beyond the run's end lies behind the held bytes
    // and means nothing.
    template <bool Quoted>
    size_t copy_run(size_t i, size_t cap, unsigned char *dst, size_t dst_room) const {
        const unsigned char stops = Quoted ? kQuotedStops : kUnquotedStops;
        size_t k = i;
#if FIELDWICK_VECTOR
        const Scanner &sc = *static_cast<const Scanner *>(scanner);
        const size_t vector_end = i + std::min(len - i, dst_room);
        while (k + 16 <= vector_end) {
            const uint64_t mask = sc.copy16<Quoted>(in + k, dst + (k - i));
            if (mask) {
                k += Scanner::first(mask);
                return k < cap ? k : cap;
            }
            k += 16;
            if (k >= cap) return cap;
        }
#else
        (void)dst_room;
#endif
        for (; k < cap && !(cls.of[in[k]] & stops); ++k) dst[k - i] = in[k];
        return k;
    }

    // The trailing space count after an unquoted run of n bytes ending at in[end], which held
    // nothing but plain bytes and spaces: the spaces at its end, added to those before it if it
    // is all spaces. The run is this call's input, just scanned; held bytes are not re-read.
    size_t spaces_after(size_t end, size_t n, size_t before) const {
        const unsigned char last = n ? cls.of[in[end - 1]] : 0;
        if (!(last & CLASS_SPACE)) return n ? 0 : before;
        size_t t = 1;
        while (t < n && (cls.of[in[end - 1 - t]] & CLASS_SPACE)) ++t;
        return t == n ? before + n : t;
    }

    // Whether the byte of class k at which the machine stands opens or continues an unquoted
    // field that the loop below may take: no space to skip and no quote byte to weigh, and at
    // the start of a record no terminator either (an empty line is the step's to handle).
    static bool unquoted_entry(const Machine &m, unsigned char k) {
        switch (m.state) {
            case STATE_IN_FIELD: return !m.quoted && !(k & CLASS_QUOTE);
            case STATE_FIELD_START: return !(k & (CLASS_SPACE | CLASS_QUOTE));
            case STATE_ROW_START: return k == 0;
        }
        return false;
    }

    // Unquoted fields one after another, each a run and the delimiter or terminator that ends
    // it, while the bytes allow. It starts at a byte that passed the room test and
    // unquoted_entry. true: the machine stands at in[i], whose room test holds, and the step
    // must take that byte. false: the loop must go on at in[i] from its top (the room test).
    bool unquoted_fields(Machine &m, size_t &i) const {
        for (;;) {
#if FIELDWICK_BLOCKS
            if (m.flen == 0 && m.state != STATE_IN_FIELD && blocks) {
                fields_in_blocks(m, i);
                if (i == len || m.flen >= m.limit || !unquoted_entry(m, cls.of[in[i]]))
                    return false;
            }
#endif
            const size_t cap = i + std::min(len - i, m.limit - m.flen);
            // An empty field has no run: no vector step for it.
            const size_t j = (cls.of[in[i]] & kUnquotedStops)
                                 ? i
                                 : copy_run<false>(i, cap, m.buf + m.flen,
                                                   m.p->buffer_size - m.flen);
            // Written without a branch on the run's length, which is as good as random in
            // short fields.
            const size_t n = j - i;
            m.spaces = spaces_after(j, n, m.spaces);
            m.flen += n;
            m.state = n ? STATE_IN_FIELD : m.state;
            i = j;
            if (j == cap) return false;
            // in[i] is a stop byte, and the run stopped short of the room's end. With none
            // held and the machine at a field's start it is a delimiter or terminator (the
            // entry test left out the quote byte), which ends an empty field there as it ends
            // an empty unquoted field.
            const unsigned char k = cls.of[in[i]];
            if (k == CLASS_DELIM) {
                m.deliver(m.flen - m.spaces);
                m.clear();
                m.state = STATE_FIELD_START;
            } else if (k == CLASS_TERM) {
                m.deliver(m.flen - m.spaces);
                m.end_record(in[i]);
                m.clear();
                m.state = STATE_ROW_START;
            } else {
                return true;  // a quote byte, or a byte in overlapping classes
            }
            if (++i == len || m.flen >= m.limit || !unquoted_entry(m, cls.of[in[i]]))
                return false;
        }
    }

#if FIELDWICK_BLOCKS
    // Unquoted fields 64 bytes at a time, as long as nothing but their delimiters and
    // terminators needs a test. It starts at a field's start with nothing held, at a byte that
    // passed unquoted_entry, and takes field after field, each copied to the buffer and
    // delivered as the machine would, across block borders, until the first field that the
    // machine must weigh byte by byte: one with a quote byte, one with a space or tab as its
    // first or last byte (skipped or trimmed), one that the room test would grow the buffer in
    // (its length is not below the room, which a callback may have cut), or one that this
    // input does not end. It stops at that field's start, where the machine stands at a field's
    // start with nothing held, and leaves it to the byte steps. Spaces inside a field are
    // stored like any byte and change nothing.
    void fields_in_blocks(Machine &m, size_t &i) const {
        // Unseen: no callback sees a delivery, nor a NUL behind it, and no field of a block can
        // make the room test grow the buffer. Without a callback nothing changes that during
        // the call.
        if (!m.cb1 && !m.cb2 && !(m.opts & CSV_OPT_NUL_TERMINATE) && m.limit > 64)
            fields_in_blocks<true>(m, i);
        else
            fields_in_blocks<false>(m, i);
    }
    template <bool Unseen>
    void fields_in_blocks(Machine &m, size_t &i) const {
        const Scanner &s = sc();
        size_t at = i;  // the start of the current field
        size_t base = i;
        while (base < len) {
            typename Scanner::Block b;
            const size_t valid = len - base;
            if (valid >= 64) {
                b = s.block(in + base);
            } else {
                // The last bytes, through a copy: nothing beyond the input is read.
                unsigned char tail[64] = {0};
                std::memcpy(tail, in + base, valid);
                b = s.block(tail);
                const uint64_t keep = (uint64_t(1) << valid) - 1;
                b.delims &= keep;
                b.terms &= keep;
                b.quotes &= keep;
            }
            if (Unseen && b.quotes && at == base && valid >= 64) {
                // A full block that starts at a field and holds a quote byte.
                if (!unseen_quoted_block(m, at, b)) break;
                base = at;
                continue;
            }
            uint64_t stops = b.delims | b.terms;
            if (b.quotes) stops &= (b.quotes & (~b.quotes + 1)) - 1;  // those before the quote
            if (Unseen && valid >= 64) stops = unseen_fields(m, base, stops, b.terms, at);
            if (!fields_to_stops(m, base, stops, b.terms, at)) break;
            if (!b.quotes) {
                base += 64;
                continue;
            }
            // The field at `at` holds the block's first quote byte: taken here only if it
            // opens the field and the block has its closing quote too; a block that does not
            // start at that quote is read again from there first. Then the scan starts again
            // behind the field.
            const unsigned open = static_cast<unsigned>(__builtin_ctzll(b.quotes));
            if (base + open != at) break;
            // The quote bytes behind the opening one: doubled ones, two side by side in the
            // block, stand for one quote byte; the first other one is the possible closing
            // quote.
            uint64_t after = b.quotes & (b.quotes - 1);
            const uint64_t pairs = take_pairs(after);
            if (!after) {
                // Its closing quote lies beyond the block.
                if (open == 0) break;
                base = at;
                continue;
            }
            const size_t close = base + static_cast<size_t>(__builtin_ctzll(after));
            if (!plain_quoted_field(m, at, close, base, pairs)) break;
            base = at;
        }
        i = at;
    }

    // The quoted field that opens at in[at] with nothing held and whose possible closing quote
    // is at in[close], when nothing in it needs the byte steps: that quote is directly followed
    // by a delimiter or terminator in this input, and the field fits the room. Between the two
    // lie only doubled quote bytes; pairs marks, counted from in[base], the first byte of each
    // pair. The machine holds the first byte of a pair and skips the second, holds the closing
    // quote and delivers all but that quote at the stop byte: stored and delivered here the
    // same. The room test grows nothing as long as the bytes of the field, pairs counted
    // twice, stay below the room. at moves behind the stop byte; false, with at unmoved, for
    // any other field.
    bool plain_quoted_field(Machine &m, size_t &at, size_t close, size_t base,
                            uint64_t pairs) const {
        size_t clen = close - at - 1;
        if (clen + 1 >= m.limit || close + 1 >= len) return false;
        const unsigned char c = in[close + 1];
        const unsigned char k = cls.of[c];
        if (k != CLASS_DELIM && k != CLASS_TERM) return false;
        if (!pairs) {
            copy_field(m, at + 1, clen + 1);
        } else {
            // copy_quoted's loop, on the pairs already found: rebuilding its input from them
            // cost the counting path 2% of its instructions on quoted records.
            size_t from = at + 1, held = 0;
            for (; pairs; pairs &= pairs - 1) {
                const size_t first = base + static_cast<size_t>(__builtin_ctzll(pairs));
                std::memcpy(m.buf + held, in + from, first + 1 - from);
                held += first + 1 - from;
                from = first + 2;
            }
            std::memcpy(m.buf + held, in + from, close + 1 - from);
            clen = held + close - from;
        }
        m.deliver(clen);
        if (k == CLASS_TERM) {
            m.end_record(c);
            m.state = STATE_ROW_START;
        } else {
            m.state = STATE_FIELD_START;
        }
        at = close + 2;
        return true;
    }

    // The bytes from an odd-numbered quote byte to the next one, that one excluded: an xor of
    // every lower bit into each bit.
    static uint64_t inside_quotes(uint64_t quotes) {
        quotes ^= quotes << 1;
        quotes ^= quotes << 2;
        quotes ^= quotes << 4;
        quotes ^= quotes << 8;
        quotes ^= quotes << 16;
        quotes ^= quotes << 32;
        return quotes;
    }

    // The doubled quote bytes at the bottom of q, two side by side: returns the first byte of
    // each pair and leaves in q the bits from the first quote byte without a partner on.
    static uint64_t take_pairs(uint64_t &q) {
        uint64_t firsts = 0;
        while (q && ((q >> __builtin_ctzll(q)) & 2)) {
            const uint64_t first = q & (~q + 1);
            firsts |= first;
            q &= ~(first | (first << 1));
        }
        return firsts;
    }

    // The bits from f up to e, e excluded, for f <= e < 64.
    static uint64_t bits_between(unsigned f, unsigned e) {
        return ((uint64_t(1) << e) - 1) & ~((uint64_t(1) << f) - 1);
    }

    // The first bit of the field that holds bit p: the one behind the last stop below p.
    static unsigned field_start(uint64_t stops, unsigned p) {
        const uint64_t before = stops & ((uint64_t(1) << p) - 1);
        return before ? static_cast<unsigned>(64 - __builtin_clzll(before)) : 0;
    }

    // Whether the field from bit f to its stop at bit e, whose quote bytes are q, is the plain
    // quoted form: opened by a quote byte at f, closed by one at e - 1, and between them only
    // quote bytes in doubled pairs. Anything else the machine weighs on its own: a quote byte
    // in an unquoted field, a closing quote followed by another byte, spaces around the quotes.
    static bool plain_quoted(uint64_t q, unsigned f, unsigned e) {
        if (e < f + 2 || !((q >> f) & 1) || !((q >> (e - 1)) & 1)) return false;
        uint64_t between = q & bits_between(f + 1, e - 1);
        take_pairs(between);
        return between == 0;
    }

    // The block step for a full block at in[at], a field's start, that holds a quote byte, when
    // no one sees a delivery: its stops are those outside quotes, as long as each field with a
    // quote byte is the plain quoted form (unseen_quoted_fields). false when the field at `at`
    // is left to the byte steps; else at has moved behind the fields taken.
    bool unseen_quoted_block(Machine &m, size_t &at, const typename Scanner::Block &b) const {
        const uint64_t stops = (b.delims | b.terms) & ~inside_quotes(b.quotes);
        const size_t from = at;
        return stops && (unseen_quoted_fields(m, at, b, stops) || at != from);
    }

    // With no callback and no NUL to store, a delivery changes nothing but the state, and a
    // field's bytes are overwritten by the next field's before anyone may look: only the
    // fields with a quote byte need a look, to be sure the stops are the machine's, and only
    // the last field taken is copied. No field of a block can make the room test grow the
    // buffer, as the room is above 64 bytes. The state after a terminator is the row start
    // whatever came before it, after a delimiter the field start. true when the fields up to
    // the block's last stop were taken; false at the first field that is not, with at moved
    // behind those before it.
    bool unseen_quoted_fields(Machine &m, size_t &at, const typename Scanner::Block &b,
                              uint64_t stops) const {
        const unsigned last = static_cast<unsigned>(63 - __builtin_clzll(stops));
        // A quote byte lies in the field of the first stop above it.
        uint64_t quotes = b.quotes & ((uint64_t(2) << last) - 1);
        bool whole = true;
        unsigned end = last;  // the stop behind the last field taken
        while (quotes) {
            const unsigned p = static_cast<unsigned>(__builtin_ctzll(quotes));
            const unsigned f = field_start(stops, p);
            const unsigned e =
                static_cast<unsigned>(__builtin_ctzll(stops & ~((uint64_t(2) << p) - 1)));
            if (!plain_quoted(b.quotes & bits_between(f, e), f, e)) {
                if (f == 0) return false;
                whole = false;
                end = f - 1;
                break;
            }
            quotes &= ~((uint64_t(1) << e) - 1);
        }
        const unsigned f = field_start(stops, end);
        const uint64_t q = b.quotes & bits_between(f, end);
        if (q)
            copy_quoted(m, at + f, q >> f, end - f);
        else
            copy_field(m, at + f, end - f);
        m.state = ((b.terms >> end) & 1) ? STATE_ROW_START : STATE_FIELD_START;
        at += end + 1;
        return whole;
    }

    // The content of the plain quoted field of n bytes at in[start] into the empty buffer,
    // each doubled quote byte held once and the closing quote behind it, as the machine holds
    // them; q has the field's quote bytes from bit 0. Returns the content's length.
    size_t copy_quoted(Machine &m, size_t start, uint64_t q, size_t n) const {
        const uint64_t pairs = q & bits_between(1, static_cast<unsigned>(n - 1));
        if (!pairs) {
            copy_field(m, start + 1, n - 1);
            return n - 2;
        }
        size_t from = 1, held = 0;
        for (uint64_t rest = pairs; rest; rest &= rest - 1, rest &= rest - 1) {
            const size_t first = static_cast<size_t>(__builtin_ctzll(rest));
            std::memcpy(m.buf + held, in + start + from, first + 1 - from);
            held += first + 1 - from;
            from = first + 2;
        }
        std::memcpy(m.buf + held, in + start + from, n - from);
        held += n - from;
        return held - 1;
    }

    // With no callback and no NUL to store, a delivery changes nothing but the state, and a
    // field's bytes stored in the buffer are overwritten by the next field's before anyone
    // may look: of the fields of a full block, only the last one needs its steps, provided no
    // field makes the room test grow the buffer. The first field, which may have begun in an
    // earlier block, must be shorter than the room; the others are shorter than 64 bytes. The
    // state after a terminator is the row start whatever came before it, after a delimiter
    // the field start. Returns the stops left for fields_to_stops. Called only where deliveries
    // are unseen (fields_in_blocks<true>), which also means a room above 64 bytes.
    static uint64_t unseen_fields(Machine &m, size_t base, uint64_t stops, uint64_t terms,
                                  size_t &at) {
        if (!(stops & (stops - 1))) return stops;
        if (base + static_cast<unsigned>(__builtin_ctzll(stops)) - at >= m.limit) return stops;
        const uint64_t last = uint64_t(1) << (63 - __builtin_clzll(stops));
        const unsigned before = static_cast<unsigned>(63 - __builtin_clzll(stops & ~last));
        m.state = ((terms >> before) & 1) ? STATE_ROW_START : STATE_FIELD_START;
        at = base + before + 1;
        return last;
    }

    // The fields that end at the stops of the block at in[base], the first one starting at
    // in[at]; at moves to the start of the next field. false at the first field that is left
    // to the byte steps.
    bool fields_to_stops(Machine &m, size_t base, uint64_t stops, uint64_t terms,
                         size_t &at) const {
        while (stops) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctzll(stops));
            stops &= stops - 1;
            const size_t stop = base + bit;
            const size_t n = stop - at;
            if (n >= m.limit) return false;
            // The field's first and last byte, or the stop byte twice for an empty field:
            // without a branch on the length, which is as good as random in short fields.
            if ((cls.of[in[at]] | cls.of[in[stop - (n != 0)]]) & CLASS_SPACE) return false;
            copy_field(m, at, n);
            if ((terms >> bit) & 1) {
                if (n == 0 && m.state == STATE_ROW_START) {
                    // An empty line, or the LF of a CR LF pair.
                    if (m.opts & CSV_OPT_ALL_NEWLINES) m.end_record(in[stop]);
                } else {
                    m.deliver(n);
                    m.end_record(in[stop]);
                    m.state = STATE_ROW_START;
                }
            } else {
                m.deliver(n);
                m.state = STATE_FIELD_START;
            }
            at = stop + 1;
        }
        return true;
    }

    const Scanner &sc() const { return *static_cast<const Scanner *>(scanner); }

    // The n bytes of a field that starts at in[at] into the empty buffer, which has room for
    // more than n.
    void copy_field(Machine &m, size_t at, size_t n) const {
        if (n <= 16 && at + 16 <= len && m.p->buffer_size >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(m.buf),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at)));
        } else if (n <= 64 && at + 64 <= len && m.p->buffer_size >= 64) {
            // Up to a block's length in steps of 16 bytes, the last one reaching past n.
            for (size_t k = 0; k < n; k += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(m.buf + k),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at + k)));
        } else {
            std::memcpy(m.buf, in + at, n);
        }
    }
#endif

    // A quoted field to its closing quote and the delimiter or terminator behind it, and on
    // into the next field while that opens with the quote byte too. It starts in a quoted field
    // at a byte that passed the room test; true and false as for unquoted_fields. A byte after
    // a quote that is not plainly a quote byte, delimiter or terminator is the step's to weigh.
    bool quoted_fields(Machine &m, size_t &i) const {
        // The next byte, if there is one and its room test holds without a growth.
        auto next = [&]() { return ++i < len && m.flen < m.limit; };
        for (;;) {
            if (!(cls.of[in[i]] & kQuotedStops)) {
                const size_t cap = i + std::min(len - i, m.limit - m.flen);
                const size_t j =
                    copy_run<true>(i, cap, m.buf + m.flen, m.p->buffer_size - m.flen);
                m.flen += j - i;
                i = j;
                if (i == cap) return false;
            }
            m.buf[m.flen++] = in[i];  // held as a possible closing quote
            m.state = STATE_QUOTE_SEEN;
            if (!next()) return false;
            const unsigned char k = cls.of[in[i]];
            if (k == CLASS_QUOTE) {
                // Doubled: the quote byte held stands for the pair (no spaces lie between).
                m.state = STATE_IN_FIELD;
                if (!next()) return false;
                continue;
            }
            if (k == CLASS_DELIM) {
                m.deliver(m.flen - m.spaces - 1);
                m.clear();
                m.state = STATE_FIELD_START;
                if (!next() || cls.of[in[i]] != CLASS_QUOTE) return false;
                m.quoted = 1;
                m.state = STATE_IN_FIELD;
                if (!next()) return false;
                continue;
            }
            if (k != CLASS_TERM) return true;
            m.deliver(m.flen - m.spaces - 1);
            m.end_record(in[i]);
            m.clear();
            m.state = STATE_ROW_START;
            ++i;
            return false;
        }
    }
};

// The fast engine, for the default byte classes.
size_t parse_fast(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                  csv_record_callback cb2, void *data) {
    if (len == 0) return 0;
    const TableClasses cls(p->delim_byte, p->quote_byte);
#if FIELDWICK_VECTOR
    const Scanner scanner(p->delim_byte, p->quote_byte);
    const Input input{cls, &scanner, static_cast<const unsigned char *>(s), len,
                      cls.of[p->delim_byte] == CLASS_DELIM &&
                          cls.of[p->quote_byte] == CLASS_QUOTE};
#else
    const Input input{cls, nullptr, static_cast<const unsigned char *>(s), len, false};
#endif
    const unsigned char *in = input.in;
    Machine m;
    if (!m.start(p, cb1, cb2, data)) return 0;

    size_t i = 0;
    while (i < len) {
        if (!m.room()) break;
        const unsigned char k = cls.of[in[i]];
        if (m.state == STATE_IN_FIELD && m.quoted) {
            if (!input.quoted_fields(m, i)) continue;
        } else if (Input::unquoted_entry(m, k)) {
            if (!input.unquoted_fields(m, i)) continue;
        }
        if (!m.step(cls, in[i])) break;
        ++i;
    }
    m.write_back();
    return i;
}

}  // namespace

extern "C" {

size_t csv_parse(csv_parser *p, const void *s, size_t len, csv_field_callback cb1,
                 csv_record_callback cb2, void *data) {
    if (!p->space_func && !p->term_func) return parse_fast(p, s, len, cb1, cb2, data);
    return parse_plain(p, s, len, cb1, cb2, data);
}

int csv_fini(csv_parser *p, csv_field_callback cb1, csv_record_callback cb2, void *data) {
    if (!p) return -1;

    const int state = p->parse_state;
    const unsigned char opts = p->opts;
    if (state == STATE_IN_FIELD && p->field_quoted && (opts & CSV_OPT_STRICT) &&
        (opts & CSV_OPT_STRICT_END)) {
        p->error_status = CSV_STATUS_PARSE;
        return -1;
    }

    if (state != STATE_ROW_START) {
        size_t n = p->field_len - p->trailing_spaces;
        if (state == STATE_QUOTE_SEEN) n -= 1;
        else if (state == STATE_FIELD_START) n = 0;

        // The NUL behind the field needs a byte of room that nothing reserved if the option was
        // switched on after the last byte was parsed, and a buffer released by csv_free in the
        // middle of a field must be replaced before its bytes are handed out.
        const size_t nul = nul_room(opts);
        if (!p->field_buf && n + nul > 0) {
            if (cover_released_bytes(p, n, nul) != 0) return -1;
        } else if (nul && grow_beyond(p, n) != 0) {
            return -1;
        }
        if (nul) p->field_buf[n] = 0;
        if (cb1) cb1(p->field_buf, n, data);
        if (cb2) cb2(-1, data);
    }

    p->error_status = CSV_STATUS_OK;
    p->field_len = 0;
    p->field_quoted = 0;
    p->trailing_spaces = 0;
    p->parse_state = STATE_ROW_START;
    return 0;
}

}  // extern "C"
