// Input -> expected trace, for every path of the four states' transitions. Each case is fed
// whole, one byte per call and at seeded random cuts: a parser that keeps any state outside the
// record, or mishandles a field that spans two calls, shows up as a difference between the ways.
// The byte-at-a-time engine, the reference for csv_parse's runs of plain bytes, must give the
// same, and grow the buffer at the same points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytewise.h"
#include "fieldwick.h"
#include "mem_hooks.h"
#include "parse_trace.h"

using namespace std::string_literals;

namespace {

// Classifier hooks that log every call, so a case can tell which tests were reached.
std::vector<int> g_space_calls;
// The hooks receive nothing but the byte, with no user pointer, so the two logs have to be
// globals. They outlive a run, which is why run_case empties both before it feeds any input.
std::vector<int> g_term_calls;

// While this hook is installed, blank and tab are ordinary data: custom_hooks feeds "a \n;" and
// expects the field "a \n" with nothing trimmed.
int underscore_is_space(int c) {
    // Logged before the comparison, so the calls that answer 0 are recorded too. The expected
    // lists depend on that.
    g_space_calls.push_back(c);
    return c == '_';
}
// Replaces the line-end test as a whole: with this hook a CR or LF is data, and the record
// callback is expected to get ';' as its terminator.
int semicolon_is_term(int c) {
    g_term_calls.push_back(c);
    return c == ';';
}

// Turns an expected string of bytes into the form of the hook logs, for example "_x_;" into 95,
// 120, 95, 59.
std::vector<int> bytes_of(const std::string &s) {
    std::vector<int> v;
    // Going through unsigned char keeps byte 0xff as 255. Where plain char is signed it would
    // become -1 and never match the unsigned value that the hooks are expected to get.
    for (unsigned char c : s) v.push_back(c);
    return v;
}

// An aggregate filled by position, so the order of the members is part of the table's format:
// inserting one in the middle shifts the meaning of the rows below. The members with defaults come
// last so that a row can stop early, but a row that sets quote must also spell out delim.
struct ParseCase {
    const char *name;
    // A std::string and not a char pointer, because some inputs hold NUL bytes. Those rows use the
    // s suffix, which keeps the length of the literal; converting a plain literal would stop at
    // the first NUL.
    std::string input;
    unsigned char opts;
    std::vector<Event> parse_events;  // callbacks made by csv_parse
    size_t consumed;  // bytes consumed in total (the failing position if short)
    int parse_status;  // csv_error after the parse
    std::vector<Event> fini_events;  // callbacks made by the csv_fini that follows
    // The table expects -1 just where both strict options are set and the input ends inside an
    // open quoted field; then nothing is delivered and final_status is CSV_STATUS_PARSE. With one
    // of the two options alone, or after the closing quote, the result is 0 and the field is
    // delivered.
    int fini_result;
    int final_status;  // csv_error after csv_fini
    // May coincide with a terminator. In lf_delim, input "\n\"q\"\nz\n\n", the first LF meets an
    // empty row and is skipped as a line end, the LFs behind q and z act as delimiters, and the
    // last one, at the start of a field, ends the record after an empty field.
    int delim = ',';
    // May equal the delimiter. With ',' as both, the comma in "a,b" is met inside a field and
    // counts as a quote, so it is kept as data, while the one in ",a" is met at the start and
    // delimits, giving an empty first field.
    int quote = '"';
    bool hooks = false;  // underscore is the only space, semicolon the only terminator
    // Compared only when hooks is true. An empty list is then a real expectation:
    // keep_spaces_hook_not_asked uses it to require that the space hook is not called.
    std::vector<int> space_calls = {};
    // In custom_hooks_strict, input "\"a\"_b", the opening quote goes to both hooks, the quoted a
    // to this one only, the closing quote to neither, and _ and b to both. That gives \"a_b here
    // and \"_b for the space hook.
    std::vector<int> term_calls = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

// The conversion gives the largest size_t, which no real position in these inputs reaches.
// expect_outcome replaces it with the input's length, so "a,b\n" expects 4.
const size_t ALL = static_cast<size_t>(-1);  // consumed: the whole input

// Two rows share the input "\"abc\"def,ghi\n". Without strict, the d behind the closing quote
// turns that quote into data and the field goes on as quoted, so the comma and LF are data as well
// and csv_fini delivers abc"def,ghi\n. With strict, the five bytes up to the closing quote are
// consumed, d at position 5 fails, and csv_fini delivers abc.
const ParseCase kCases[] = {
    // Records, fields and terminators.
    {"lf_record", "a,b\n", 0, {F("a"), F("b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"no_terminator", "a,b", 0, {F("a")}, ALL, 0, {F("b"), R(-1)}, 0, 0},
    {"crlf_skips_lf", "a,b\r\n", 0, {F("a"), F("b"), R('\r')}, ALL, 0, {}, 0, 0},
    {"crlf_all_newlines",
     "a,b\r\n",
     CSV_OPT_ALL_NEWLINES,
     {F("a"), F("b"), R('\r'), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"cr_alone_ends_record", "a\rb\n", 0, {F("a"), R('\r'), F("b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"empty_line_skipped", "a\n\nb\n", 0, {F("a"), R('\n'), F("b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"empty_line_all_newlines",
     "a\n\nb\n",
     CSV_OPT_ALL_NEWLINES,
     {F("a"), R('\n'), R('\n'), F("b"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"blank_line_skipped", " \t \n", 0, {}, ALL, 0, {}, 0, 0},
    {"blank_crlf_all_newlines",
     " \t \r\n",
     CSV_OPT_ALL_NEWLINES,
     {R('\r'), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"delimiter_at_row_start", ",a\n", 0, {F(""), F("a"), R('\n')}, ALL, 0, {}, 0, 0},
    {"empty_last_field", "a,\n", 0, {F("a"), F(""), R('\n')}, ALL, 0, {}, 0, 0},
    {"only_delimiter", ",\n", 0, {F(""), F(""), R('\n')}, ALL, 0, {}, 0, 0},
    {"space_before_terminator_after_delim", "a, \n", 0, {F("a"), F(""), R('\n')}, ALL, 0, {}, 0, 0},
    {"fini_in_field_start", "a,", 0, {F("a")}, ALL, 0, {F(""), R(-1)}, 0, 0},
    {"bytes_of_any_value",
     "\0a\xff,\x80\n"s,
     0,
     {F("\0a\xff"s), F("\x80"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},

    // Spaces around unquoted fields.
    {"spaces_trimmed", "  a  ,  b  \n", 0, {F("a"), F("b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"inner_spaces_kept", "a b  ,c", 0, {F("a b")}, ALL, 0, {F("c"), R(-1)}, 0, 0},
    {"spaces_between_bytes_kept", "a \t b \t\n", 0, {F("a \t b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"fini_trims_trailing_spaces", "a b  ", 0, {}, ALL, 0, {F("a b"), R(-1)}, 0, 0},
    {"quote_resets_trailing_spaces", "a \",b ", 0, {F("a \"")}, ALL, 0, {F("b"), R(-1)}, 0, 0},

    // Quoted fields.
    {"quoted_keeps_spaces", "\" a \" ,b", 0, {F(" a ")}, ALL, 0, {F("b"), R(-1)}, 0, 0},
    {"spaces_before_quote_skipped", "  \"a,b\"  \n", 0, {F("a,b"), R('\n')}, ALL, 0, {}, 0, 0},
    {"doubled_quote", "\"x\"\"y\"", 0, {}, ALL, 0, {F("x\"y"), R(-1)}, 0, 0},
    {"empty_quoted", "\"\"", 0, {}, ALL, 0, {F(""), R(-1)}, 0, 0},
    {"only_doubled_quote", "\"\"\"\"", 0, {}, ALL, 0, {F("\""), R(-1)}, 0, 0},
    {"quoted_line_ends_are_data", "\"a\r\nb\"\r\n", 0, {F("a\r\nb"), R('\r')}, ALL, 0, {}, 0, 0},
    {"quoted_then_spaces_then_delim",
     "\"a\" \t ,\"b\"  \n",
     0,
     {F("a"), F("b"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"mixed_record_pair",
     "\"a\"\"b\",c\r\n x ,\"y\" \n",
     0,
     {F("a\"b"), F("c"), R('\r'), F("x"), F("y"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"fini_in_open_quoted_field", "\"a b ", 0, {}, ALL, 0, {F("a b "), R(-1)}, 0, 0},
    {"fini_after_closing_quote_and_spaces", "\"a\"  ", 0, {}, ALL, 0, {F("a"), R(-1)}, 0, 0},

    // Malformed quoting taken as data.
    {"text_after_closing_quote",
     "\"abc\"def,ghi\n",
     0,
     {},
     ALL,
     0,
     {F("abc\"def,ghi\n"), R(-1)},
     0,
     0},
    {"quote_inside_unquoted", "ab\"c,d", 0, {F("ab\"c")}, ALL, 0, {F("d"), R(-1)}, 0, 0},
    {"quote_after_closing_quote_and_space",
     "\"a\" \"b\"",
     0,
     {},
     ALL,
     0,
     {F("a\" \"b"), R(-1)},
     0,
     0},
    {"quotes_between_bytes",
     "\"a\"b\"c\",d\n",
     0,
     {F("a\"b\"c"), F("d"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},

    // Strict failures: the offending byte is not consumed and csv_fini delivers what was held.
    {"strict_text_after_closing_quote",
     "\"abc\"def,ghi\n",
     CSV_OPT_STRICT,
     {},
     5,
     CSV_STATUS_PARSE,
     {F("abc"), R(-1)},
     0,
     0},
    {"strict_quote_inside_unquoted",
     "ab\"c,d",
     CSV_OPT_STRICT,
     {},
     2,
     CSV_STATUS_PARSE,
     {F("ab"), R(-1)},
     0,
     0},
    {"strict_quote_after_closing_quote_and_space",
     "\"a\" \"b\"",
     CSV_OPT_STRICT,
     {},
     4,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0},
    {"strict_text_after_closing_quote_and_spaces",
     "\"a\"  x",
     CSV_OPT_STRICT,
     {},
     5,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0},
    {"strict_failure_after_records",
     "x,y\n\"a\"b",
     CSV_OPT_STRICT,
     {F("x"), F("y"), R('\n')},
     7,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0},
    {"strict_accepts_well_formed",
     "\"a\"\"b\" , c\n",
     CSV_OPT_STRICT,
     {F("a\"b"), F("c"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"strict_end_fails_in_open_quote",
     "\"unterminated",
     CSV_OPT_STRICT | CSV_OPT_STRICT_END,
     {},
     ALL,
     0,
     {},
     -1,
     CSV_STATUS_PARSE},
    {"strict_alone_delivers_open_quote",
     "\"unterminated",
     CSV_OPT_STRICT,
     {},
     ALL,
     0,
     {F("unterminated"), R(-1)},
     0,
     0},
    {"strict_end_alone_has_no_effect",
     "\"unterminated",
     CSV_OPT_STRICT_END,
     {},
     ALL,
     0,
     {F("unterminated"), R(-1)},
     0,
     0},
    {"strict_end_after_closing_quote",
     "\"ab\"",
     CSV_OPT_STRICT | CSV_OPT_STRICT_END,
     {},
     ALL,
     0,
     {F("ab"), R(-1)},
     0,
     0},
    {"strict_end_unquoted_field",
     "ab",
     CSV_OPT_STRICT | CSV_OPT_STRICT_END,
     {},
     ALL,
     0,
     {F("ab"), R(-1)},
     0,
     0},
    {"unknown_option_bit_ignored", "ab\"c\n", 0x20, {F("ab\"c"), R('\n')}, ALL, 0, {}, 0, 0},

    // Spaces kept: no byte is a space, so nothing is skipped or trimmed, a line of blanks is a
    // record, and a space behind a closing quote is malformed like any other byte there.
    {"keep_spaces_around_unquoted",
     "  a  ,  b  \n",
     CSV_OPT_KEEP_SPACES,
     {F("  a  "), F("  b  "), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"keep_spaces_fini_keeps_trailing",
     "a b  ",
     CSV_OPT_KEEP_SPACES,
     {},
     ALL,
     0,
     {F("a b  "), R(-1)},
     0,
     0},
    {"keep_spaces_blank_line_is_a_record",
     " \t \r\n",
     CSV_OPT_KEEP_SPACES | CSV_OPT_ALL_NEWLINES,
     {F(" \t "), R('\r'), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"keep_spaces_inside_quotes_unchanged",
     "\" a \",\"\"\n",
     CSV_OPT_KEEP_SPACES,
     {F(" a "), F(""), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"keep_spaces_after_closing_quote_is_data",
     "\"a\" ,b\n",
     CSV_OPT_KEEP_SPACES,
     {},
     ALL,
     0,
     {F("a\" ,b\n"), R(-1)},
     0,
     0},
    {"keep_spaces_strict_after_closing_quote",
     "\"a\" ,b",
     CSV_OPT_KEEP_SPACES | CSV_OPT_STRICT,
     {},
     3,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0},
    {"keep_spaces_strict_before_opening_quote",
     " \"a\"",
     CSV_OPT_KEEP_SPACES | CSV_OPT_STRICT,
     {},
     1,
     CSV_STATUS_PARSE,
     {F(" "), R(-1)},
     0,
     0},
    {"keep_spaces_tab_delim_still_delimits",
     "a\t b \t\n",
     CSV_OPT_KEEP_SPACES,
     {F("a"), F(" b "), F(""), R('\n')},
     ALL,
     0,
     {},
     0,
     0,
     '\t'},
    // The space hook is not asked at all; the terminator hook still is.
    {"keep_spaces_hook_not_asked",
     "_x_;",
     CSV_OPT_KEEP_SPACES,
     {F("_x_"), R(';')},
     ALL,
     0,
     {},
     0,
     0,
     ',',
     '"',
     true,
     {},
     bytes_of("_x_;")},

    // Every delivered field has a NUL behind it (checked by the recorder).
    {"nul_terminate",
     "a,\"b\"\"c\" ,,d  \n",
     CSV_OPT_NUL_TERMINATE,
     {F("a"), F("b\"c"), F(""), F("d"), R('\n')},
     ALL,
     0,
     {},
     0,
     0},
    {"nul_terminate_long_fields",
     std::string(300, 'x') + ",\"" + std::string(255, 'y') + "\"",
     CSV_OPT_NUL_TERMINATE,
     {F(std::string(300, 'x'))},
     ALL,
     0,
     {F(std::string(255, 'y')), R(-1)},
     0,
     0},
    {"long_field_spans_growth",
     std::string(1000, 'z') + "\n",
     0,
     {F(std::string(1000, 'z')), R('\n')},
     ALL,
     0,
     {},
     0,
     0},

    // Overlapping byte classes.
    {"tab_delim", "a\t\tb", 0, {F("a"), F("")}, ALL, 0, {F("b"), R(-1)}, 0, 0, '\t'},
    {"tab_delim_in_every_state",
     "\tb \t c\n\"q\" \tz\n",
     0,
     {F(""), F("b"), F("c"), R('\n'), F("q"), F("z"), R('\n')},
     ALL,
     0,
     {},
     0,
     0,
     '\t'},
    {"space_delim", "a  b\n", 0, {F("a"), F(""), F("b"), R('\n')}, ALL, 0, {}, 0, 0, ' '},
    {"lf_delim", "\n\"q\"\nz\n\n", 0, {F("q"), F("z"), F(""), R('\n')}, ALL, 0, {}, 0, 0, '\n'},
    {"lf_delim_fini", "a\n", 0, {F("a")}, ALL, 0, {F(""), R(-1)}, 0, 0, '\n'},
    {"lf_delim_all_newlines",
     "\na\n",
     CSV_OPT_ALL_NEWLINES,
     {R('\n'), F("a")},
     ALL,
     0,
     {F(""), R(-1)},
     0,
     0,
     '\n'},
    {"quote_is_delim", "a,b", 0, {}, ALL, 0, {F("a,b"), R(-1)}, 0, 0, ',', ','},
    {"quote_is_delim_at_start", ",a", 0, {F("")}, ALL, 0, {F("a"), R(-1)}, 0, 0, ',', ','},
    {"quote_is_delim_strict",
     "a,b",
     CSV_OPT_STRICT,
     {},
     1,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0,
     ',',
     ','},
    {"quote_is_space", "  a b \t\n", 0, {F("a b "), R('\n')}, ALL, 0, {}, 0, 0, ',', ' '},
    {"quote_is_space_strict",
     " a b",
     CSV_OPT_STRICT,
     {},
     2,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0,
     ',',
     ' '},
    {"quote_is_terminator",
     "\nx\ny,\nz\n",
     0,
     {F("x\ny"), F(""), R('\n')},
     ALL,
     0,
     {F("z\n"), R(-1)},
     0,
     0,
     ',',
     '\n'},
    {"quote_is_terminator_all_newlines",
     "\nx",
     CSV_OPT_ALL_NEWLINES,
     {R('\n')},
     ALL,
     0,
     {F("x"), R(-1)},
     0,
     0,
     ',',
     '\n'},
    {"quote_is_terminator_strict",
     "x\n",
     CSV_OPT_STRICT,
     {},
     1,
     CSV_STATUS_PARSE,
     {F("x"), R(-1)},
     0,
     0,
     ',',
     '\n'},
    {"other_quote_byte",
     "'a''b',\"c\"\n",
     0,
     {F("a'b"), F("\"c\""), R('\n')},
     ALL,
     0,
     {},
     0,
     0,
     ',',
     '\''},
    {"nul_as_delim_and_quote_as_ff",
     "a\0\xff"
     "b\0\xff\xff\xff\0\n"s,
     0,
     {F("a"), F("b\0\xff"s), F(""), R('\n')},
     ALL,
     0,
     {},
     0,
     0,
     '\0',
     0xff},

    // Custom classifiers: each hook is called only when its test is reached, once per test,
    // with the byte's unsigned value; the space hook never sees the bytes of a quoted field.
    {"custom_hooks",
     "_x_,\"y z\"_;\xff;a \n;",
     0,
     {F("x"), F("y z"), R(';'), F("\xff"), R(';'), F("a \n"), R(';')},
     ALL,
     0,
     {},
     0,
     0,
     ',',
     '"',
     true,
     bytes_of("_x_\"_\xff"
              "a \n"),
     bytes_of("x_\"y z_;\xff;a \n;")},
    {"custom_hooks_strict",
     "\"a\"_b",
     CSV_OPT_STRICT,
     {},
     4,
     CSV_STATUS_PARSE,
     {F("a"), R(-1)},
     0,
     0,
     ',',
     '"',
     true,
     bytes_of("\"_b"),
     bytes_of("\"a_b")},
};

// Holds no state of its own: run_case builds a new parser and recorder for each run, so one test
// can run the same case several times and compare the results.
class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// What one run produced, copied out of the parser, the recorder and the global logs, so that it
// stays valid after csv_free and after the next run has overwritten the globals.
struct Outcome {
    std::vector<Event> parse_events;
    size_t consumed;
    int parse_status;
    std::vector<Event> fini_events;
    int fini_result;
    int final_status;
    std::vector<std::string> faults;
    std::vector<int> space_calls;
    std::vector<int> term_calls;
    std::vector<size_t> growth;  // sizes asked of the allocation hook
};

// Runs one case from csv_init to csv_free and checks nothing itself. The plan holds the sizes of
// the pieces the input is cut into, and parse selects the engine; csv_fini is the same for both
// engines.
Outcome run_case(const ParseCase &c, const std::vector<size_t> &plan, ParseFn parse = csv_parse) {
    csv_parser p;
    csv_init(&p, c.opts);
    // The growth list is taken from the shared mem_hooks::requests at the end, so sizes left by an
    // earlier run must not be in it. The hooks also have to be in place before the first byte is
    // parsed, or early requests would be missed.
    mem_hooks::reset();
    mem_hooks::install(&p);
    csv_set_delim(&p, static_cast<unsigned char>(c.delim));
    csv_set_quote(&p, static_cast<unsigned char>(c.quote));
    // The other cases keep the parser's default classifiers, which is what the rows with blanks,
    // tabs and line ends rely on.
    if (c.hooks) {
        csv_set_space_func(&p, underscore_is_space);
        csv_set_term_func(&p, semicolon_is_term);
    }
    g_space_calls.clear();
    g_term_calls.clear();
    Outcome o;
    Recorder rec;
    rec.parser = &p;
    // The total over the pieces. A strict failure leaves it at the offending byte wherever the
    // cuts fall: for "x,y\n\"a\"b" it is 7, the position of the b.
    o.consumed = feed_pieces(&p, c.input, plan, rec, parse);
    // Has to be read before csv_fini, which sets the status back to OK when it succeeds. The
    // strict rows expect CSV_STATUS_PARSE here and 0 in final_status.
    o.parse_status = csv_error(&p);
    o.parse_events = rec.events;
    // Separates the callbacks of the two phases. For "a,b" the field a belongs to the parse, while
    // b and the record end with -1 come from csv_fini.
    rec.events.clear();
    // Called after a strict failure as well, since the bytes held before the offending one are
    // still expected to be delivered.
    o.fini_result = csv_fini(&p, record_field, record_end, &rec);
    o.final_status = csv_error(&p);
    o.fini_events = rec.events;
    o.faults = rec.faults;
    // Copied after csv_fini, so a classifier call made while finishing would show up as an extra
    // entry.
    o.space_calls = g_space_calls;
    o.term_calls = g_term_calls;
    o.growth = mem_hooks::requests;
    csv_free(&p);
    return o;
}

// Uses EXPECT and not ASSERT so that one run reports all its differences together. Growth is left
// out because the table holds no expected sizes; the callers compare it between two runs.
void expect_outcome(const ParseCase &c, const Outcome &o) {
    const size_t consumed = c.consumed == ALL ? c.input.size() : c.consumed;
    EXPECT_EQ(o.parse_events, c.parse_events);
    EXPECT_EQ(o.consumed, consumed);
    EXPECT_EQ(o.parse_status, c.parse_status);
    EXPECT_EQ(o.fini_events, c.fini_events);
    EXPECT_EQ(o.fini_result, c.fini_result);
    EXPECT_EQ(o.final_status, c.final_status);
    // Comparing with an empty list, and not testing for emptiness, makes a failure print the text
    // of the faults.
    EXPECT_EQ(o.faults, std::vector<std::string>());
    if (c.hooks) {
        EXPECT_EQ(o.space_calls, c.space_calls);
        EXPECT_EQ(o.term_calls, c.term_calls);
    }
}

// Gives csv_parse its longest runs of plain bytes. The same plan supplies the growth list that the
// other tests compare with.
TEST_P(ParseTable, Whole) {
    const ParseCase &c = GetParam();
    expect_outcome(c, run_case(c, whole_plan(c.input.size())));
}

// The buffer grows before the same bytes however the input is cut.
TEST_P(ParseTable, OneBytePerCall) {
    const ParseCase &c = GetParam();
    const Outcome o = run_case(c, byte_plan(c.input.size()));
    expect_outcome(c, o);
    // Compares the requested sizes in order, not just their number. The second run resets the
    // shared allocation record, but o already holds its own copy.
    EXPECT_EQ(o.growth, run_case(c, whole_plan(c.input.size())).growth);
}

// The seeds are fixed, so a failing split comes back on the next run. The third argument of
// random_plan varies with the seed: 2, 3, 4, 1, 2, 3 for seeds 1 to 6.
TEST_P(ParseTable, RandomSplits) {
    const ParseCase &c = GetParam();
    // Computed once outside the loop, as it doesn't depend on the seed.
    const std::vector<size_t> whole_growth = run_case(c, whole_plan(c.input.size())).growth;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const std::vector<size_t> plan = random_plan(c.input.size(), seed, 1 + seed % 4);
        // Spells out the plan for the failure message: pieces of 2, 1 and 3 bytes read "2 1 3 ".
        // The trace is scoped to one pass of the loop, so it names only the split that failed.
        std::string cuts;
        for (size_t n : plan) cuts += std::to_string(n) + " ";
        SCOPED_TRACE("pieces: " + cuts);
        const Outcome o = run_case(c, plan);
        expect_outcome(c, o);
        EXPECT_EQ(o.growth, whole_growth);
    }
}

// The reference engine must meet the table by itself first. Otherwise an error common to both
// engines would pass as agreement.
TEST_P(ParseTable, BytewiseEngine) {
    const ParseCase &c = GetParam();
    const Outcome reference = run_case(c, whole_plan(c.input.size()), csv_parse_bytewise);
    expect_outcome(c, reference);
    // The parser's default engine runs here, so this is the comparison between the two engines;
    // growth isn't in the table and has to be checked separately.
    EXPECT_EQ(run_case(c, whole_plan(c.input.size())).growth, reference.growth);
    // Seed 7 lies outside the range RandomSplits uses, so this split is drawn separately. Its
    // growth is not compared, only its outcome.
    const Outcome pieces = run_case(c, random_plan(c.input.size(), 7, 3), csv_parse_bytewise);
    expect_outcome(c, pieces);
}

// Each row becomes a separate test for each TEST_P above, so a failure names both the way of
// feeding and the case.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores, so a new row's name must keep to that.
                             // Without this function the cases would be numbered, and adding a row
                             // would rename those behind it.
                             return std::string(info.param.name);
                         });

}  // namespace
