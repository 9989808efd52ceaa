// The C++ interface must report exactly what the C operations report for the same input, move
// its record without losing or doubling the buffer, and write the same quoted forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldwick.hpp"
#include "mem_hooks.h"
#include "parse_trace.h"

namespace {

// The input is a std::string so that its length counts embedded zero bytes. nul_bytes_kept needs
// this: its six bytes would end after the a in a C string.
struct WrapperCase {
    const char *name;
    std::string input;
    unsigned char options;
    unsigned char delim;
    unsigned char quote;
};

// The last two rows show the two kinds of failure. In strict_stops the x after the closing quote,
// at offset 8, is refused, so 8 bytes are consumed and the input is never ended. In
// strict_end_fails all bytes are consumed and the failure comes from ending the input inside an
// open quote.
const WrapperCase kCases[] = {
    {"plain", "a,b\nc,d\n", 0, ',', '"'},
    {"quoted_and_unterminated", "\"x,\"\"y\"\" \" , z\r\n\"open", 0, ',', '"'},
    {"nul_bytes_kept", std::string("a\0b,\0\n", 6), CSV_OPT_NUL_TERMINATE, ',', '"'},
    {"tab_and_apostrophe", "'a\tb'\t c\n\n", CSV_OPT_ALL_NEWLINES, '\t', '\''},
    {"strict_stops", "ok\n\"bad\"x,more\n", CSV_OPT_STRICT, ',', '"'},
    {"strict_end_fails", "a\n\"never closed", CSV_OPT_STRICT | CSV_OPT_STRICT_END, ',', '"'},
};

// What one run reported: the callbacks, the bytes consumed, the status and csv_fini's result
// (the input is ended only if it was all consumed).
struct Outcome {
    std::vector<Event> events;
    size_t consumed = 0;
    int status = 0;
    // 99 marks a run that was not ended. The results expected of csv_fini in these tests are 0 and
    // -1, so a run that skipped it cannot be taken for one that called it.
    int finish = 99;
    bool operator==(const Outcome &o) const {
        return events == o.events && consumed == o.consumed && status == o.status &&
               finish == o.finish;
    }
};

// GoogleTest finds this overload by argument-dependent lookup and prints readable events when two
// outcomes differ, where it would otherwise dump raw bytes.
void PrintTo(const Outcome &o, std::ostream *os) {
    for (const Event &e : o.events) *os << describe(e) << ' ';
    *os << "consumed " << o.consumed << " status " << o.status << " finish " << o.finish;
}

// Produces the expected outcome through the plain C calls. It must set up the parser just as
// with_wrapper does, or the comparison would measure the setup.
Outcome with_c(const WrapperCase &c, const std::vector<size_t> &pieces) {
    csv_parser p;
    csv_init(&p, c.options);
    csv_set_delim(&p, c.delim);
    csv_set_quote(&p, c.quote);
    Recorder rec;
    Outcome o;
    o.consumed = feed_pieces(&p, c.input, pieces, rec);
    // Read before csv_fini, which puts its own result in the status.
    o.status = csv_error(&p);
    if (o.consumed == c.input.size()) o.finish = csv_fini(&p, record_field, record_end, &rec);
    csv_free(&p);
    // Copied after csv_fini, so the last field and record end delivered there are included.
    o.events = rec.events;
    return o;
}

Outcome with_wrapper(const WrapperCase &c, const std::vector<size_t> &pieces) {
    fieldwick::parser p(c.options);
    p.set_delim(c.delim);
    p.set_quote(c.quote);
    Outcome o;
    auto on_field = [&o](std::string_view f) { o.events.push_back(F(std::string(f))); };
    // An lvalue and a temporary callable must both be taken.
    for (size_t len : pieces) {
        // The bytes consumed so far serve as the offset of the next piece. That holds because the
        // loop goes on only after a piece was taken in full.
        const size_t got = p.parse(std::string_view(c.input).substr(o.consumed, len), on_field,
                                   [&o](int t) { o.events.push_back(R(t)); });
        o.consumed += got;
        // A short count means a byte was refused. Stopping here leaves o.consumed at the offset of
        // that byte.
        if (got != len) break;
    }
    o.status = p.status();
    if (o.consumed == c.input.size())
        o.finish = p.finish(on_field, [&o](int t) { o.events.push_back(R(t)); });
    return o;
}

class Wrapper : public ::testing::TestWithParam<WrapperCase> {};

// Both sides get the same cuts, so the consumed counts and statuses can be compared directly as
// well as the events.
TEST_P(Wrapper, ReportsWhatTheCOperationsReport) {
    const WrapperCase &c = GetParam();
    const size_t n = c.input.size();
    for (const auto &pieces : {whole_plan(n), byte_plan(n), random_plan(n, 7, 3)}) {
        const Outcome want = with_c(c, pieces);
        EXPECT_EQ(with_wrapper(c, pieces), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Wrapper, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WrapperCase> &info) {
                             // GoogleTest builds the test name from this string, so names in
                             // kCases must be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The b after the closing quote is at offset 3, hence the count of 3. The empty parse that follows
// succeeds without clearing the status.
TEST(WrapperStatus, MessageIsTheLibrarysTextAndStaysUntilFinish) {
    fieldwick::parser p(CSV_OPT_STRICT);
    auto ignore_field = [](std::string_view) {};
    auto ignore_record = [](int) {};
    EXPECT_EQ(p.parse("\"a\"b", ignore_field, ignore_record), 3u);
    EXPECT_EQ(p.status(), CSV_STATUS_PARSE);
    EXPECT_STREQ(p.message(), csv_strerror(CSV_STATUS_PARSE));
    EXPECT_EQ(p.parse("", ignore_field, ignore_record), 0u);
    EXPECT_EQ(p.status(), CSV_STATUS_PARSE);
    EXPECT_EQ(csv_get_opts(p.get()), CSV_OPT_STRICT);
}

// Plain functions cannot capture, so they reach the event list through this pointer. A test must
// point it at a live vector before passing either function to a parser.
std::vector<Event> *free_function_events;
void free_on_field(std::string_view f) { free_function_events->push_back(F(std::string(f))); }
void free_on_record(int t) { free_function_events->push_back(R(t)); }

// Plain functions and a function object with state of its own serve as callbacks as well.
TEST(WrapperCallables, FunctionsAndFunctionObjects) {
    std::vector<Event> events;
    free_function_events = &events;
    struct Counter {
        int calls = 0;
        void operator()(std::string_view) { ++calls; }
    } counter;
    fieldwick::parser p;
    EXPECT_EQ(p.parse("a,b\n", free_on_field, free_on_record), 4u);
    EXPECT_EQ(p.parse("c,d", counter, &free_on_record), 3u);
    EXPECT_EQ(p.finish(counter, free_on_record), 0);
    // The parser delivers c during parse and d during finish. A total of 2 shows that both calls
    // used this very object; calls made on a copy would leave it at 0.
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(events, (std::vector<Event>{F("a"), F("b"), R('\n'), R(-1)}));
}

// A field left open in one parser is finished by the one it was moved into; the moved-from
// parser is fresh and owns nothing, and every buffer is released exactly once.
TEST(WrapperMove, CarriesTheOpenFieldAndReleasesOnce) {
    mem_hooks::reset();
    std::vector<Event> events;
    auto on_field = [&](std::string_view f) { events.push_back(F(std::string(f))); };
    auto on_record = [&](int t) { events.push_back(R(t)); };
    {
        fieldwick::parser a(CSV_OPT_ALL_NEWLINES);
        // Installed before the first parse because exact_realloc looks up the old block's size in
        // its own map, which throws for a block it did not hand out.
        mem_hooks::install(a.get());
        a.set_delim(';');
        ASSERT_EQ(a.parse("x;hal", on_field, on_record), 5u);
        // At this point x has been delivered and hal is held in the buffer. The semicolon
        // delimiter must move along too, or the next input would not split after half.
        fieldwick::parser b(std::move(a));
        EXPECT_EQ(a.get()->field_buf, nullptr);
        EXPECT_EQ(csv_get_opts(a.get()), CSV_OPT_ALL_NEWLINES);
        EXPECT_EQ(csv_get_delim(a.get()), ',');
        ASSERT_EQ(b.parse("f;y\n", on_field, on_record), 4u);

        fieldwick::parser c;
        mem_hooks::install(c.get());
        ASSERT_EQ(c.parse("abc", on_field, on_record), 3u);
        // One block is the buffer that began in a and is now kept by b, the other belongs to c.
        EXPECT_EQ(mem_hooks::live_blocks, 2u);
        // The unfinished abc goes away with the old buffer, which is why it is missing from the
        // expected events.
        c = std::move(b);  // c's own buffer is released here
        EXPECT_EQ(mem_hooks::live_blocks, 1u);
        EXPECT_EQ(b.get()->field_buf, nullptr);
        EXPECT_EQ(c.parse("z", on_field, on_record), 1u);
        EXPECT_EQ(c.finish(on_field, on_record), 0);
        // Finishing ends the input but keeps the buffer; the destructor releases it at the end of
        // the block.
        EXPECT_EQ(mem_hooks::live_blocks, 1u);
    }
    EXPECT_EQ(mem_hooks::live_blocks, 0u);
    // The hook also counts calls with null. Two therefore means one call for c's first buffer and
    // one for the buffer begun in a, with none for the moved-from parsers.
    EXPECT_EQ(mem_hooks::frees, 2u);
    EXPECT_EQ(events, (std::vector<Event>{F("x"), F("half"), F("y"), R('\n'), F("z"), R(-1)}));
}

struct QuoteCase {
    std::string field;
    unsigned char quote;
    std::string want;
};

// In the 0xff row the single data byte is itself the quote, so it is doubled between the two
// enclosing quotes and gives four bytes.
TEST(WrapperWriters, QuotedAndWriteFieldGiveTheLibrarysForm) {
    const QuoteCase cases[] = {
        {"", '"', "\"\""},
        {"plain", '"', "\"plain\""},
        {"a\"b\"\"", '"', "\"a\"\"b\"\"\"\"\""},
        {std::string("n\0l", 3), '\'', std::string("'n\0l'", 5)},
        {"it's", '\'', "'it''s'"},
        {"\xff", 0xff, "\xff\xff\xff\xff"},
    };
    for (const QuoteCase &c : cases) {
        EXPECT_EQ(fieldwick::quoted(c.field, c.quote), c.want);
        char *text = nullptr;
        size_t size = 0;
        std::FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(fieldwick::write_field(out, c.field, c.quote), 0);
        // Closing flushes the stream, and only then are text and size valid. The buffer belongs to
        // the caller and is freed below.
        std::fclose(out);
        EXPECT_EQ(std::string(text, size), c.want);
        std::free(text);
    }
    // Defaults to the double quote; an empty view without storage is still an empty field.
    EXPECT_EQ(fieldwick::quoted("q\""), "\"q\"\"\"");
    EXPECT_EQ(fieldwick::quoted(std::string_view()), "\"\"");
}

// The stream is open for reading only, so the write fails and the error must come back as EOF.
TEST(WrapperWriters, WriteFieldReportsAFailedStream) {
    std::FILE *in = std::fopen("/dev/null", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fieldwick::write_field(in, "x"), EOF);
    std::fclose(in);
}

}  // namespace
