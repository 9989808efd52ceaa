// record_parse: the records of a byte source, parsed a block at a time into a record_batch, with
// the place of a failure in the whole input.
//
// Design note:
// 1. The C parser is the only statement of the reading rules; this file only keeps what its
//    callbacks deliver, and counts.
// 2. It parses with CSV_OPT_ALL_NEWLINES, so that every terminator outside quotes is a closing;
//    closings without fields (empty lines, the LF of a CR LF pair) give no record.
// 3. A range [begin, end) holds the records that start in it. The source starts at begin, where
//    a record starts. A record starts right after a closing, so the byte end - 1 is fed alone:
//    a closing there ends the range at once; otherwise the record open at end started before
//    it, and the parse goes on until its closing (the overrun) and keeps nothing after it.
// 4. A strict failure after the range's last record belongs to the next range: it is dropped.
// 5. Records complete before a failure are handed out first; the failure comes after them.
// 6. Callbacks run inside the C library, which is built without exceptions: they catch what the
//    containers throw and report it as no memory after the parse returns.
// 7. parse() runs with the GIL released; the source takes it where it must (byte_source.h).
//
// Glossary: a closing is a call of the record callback; the open record is the one whose fields
// are being delivered; the overrun is the parse past the range's end of note 3.
#ifndef FIELDWICK_PYTHON_RECORD_PARSE_H
#define FIELDWICK_PYTHON_RECORD_PARSE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "fieldwick.h"
#include "parse_settings.h"

namespace fwpy {

// The names are those the Python ParseError gives as its kind.
enum class failure_kind {
    none,
    quote_in_field,
    byte_after_quote,
    unterminated,
    no_memory,
    too_big,
    read_failed
};
const char *kind_name(failure_kind k);

struct parse_failure {
    failure_kind kind = failure_kind::none;
    std::uint64_t byte = 0;  // 0-based offset in the whole input of the failing byte
    std::uint64_t line = 0;  // 1 plus the LF bytes before it
    std::uint64_t record = 0;  // 0-based number of its record, a header included
    std::uint64_t field = 0;  // 0-based number of its field in the record
};

// Records one after another: field j is bytes[ends[j], ends[j + 1]); record r holds the fields
// starting[r] up to starting[r + 1].
// Bytes that grow without being zeroed first, as std::vector's resize would.
class byte_buffer {
public:
    byte_buffer() = default;
    byte_buffer(const byte_buffer &) = delete;
    byte_buffer &operator=(const byte_buffer &) = delete;
    ~byte_buffer() { std::free(data_); }
    const char *data() const { return data_; }
    std::size_t size() const { return size_; }
    // Throws std::bad_alloc when it cannot grow.
    void append(const void *b, std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        if (n) std::memcpy(data_ + size_, b, n);
        size_ += n;
    }
    // Drops the first n bytes.
    void drop_front(std::size_t n) {
        std::memmove(data_, data_ + n, size_ - n);
        size_ -= n;
    }

private:
    void grow(std::size_t n) {
        std::size_t want = capacity_ < 4096 ? 4096 : capacity_;
        while (want - size_ < n) want *= 2;
        char *grown = static_cast<char *>(std::realloc(data_, want));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = want;
    }
    char *data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

struct record_batch {
    byte_buffer bytes;
    std::vector<std::size_t> ends{0};
    std::vector<std::size_t> starting{0};

    std::size_t size() const { return starting.size() - 1; }
    std::size_t fields(std::size_t r) const { return starting[r + 1] - starting[r]; }
};

// Where the parse starts in the whole input.
struct start_place {
    std::uint64_t begin = 0;  // byte offset of the source's first byte
    std::uint64_t records_before = 0;  // records before it, a header included
    std::uint64_t lines_before = 0;  // LF bytes before it
};

class record_parse {
public:
    static constexpr std::uint64_t no_end = UINT64_MAX;

    // end: the offset past the range (no_end: the whole rest of the source).
    record_parse(byte_source &source, const fieldwick::options &settings, start_place place,
                 std::uint64_t end = no_end);
    ~record_parse();
    record_parse(const record_parse &) = delete;
    record_parse &operator=(const record_parse &) = delete;

    // Parses blocks until `out` holds at least one new record or the input is done; the batch
    // is emptied first, but for the open record's fields. false once there is nothing more.
    bool parse(record_batch &out);
    // Set once the records before it have been handed out.
    const parse_failure &failure() const { return failure_; }
    void set_block_size(std::size_t n) { block_size_ = n ? n : 1; }
    // The offset of the next byte to parse, and the range's end (no_end for none).
    std::uint64_t position() const { return at_; }
    std::uint64_t end() const { return end_; }

private:
    void feed(const unsigned char *bytes, std::size_t n);
    void feed_block(const unsigned char *bytes, std::size_t n);
    void feed_range(const unsigned char *bytes, std::size_t n);
    void end_bom_check();
    void finish();
    void fail(failure_kind kind, std::uint64_t byte, const unsigned char *slice,
              std::size_t before);
    failure_kind strict_kind(const unsigned char *slice, std::size_t at) const;
    static void on_field(void *bytes, std::size_t length, void *data);
    static void on_record(int terminator, void *data);

    byte_source &source_;
    fieldwick::options settings_;
    csv_parser parser_;
    record_batch *out_ = nullptr;
    std::size_t block_size_ = 256 * 1024;

    std::uint64_t at_;  // offset of the next byte to feed
    std::uint64_t end_;
    std::uint64_t records_;  // records closed so far, those before the start included
    std::uint64_t line_feeds_;  // LF bytes fed so far, those before the start included
    std::size_t open_fields_ = 0;
    std::size_t closings_ = 0;
    bool overrun_ = false;  // past the range's end, waiting for the open record's closing
    bool stopped_ = false;  // the range's last record is closed
    bool done_ = false;
    bool no_memory_ = false;
    bool bom_checked_;
    std::size_t bom_held_ = 0;  // leading bytes that may be a UTF-8 byte-order mark
    unsigned char last_byte_ = 0;  // the last byte fed that is not a space (strict_kind)
    parse_failure failure_;
    parse_failure pending_;  // a failure waiting for the records before it to be handed out
};

// The LF bytes among n bytes.
std::uint64_t count_line_feeds(const unsigned char *b, std::size_t n);

// Where record k (0-based) of the records from `begin` starts: the offset just after the
// closing of the record before it (begin for k = 0), and the LF bytes from begin to there. For
// the rare report that needs a record's place; it parses the source again, a line at a time.
std::pair<std::uint64_t, std::uint64_t> locate_record(byte_source &source,
                                                      const fieldwick::options &s,
                                                      std::uint64_t begin, std::uint64_t k);

}  // namespace fwpy

#endif
