// Records written by fieldwick::writer read back through fieldwick::reader as the same fields,
// the writers give the bytes of their byte-at-a-time references, and the reader tells the truth
// about any input.
//
// 1. Any input, under the delimiter, quote byte and options drawn: the reader's records are the
//    records csv_parse's callbacks deliver (empty lines only under CSV_OPT_ALL_NEWLINES), with the
//    same failure; the block path at the size drawn and the plain path agree on everything
//    (fields, terminators, offsets, numbers, lines, status, error offset); each offset follows
//    a CR or LF, and each line is 1 plus the LF bytes before the offset.
// 2. Records drawn (one to eight fields of up to 160 bytes of any value, past the writers'
//    64-byte steps) under a delimiter and quote byte that the writer takes: written as needed,
//    the bytes are exactly those of csv_write_needed_bytewise field by field (a lone empty field
//    quoted); written always, those of csv_write2_bytewise. Both read back, with options 0 and
//    strictly, as the same records, each at the offset it was written at. A pair the writer
//    refuses writes nothing. Drawn so, the records are written again and again past several
//    writer buffers, and still give the references' bytes, wherever a buffer's edge falls.
// 4. The same input read with fieldwick::options (strict from the CSV_OPT_STRICT bit, trim,
//    keep_bom and same_width from bits 4 to 6 of the options byte), through both paths: the
//    records csv_parse's callbacks deliver under the rules those options stand for (spaces kept
//    by a space test that takes no byte, a byte-order mark at the start left out), up to the
//    first record of another width than the first under same_width; then the same failure,
//    its kind matching the status, at the same byte, on the line of that byte, in the record
//    that failed.
// 3. Each field drawn, under the pair drawn (any pair), through csv_write_needed and csv_write2
//    into destinations of the size drawn, of its form's, and of the longest form's (where they
//    take 16 bytes a step): the same result and the same stored bytes as the references, and
//    no byte read past the field or stored past the destination (each has an allocation of
//    its own size, which the sanitizer guards).
//
// Input layout: a delimiter byte, a quote byte, an options byte, a flags byte (block size, CR LF
// terminator), then, through FuzzedDataProvider, the input of 1, the records of 2 and 3, whether
// to write them past several buffers, and the destination size of 3.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytewise_writers.h"
#include "fieldwick.hpp"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "record_roundtrip: %s\n", what);
    std::abort();
}

using Fields = std::vector<std::string>;

struct Rec {
    Fields fields;
    int terminator;
    std::uint64_t offset, number, line;
    bool operator==(const Rec &o) const {
        return fields == o.fields && terminator == o.terminator && offset == o.offset &&
               number == o.number && line == o.line;
    }
};

struct Outcome {
    std::vector<Rec> records;
    int status;
    std::uint64_t error_offset;
    bool operator==(const Outcome &o) const {
        return records == o.records && status == o.status && error_offset == o.error_offset;
    }
};

struct Settings {
    unsigned char delim, quote, options;
    std::size_t block;
};

Outcome read_all(std::string_view input, const Settings &s, bool plain) {
    fieldwick::reader r(input, s.options);
    r.set_delim(s.delim);
    r.set_quote(s.quote);
    r.set_block_size(s.block);
    if (plain) fieldwick::detail::reader_access::use_plain_path(r);
    Outcome o;
    fieldwick::record rec;
    while (r.read(rec))
        o.records.push_back(Rec{Fields(rec.begin(), rec.end()), rec.terminator(), rec.byte_offset(),
                                rec.number(), rec.line()});
    o.status = r.status();
    o.error_offset = r.error_offset();
    return o;
}

// What csv_parse's callbacks deliver, as records.
struct Collected {
    std::vector<Fields> records;
    std::vector<int> terminators;
    Fields open;
    bool keep_empty;
};

void on_field(void *bytes, size_t len, void *data) {
    static_cast<Collected *>(data)->open.emplace_back(static_cast<const char *>(bytes), len);
}

void on_record(int terminator, void *data) {
    Collected &c = *static_cast<Collected *>(data);
    c.records.push_back(c.open);
    c.terminators.push_back(terminator);
    c.open.clear();
}

void check_any_input(const std::string &input, const Settings &s) {
    const Outcome blocks = read_all(input, s, false);
    const Outcome plain = read_all(input, Settings{s.delim, s.quote, s.options, 1 << 16}, true);
    if (!(blocks == plain)) fail("the block and plain paths differ");

    csv_parser p;
    csv_init(&p, s.options);
    csv_set_delim(&p, s.delim);
    csv_set_quote(&p, s.quote);
    Collected c;
    int status = CSV_STATUS_OK;
    if (csv_parse(&p, input.data(), input.size(), on_field, on_record, &c) != input.size())
        status = csv_error(&p);
    else if (csv_fini(&p, on_field, on_record, &c) != 0)
        status = csv_error(&p);
    csv_free(&p);
    if (plain.status != status) fail("status differs from csv_parse's");
    if (plain.records.size() != c.records.size()) fail("record count differs from csv_parse's");
    std::uint64_t line_feeds = 0, counted_to = 0;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        const Rec &r = plain.records[i];
        if (r.fields != c.records[i] || r.terminator != c.terminators[i])
            fail("record differs from csv_parse's");
        if (r.number != i) fail("record numbers do not count up");
        if (r.offset > input.size() || (i > 0 && r.offset <= plain.records[i - 1].offset))
            fail("offsets do not go forward");
        if (r.offset > 0 && input[r.offset - 1] != '\r' && input[r.offset - 1] != '\n')
            fail("an offset does not follow a line end");
        for (; counted_to < r.offset; ++counted_to) line_feeds += input[counted_to] == '\n';
        if (r.line != line_feeds + 1) fail("line is not 1 plus the line feeds before it");
    }
}

struct Failure {
    fieldwick::error error;
    std::vector<Fields> records;
};

Failure read_with_options(std::string_view input, const fieldwick::options &o, std::size_t block,
                          bool plain) {
    fieldwick::reader r(input, o);
    r.set_block_size(block);
    if (plain) fieldwick::detail::reader_access::use_plain_path(r);
    Failure out;
    fieldwick::record rec;
    while (r.read(rec)) out.records.emplace_back(rec.begin(), rec.end());
    out.error = r.error();
    return out;
}

int no_spaces(int) { return 0; }

void check_with_options(const std::string &input, const Settings &s) {
    const fieldwick::options o{s.delim,
                               s.quote,
                               (s.options & CSV_OPT_STRICT) != 0,
                               (s.options & 16) != 0,
                               (s.options & 32) != 0,
                               (s.options & 64) != 0};
    const Failure blocks = read_with_options(input, o, s.block, false);
    const Failure plain = read_with_options(input, o, 1 << 16, true);
    if (blocks.records != plain.records || blocks.error.kind != plain.error.kind ||
        blocks.error.byte != plain.error.byte || blocks.error.line != plain.error.line ||
        blocks.error.record != plain.error.record || blocks.error.field != plain.error.field)
        fail("with options, the block and plain paths differ");

    const std::size_t skip = !o.keep_bom && input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    csv_parser p;
    csv_init(&p, o.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0);
    csv_set_delim(&p, s.delim);
    csv_set_quote(&p, s.quote);
    if (!o.trim) csv_set_space_func(&p, no_spaces);
    Collected c;
    int status = CSV_STATUS_OK;
    std::uint64_t failed_at = 0;
    const std::size_t n = input.size() - skip;
    const std::size_t got = csv_parse(&p, input.data() + skip, n, on_field, on_record, &c);
    if (got != n) {
        status = csv_error(&p);
        failed_at = skip + got;
    } else if (csv_fini(&p, on_field, on_record, &c) != 0) {
        status = csv_error(&p);
        failed_at = input.size();
    }
    csv_free(&p);

    std::vector<Fields> want = c.records;
    std::size_t narrower = want.size();  // the first record of another width
    if (o.same_width)
        for (std::size_t i = 1; i < want.size() && narrower == want.size(); ++i)
            if (want[i].size() != want[0].size()) narrower = i;
    using K = fieldwick::error_kind;
    const fieldwick::error &e = plain.error;
    if (narrower < want.size()) {
        want.resize(narrower);
        if (e.kind != K::width || e.record != narrower) fail("width error missed");
    } else if (status == CSV_STATUS_OK) {
        if (e) fail("with options, an error where csv_parse has none");
    } else {
        // Mid-input, only a quote byte can be one inside an unquoted field; any other byte that
        // fails follows a closing quote.
        const bool at_end = got == n;
        const bool kind_fits = status == CSV_STATUS_NOMEM    ? e.kind == K::no_memory
                               : status == CSV_STATUS_TOOBIG ? e.kind == K::too_big
                               : at_end                      ? e.kind == K::unterminated
                               : static_cast<unsigned char>(input[failed_at]) == s.quote
                                   ? e.kind == K::quote_in_field || e.kind == K::byte_after_quote
                                   : e.kind == K::byte_after_quote;
        if (!kind_fits) fail("error kind does not fit csv_parse's failure");
        if (e.byte != failed_at) fail("error byte differs from csv_parse's");
        if (e.record != want.size()) fail("error record is not the one after those read");
        const std::uint64_t lf = static_cast<std::uint64_t>(std::count(
            input.begin(), input.begin() + static_cast<std::ptrdiff_t>(failed_at), '\n'));
        if (e.line != lf + 1) fail("error line is not that of its byte");
    }
    if (plain.records != want) fail("with options, records differ from csv_parse's");
}

// The bytes of the records written field by field through the reference writers.
std::string encode(const std::vector<Fields> &records, unsigned char delim, unsigned char quote,
                   const char *terminator, bool always) {
    std::string out;
    for (const Fields &rec : records) {
        for (std::size_t i = 0; i < rec.size(); ++i) {
            if (i) out += static_cast<char>(delim);
            const std::string &f = rec[i];
            std::string form(2 * f.size() + 2, '\0');
            unsigned char *dest = reinterpret_cast<unsigned char *>(&form[0]);
            form.resize(always || (rec.size() == 1 && f.empty())
                            ? csv_write2_bytewise(dest, form.size(), f.data(), f.size(), quote)
                            : csv_write_needed_bytewise(dest, form.size(), f.data(), f.size(),
                                                        delim, quote));
            out += form;
        }
        out += terminator;
    }
    return out;
}

std::string write_all(const std::vector<Fields> &records, bool always, unsigned char delim,
                      unsigned char quote, const char *terminator, bool *usable) {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    if (!out) std::abort();
    {
        fieldwick::writer w(
            out, always ? fieldwick::quote_style::always : fieldwick::quote_style::as_needed, delim,
            quote, terminator);
        *usable = w.usable();
        for (const Fields &rec : records)
            if (w.record(rec) != (*usable ? 0 : EOF)) fail("record() result");
        if (w.flush() != (*usable ? 0 : EOF)) fail("flush() result");
    }
    std::fclose(out);
    std::string bytes(text, size);
    std::free(text);
    return bytes;
}

void check_round_trip(const std::vector<Fields> &records, const Settings &s, bool crlf) {
    const char *terminator = crlf ? "\r\n" : "\n";
    const bool supported = fieldwick::writer::supports(s.delim, s.quote, terminator);
    for (bool always : {false, true}) {
        bool usable = false;
        const std::string bytes = write_all(records, always, s.delim, s.quote, terminator, &usable);
        if (usable != supported) fail("usable() disagrees with supports()");
        if (!supported) {
            if (!bytes.empty()) fail("a refused setup wrote bytes");
            continue;
        }
        if (bytes != encode(records, s.delim, s.quote, terminator, always))
            fail("written bytes differ from the reference writers'");
        std::vector<std::uint64_t> starts;
        std::uint64_t at = 0;
        for (const Fields &rec : records) {
            starts.push_back(at);
            at += encode({rec}, s.delim, s.quote, terminator, always).size();
        }
        for (unsigned char options : {0, CSV_OPT_STRICT | CSV_OPT_STRICT_END}) {
            for (bool plain : {false, true}) {
                const Outcome o =
                    read_all(bytes, Settings{s.delim, s.quote, options, s.block}, plain);
                if (o.status != CSV_STATUS_OK) fail("written records fail to read");
                if (o.records.size() != records.size()) fail("record count changed");
                for (std::size_t i = 0; i < records.size(); ++i) {
                    if (o.records[i].fields != records[i]) fail("fields changed");
                    if (o.records[i].offset != starts[i]) fail("record not where it was written");
                }
            }
        }
    }
}

// The records written as often as it takes to fill several of the writer's buffers.
void check_many_buffers(const std::vector<Fields> &records, const Settings &s, bool crlf) {
    const char *terminator = crlf ? "\r\n" : "\n";
    if (!fieldwick::writer::supports(s.delim, s.quote, terminator)) return;
    for (bool always : {false, true}) {
        const std::string once = encode(records, s.delim, s.quote, terminator, always);
        std::vector<Fields> many;
        std::string want;
        while (want.size() < 200000) {
            many.insert(many.end(), records.begin(), records.end());
            want += once;
        }
        bool usable = false;
        if (write_all(many, always, s.delim, s.quote, terminator, &usable) != want)
            fail("bytes over several buffers differ from the reference writers'");
    }
}

// One field through the buffer writers and their references, into a destination of `room`.
void check_buffer_writers(const std::string &field, const Settings &s, std::size_t room) {
    const std::size_t n = field.size();
    // The field in storage of its own size; a field of no bytes still has a pointer.
    std::unique_ptr<unsigned char[]> src(new unsigned char[n ? n : 1]);
    std::memcpy(src.get(), field.data(), n);
    for (bool always : {false, true}) {
        auto write = [&](bool bytewise, unsigned char *dest, std::size_t size) {
            if (always)
                return bytewise ? csv_write2_bytewise(dest, size, src.get(), n, s.quote)
                                : csv_write2(dest, size, src.get(), n, s.quote);
            return bytewise ? csv_write_needed_bytewise(dest, size, src.get(), n, s.delim, s.quote)
                            : csv_write_needed(dest, size, src.get(), n, s.delim, s.quote);
        };
        const std::size_t form = write(true, nullptr, 0);
        for (std::size_t size : {room, form, 2 * n + 2}) {
            std::unique_ptr<unsigned char[]> got(new unsigned char[size ? size : 1]);
            std::unique_ptr<unsigned char[]> want(new unsigned char[size ? size : 1]);
            std::memset(got.get(), 0x5C, size);
            std::memset(want.get(), 0x5C, size);
            if (write(false, got.get(), size) != form) fail("buffer writer's result differs");
            write(true, want.get(), size);
            if (std::memcmp(got.get(), want.get(), size) != 0)
                fail("buffer writer's bytes differ from the reference's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Settings s;
    s.delim = in.ConsumeIntegral<unsigned char>();
    s.quote = in.ConsumeIntegral<unsigned char>();
    s.options = in.ConsumeIntegral<unsigned char>();
    const unsigned char flags = in.ConsumeIntegral<unsigned char>();
    s.block = 1 + (flags >> 1);
    const bool crlf = flags & 1;

    const std::string input = in.ConsumeRandomLengthString(4096);
    check_any_input(input, s);
    check_with_options(input, s);

    std::vector<Fields> records(in.ConsumeIntegralInRange<std::size_t>(1, 12));
    for (Fields &rec : records) {
        rec.resize(in.ConsumeIntegralInRange<std::size_t>(1, 8));
        for (std::string &f : rec) f = in.ConsumeRandomLengthString(160);
    }
    check_round_trip(records, s, crlf);
    if (in.ConsumeBool()) check_many_buffers(records, s, crlf);
    const std::size_t room = in.ConsumeIntegralInRange<std::size_t>(0, 330);
    for (const Fields &rec : records)
        for (const std::string &f : rec) check_buffer_writers(f, s, room);
    return 0;
}
