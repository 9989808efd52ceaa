// The reference the parallel operations are held against (tests and fuzz targets only): one
// csv_parse pass over a whole input in memory, with every delivery logged and the record
// boundaries read off as it goes, and the deliveries of ranges of a file read alone.
#ifndef FIELDWICK_REFERENCE_ONE_PASS_H
#define FIELDWICK_REFERENCE_ONE_PASS_H

#include <cstdint>
#include <string>
#include <vector>

#include "fieldwick.h"

namespace fieldwick_reference {

// What one pass saw.
struct one_pass_result {
    std::string events;  // F<len>:<bytes> per field, R<terminator> per record
    std::vector<uint64_t> boundaries;  // 0, and each LF+1 where the pass stands at a record start
    std::vector<uint64_t> records_at;  // the records ended before each boundary
    uint64_t records = 0, fields = 0;
    int status = 0;  // CSV_STATUS_* that stopped it (a failed csv_fini included)
    uint64_t error_offset = 0;  // the byte it stopped at; the input's size for csv_fini
};

inline void log_field(void *bytes, size_t n, void *data) {
    std::string &e = *static_cast<std::string *>(data);
    e += "F" + std::to_string(n) + ":";
    e.append(static_cast<const char *>(bytes), n);
}
inline void log_record(int t, void *data) {
    *static_cast<std::string *>(data) += "R" + std::to_string(t);
}

inline void init_parser(csv_parser *p, const csv_settings &s) {
    csv_init(p, s.options);
    csv_set_delim(p, s.delimiter);
    csv_set_quote(p, s.quote);
}

inline void counted_field(void *b, size_t n, void *d) {
    one_pass_result *r = static_cast<one_pass_result *>(d);
    r->fields++;
    log_field(b, n, &r->events);
}
inline void counted_record(int t, void *d) {
    one_pass_result *r = static_cast<one_pass_result *>(d);
    r->records++;
    log_record(t, &r->events);
}

// Fed up to each line feed, so that the state just past it can be read.
inline one_pass_result one_pass(const std::string &bytes, const csv_settings &s) {
    one_pass_result pass;
    csv_parser p;
    init_parser(&p, s);
    pass.boundaries.push_back(0);
    pass.records_at.push_back(0);
    const bool lines_cut =
        s.delimiter != '\n' && s.delimiter != '\r' && s.quote != '\n' && s.quote != '\r';
    size_t at = 0;
    while (at < bytes.size()) {
        size_t lf = bytes.find('\n', at);
        size_t n = (lf == std::string::npos ? bytes.size() : lf + 1) - at;
        size_t used = csv_parse(&p, bytes.data() + at, n, counted_field, counted_record, &pass);
        if (used != n) {
            pass.status = csv_error(&p);
            pass.error_offset = at + used;
            break;
        }
        at += n;
        if (lines_cut && lf != std::string::npos && at < bytes.size() && csv_at_record_start(&p)) {
            pass.boundaries.push_back(at);
            pass.records_at.push_back(pass.records);
        }
    }
    if (pass.status == 0 && csv_fini(&p, counted_field, counted_record, &pass) != 0) {
        pass.status = csv_error(&p);
        pass.error_offset = bytes.size();
    }
    csv_free(&p);
    return pass;
}

// Every range of fd read alone with csv_parse_range, the deliveries concatenated; *status is
// the first failure's csv_error (the reading stops there), or 0.
inline std::string read_ranges(int fd, const std::vector<csv_byte_range> &ranges,
                               const csv_settings &s, int *status) {
    std::string events;
    *status = 0;
    for (const csv_byte_range &r : ranges) {
        csv_parser p;
        init_parser(&p, s);
        if (csv_parse_range(fd, r, &p, log_field, log_record, &events) != 0)
            *status = csv_error(&p);
        csv_free(&p);
        if (*status != 0) break;
    }
    return events;
}

}  // namespace fieldwick_reference

#endif
