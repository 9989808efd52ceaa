// What the writers produce must read back as the field it came from. Any field, written with
// csv_write2 and with csv_fwrite2 onto a memory stream, gives the same quoted form; parsed with
// the same quote byte (and a delimiter that differs from it) the form is exactly one field with
// exactly the original bytes; the form cut at any destination size is a prefix of the whole and
// nothing beyond the size is touched.
//
// Input layout:
//   byte 0  the quote byte (a space or terminator byte is moved off those classes, since
//           a field can only be opened by a quote byte that is neither)
//   byte 1  the destination size for the cut form, as a fraction of the full length (x/255)
//   rest    the field
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fieldwick.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "writer_roundtrip: %s\n", what);
    std::abort();
}

struct Seen {
    std::vector<std::string> fields;
    std::vector<int> records;
};

void on_field(void *field, size_t len, void *data) {
    static_cast<Seen *>(data)->fields.emplace_back(static_cast<const char *>(field), len);
}

void on_record(int value, void *data) { static_cast<Seen *>(data)->records.push_back(value); }

// Parses `form` (plus `tail`) in strict mode and checks that it is the one field `want`.
void expect_one_field(const std::string &form, const std::string &tail, unsigned char quote,
                      const std::string &want) {
    csv_parser p;
    csv_init(&p, CSV_OPT_STRICT | CSV_OPT_STRICT_END | CSV_OPT_NUL_TERMINATE);
    csv_set_quote(&p, quote);
    csv_set_delim(&p, quote == ',' ? ';' : ',');
    Seen seen;
    const std::string input = form + tail;
    if (csv_parse(&p, input.data(), input.size(), on_field, on_record, &seen) != input.size())
        fail("the quoted form does not parse");
    if (csv_fini(&p, on_field, on_record, &seen) != 0) fail("csv_fini failed");
    csv_free(&p);
    if (seen.fields.size() != 1) fail("not exactly one field");
    if (seen.fields[0] != want) fail("field bytes differ");
    const int end = tail.empty() ? -1 : static_cast<unsigned char>(tail[0]);
    if (seen.records.size() != 1 || seen.records[0] != end) fail("not exactly one record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
    if (size < 2) return 0;
    unsigned char quote = in[0];
    if (quote == ' ' || quote == '\t' || quote == '\r' || quote == '\n') quote ^= 0x40;
    const unsigned char cut_sel = in[1];
    const std::string field(reinterpret_cast<const char *>(in + 2), size - 2);

    size_t k = 0;
    for (unsigned char c : field) k += c == quote;
    const size_t need = field.size() + k + 2;

    // Length query with no destination.
    if (csv_write2(nullptr, 0, field.data(), field.size(), quote) != need) fail("length query");

    // Full form into a large enough buffer; the bytes behind it stay untouched.
    std::vector<unsigned char> buf(need + 1, 0xA5);
    if (csv_write2(buf.data(), buf.size(), field.data(), field.size(), quote) != need)
        fail("result is not the length written");
    if (buf[need] != 0xA5) fail("byte written behind the form");
    const std::string form(buf.begin(), buf.begin() + need);
    if (static_cast<unsigned char>(form.front()) != quote ||
        static_cast<unsigned char>(form.back()) != quote)
        fail("form not enclosed in quote bytes");

    // The stream writer gives the same bytes.
    char *mem = nullptr;
    size_t memlen = 0;
    FILE *fp = open_memstream(&mem, &memlen);
    if (fp == nullptr) return 0;
    if (csv_fwrite2(fp, field.data(), field.size(), quote) != 0) fail("csv_fwrite2 failed");
    std::fclose(fp);
    const std::string streamed(mem, memlen);
    std::free(mem);
    if (streamed != form) fail("stream and buffer forms differ");
    if (quote == '"') {
        std::vector<unsigned char> plain(need);
        if (csv_write(plain.data(), plain.size(), field.data(), field.size()) != need ||
            std::memcmp(plain.data(), form.data(), need) != 0)
            fail("csv_write differs from csv_write2 with the double quote");
    }

    // Cut form: a prefix, with nothing touched beyond the size.
    const size_t cut = need * cut_sel / 255;
    std::vector<unsigned char> small(need + 1, 0x5A);
    if (csv_write2(small.data(), cut, field.data(), field.size(), quote) != need)
        fail("cut result is not the full length");
    if (std::memcmp(small.data(), form.data(), cut) != 0) fail("cut form is not a prefix");
    for (size_t i = cut; i < small.size(); ++i)
        if (small[i] != 0x5A) fail("byte written beyond the destination size");

    // Read back, ended by csv_fini and by a terminator.
    expect_one_field(form, "", quote, field);
    expect_one_field(form, "\n", quote, field);
    return 0;
}
