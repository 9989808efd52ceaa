/*
 * Writes findings to standard output, as text for readers or as one JSON object per line. Two
 * helpers turn a spot's kind into a phrase for the text and a fixed key for the JSON. Input names
 * and library messages pass through json_cstring, while numbers and keys are printed directly.
 * Nothing is kept between calls, so output appears in the order the caller makes them.
 */
#include "spot_report.h"

#include <cstdio>

#include "fieldwick.h"
#include "json_out.h"

namespace {

const char *kind_words(spot_kind kind) {
    switch (kind) {
        case SPOT_QUOTE_IN_FIELD: return "a quote inside an unquoted field";
        case SPOT_AFTER_QUOTE: return "a byte after a closing quote";
        case SPOT_OPEN_QUOTE: return "the input ends inside a quoted field";
        case SPOT_LIBRARY: break;
    }
    // Reached for SPOT_LIBRARY and for a value outside the enum, so a string is returned in every
    // case.
    return "a failure of the library";
}

// The keys hold only lowercase letters and underscores, so print_spot_json can put them between
// quotes without escaping.
const char *kind_key(spot_kind kind) {
    switch (kind) {
        case SPOT_QUOTE_IN_FIELD: return "quote_in_unquoted_field";
        case SPOT_AFTER_QUOTE: return "byte_after_closing_quote";
        case SPOT_OPEN_QUOTE: return "missing_closing_quote";
        case SPOT_LIBRARY: break;
    }
    return "library_failure";
}

}  // namespace

void print_spot_line(const lint_spot &s, const char *name) {
    switch (s.kind) {
        // There is no offending byte at the end of input, so this text gives no byte position; the
        // JSON form still does.
        case SPOT_OPEN_QUOTE:
            printf("%s: missing closing quote at end of input (line %lu, record %lu)\n", name,
                   s.line, s.record);
            break;
        case SPOT_LIBRARY:
            printf("Error while processing %s: %s (byte %lu, line %lu, record %lu)\n", name,
                   csv_strerror(s.status), s.byte, s.line, s.record);
            break;
        default:
            printf("%s: malformed at byte %lu (line %lu, record %lu): %s\n", name, s.byte, s.line,
                   s.record, kind_words(s.kind));
    }
}

void print_spot_json(const lint_spot &s, const char *name) {
    fputs("{\"file\":", stdout);
    json_cstring(stdout, name);
    printf(",\"byte\":%lu,\"line\":%lu,\"record\":%lu,\"kind\":\"%s\"", s.byte, s.line, s.record,
           kind_key(s.kind));
    if (s.kind == SPOT_LIBRARY) {
        fputs(",\"message\":", stdout);
        json_cstring(stdout, csv_strerror(s.status));
    }
    fputs("}\n", stdout);
}

void print_input_json(const char *name, int well_formed, unsigned long findings,
                      const char *reason) {
    fputs("{\"file\":", stdout);
    json_cstring(stdout, name);
    printf(",\"well_formed\":%s,\"findings\":%lu", well_formed ? "true" : "false", findings);
    if (reason != nullptr) {
        fputs(",\"error\":", stdout);
        json_cstring(stdout, reason);
    }
    fputs("}\n", stdout);
}
