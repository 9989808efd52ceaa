// fieldwick::reader: the records of a CSV input one at a time, with their place in the input.
// Header-only C++17 over the C operations of fieldwick.h; include it through fieldwick.hpp or on
// its own.
//
//     fieldwick::reader in = fieldwick::reader::open("data.csv");  // strict, spaces kept
//     try {
//         for (const fieldwick::record &rec : in)
//             std::printf("%zu fields on line %llu\n", rec.size(), (unsigned long long)rec.line());
//     } catch (const fieldwick::parse_error &e) {  // "line 3, field 2: quote inside ..."
//         std::fprintf(stderr, "data.csv: %s\n", e.what());
//     }
//
// Design note:
// 1. The C parser is the only statement of the reading rules. The reader hands csv_parse whole
//    blocks and queues, in order, what its callbacks deliver; it judges no byte itself.
// 2. The reader parses with CSV_OPT_ALL_NEWLINES, so that every terminator byte (CR, LF) of the
//    input is accounted for exactly once: it ends a closing, or it is a byte of a delivered
//    field, or, where the delimiter is CR or LF, it ended one of a record's fields as one.
// 3. So the terminator of the closing numbered k is the terminator numbered k plus those that
//    lay inside the records closed before it. A scan lists each block's terminator bytes; where
//    their count is that of the block's closings, none lay inside a field and the k-th closing
//    of the block is its k-th terminator. Only other blocks have their field bytes scanned.
// 4. The plain path feeds csv_parse pieces that end just after each terminator byte instead, so
//    that a call makes at most one closing, at its last byte; the tests and a fuzz target hold
//    the two paths against each other.
// 5. A record's byte offset is that of the byte after the terminator of the closing before it
//    (0 for the first): the spaces before its first field belong to it, the LF of a CR LF pair
//    before it does not. Its line is 1 plus the LF bytes before that byte, those inside quoted
//    fields included.
// 6. A failure is kept, not thrown: records complete before the failing byte are still read,
//    then read() is false with the status, its text and the failing byte's offset.
// 7. Memory comes from malloc and realloc; a refusal is the status CSV_STATUS_NOMEM.
// 8. Before each block the buffers are grown for the most its parse can deliver (a field and a
//    closing a byte, the held bytes and the new ones, and kSpill bytes more), so the callbacks
//    write unchecked. Nothing else grows them, and it happens only once the queue is read, so
//    the pointers the queue and the cursors hold stay valid until then.
// 9. csv_parse delivers a field from the start of the parser's buffer, so once that buffer holds
//    kSpill bytes a shorter field is copied in one move of kSpill bytes, those behind it
//    meaning nothing.
// 10. A byte-order mark is skipped before the parser sees a byte, so offsets stay the input's:
//    the first record then starts at 3.
// 11. A range's reader starts the parser at the range's begin with base_ there, and stops at the
//    first record placed at or past its end; a failure in such a record is the next range's.
// 12. read() stays noexcept and reports through error(); only the range-for throws.
// 13. Spaces are kept with the parser's CSV_OPT_KEEP_SPACES bit, which reads as a space test
//    that takes no byte would and keeps the parser's fast walk, on both paths.
//
// Glossary: a closing is a call of the record callback, which ends a record or an empty line
// (at a terminator byte, or at the end of the input); the queue is the records parsed from the
// blocks so far and not read yet, their field bytes kept in one arena; the open record is the
// one whose fields the parser is delivering; the block path hands the parser a block at a time,
// the plain path a piece per line end.
#ifndef FIELDWICK_READER_HPP
#define FIELDWICK_READER_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_reader.hpp needs C++17 or later (for example -std=c++17)"
#else  // the whole header, so that the #error is the only message

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include "fieldwick.h"
#include "fieldwick_classify.hpp"
#include "fieldwick_error.hpp"
#include "fieldwick_options.hpp"
#include "fieldwick_range.hpp"
#include "fieldwick_record.hpp"

namespace fieldwick {

// The status a reader reports when its source could not be read (see reader::status()).
inline constexpr int status_read_failed = -1;

namespace detail {

// A growable array of trivially copyable values on malloc and realloc: no exceptions, and a
// refused growth leaves it as it was.
template <class T>
class pod_buffer {
    static_assert(std::is_trivially_copyable<T>::value, "pod_buffer holds plain values");

public:
    pod_buffer() noexcept = default;
    pod_buffer(const pod_buffer &) = delete;
    pod_buffer &operator=(const pod_buffer &) = delete;
    ~pod_buffer() { std::free(data_); }

    T *data() noexcept { return data_; }
    const T *data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    T &operator[](std::size_t i) noexcept { return data_[i]; }
    const T &operator[](std::size_t i) const noexcept { return data_[i]; }

    // Room for `more` values behind the held ones.
    bool reserve_more(std::size_t more) noexcept {
        if (capacity_ - size_ >= more) return true;
        if (more > SIZE_MAX / sizeof(T) - size_) return false;
        std::size_t want = capacity_ < 64 ? 64 : capacity_;
        while (want - size_ < more)
            want = want > SIZE_MAX / sizeof(T) / 2 ? size_ + more : want * 2;
        void *grown = std::realloc(data_, want * sizeof(T));
        if (!grown) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = want;
        return true;
    }
    bool push(const T &value) noexcept {
        if (size_ == capacity_ && !reserve_more(1)) return false;
        data_[size_++] = value;
        return true;
    }
    bool append(const T *values, std::size_t n) noexcept {
        if (!reserve_more(n)) return false;
        if (n) std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
        return true;
    }
    T *end() noexcept { return data_ + size_; }
    void push_unchecked(const T &value) noexcept { data_[size_++] = value; }
    // Sets the size, within the capacity: to fewer values, or to more written behind end().
    void set_size(std::size_t n) noexcept { size_ = n; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// memcpy for the short fields most records are made of, without a call for each: two loads and
// two stores that may overlap.
inline void copy_bytes(unsigned char *to, const unsigned char *from, std::size_t n) noexcept {
    if (n < 4) {
        if (n) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    } else if (n <= 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else {
        std::memcpy(to, from, n);
    }
}

struct reader_access;  // lets the tests choose the plain path
struct open_tag {};  // reader::open's constructor

}  // namespace detail

// Reads CSV from a file, a stream, a file descriptor or bytes in memory, in large blocks, and
// gives its records one at a time. A stream or descriptor is neither closed nor rewound, and must
// not be read by others meanwhile, since the reader reads ahead; a file that open() opened is the
// reader's and closed with it.
class reader {
public:
    // The file at path, read with the given options; a file that cannot be opened is an error
    // of kind open_failed with the system's reason, reported by the first read. A compressed
    // file (gzip, BGZF, zstd, xz, bzip2), told by its first bytes and never by its name, is read
    // decoded: byte offsets are positions in the decoded bytes, and a corrupt or truncated
    // stream is an error of kind read_failed whose message() is the decoder's reason.
    static reader open(const std::string &path, const options &opts = options{}) {
        return reader(detail::open_tag{}, path.c_str(), opts, nullptr);
    }
    // Only the records of the file at path that start inside range: from range.begin, which
    // must be 0 or just after a line feed (a split point is), up to the first record that starts
    // at or after range.end. Byte offsets are those of the whole file; record numbers and lines
    // count from the range's start (its first record is number 0 on line 1). A begin that is not
    // at a line start, or an end before the begin, is an error of kind bad_range; so is any range
    // of a compressed file, since a range is a byte range of a plain file.
    static reader open(const std::string &path, const options &opts, byte_range range) {
        return reader(detail::open_tag{}, path.c_str(), opts, &range);
    }

    explicit reader(std::FILE *stream, const options &opts = options{}) noexcept
        : kind_(stream ? source::stream : source::none), stream_(stream) {
        start(opts);
    }
    explicit reader(int fd, const options &opts = options{}) noexcept
        : kind_(fd >= 0 ? source::descriptor : source::none), fd_(fd) {
        start(opts);
    }
    // The bytes are not copied: they must stay until the reader is done with them.
    explicit reader(std::string_view bytes, const options &opts = options{}) noexcept
        : kind_(source::memory), memory_(bytes) {
        start(opts);
    }
    // A string literal or other C string would be read as the CSV text itself, not as a file
    // name (use open(path)); a temporary string would be gone before the first read.
    reader(const char *, const options & = options{}) = delete;
    reader(const char *, unsigned char) = delete;
    reader(std::string &&, const options & = options{}) = delete;
    reader(std::string &&, unsigned char) = delete;

    // The older form: options are CSV_OPT_* bits, as csv_init takes them, and spaces and tabs
    // around unquoted fields and outside quotes are always trimmed; a byte-order mark is data.
    // CSV_OPT_STRICT | CSV_OPT_STRICT_END checks the input strictly.
    reader(std::FILE *stream, unsigned char options) noexcept
        : kind_(stream ? source::stream : source::none), stream_(stream) {
        start_with_bits(options);
    }
    reader(int fd, unsigned char options) noexcept
        : kind_(fd >= 0 ? source::descriptor : source::none), fd_(fd) {
        start_with_bits(options);
    }
    reader(std::string_view bytes, unsigned char options) noexcept
        : kind_(source::memory), memory_(bytes) {
        start_with_bits(options);
    }

    ~reader() {
        csv_free(&parser_);
        std::free(block_);
        csv_decoder_close(decoder_);
#if defined(__unix__) || defined(__APPLE__)
        if (owns_fd_) ::close(fd_);
#endif
    }
    reader(const reader &) = delete;
    reader &operator=(const reader &) = delete;

    // The delimiter and quote bytes (default ',' and '"'); set them before the first read.
    void set_delim(unsigned char c) noexcept { csv_set_delim(&parser_, c); }
    void set_quote(unsigned char c) noexcept { csv_set_quote(&parser_, c); }
    // The bytes read, or handed to the parser from memory, at a time (default 64 KiB, at most
    // 16 MiB); set it before the first read: later calls are ignored.
    void set_block_size(std::size_t bytes) noexcept {
        const std::size_t most = std::size_t(16) << 20;
        if (!started_) block_size_ = bytes == 0 ? 1 : bytes > most ? most : bytes;
    }

    // Reads the next record into rec; false at the end of the input or on a failure (error()).
    // The view is valid until the next read.
    bool read(record &rec) noexcept {
        if (head_ == queue_.size() && !refill()) return false;
        const queued &q = queue_[head_];
        if (q.offset >= range_end_) return stop_before_range_end();
        if (same_width_ && !same_width(q)) return false;
        ++head_;
        rec.bytes_ = reinterpret_cast<const char *>(arena_.data());
        rec.ends_ = q.ends;
        rec.count_ = q.count;
        rec.terminator_ = q.terminator;
        rec.offset_ = q.offset;
        rec.line_ = q.line;
        rec.number_ = records_read_++;
        rec.names_ = &names_;
        return true;
    }

    // Reads the next record (call it first, for the first) and keeps its fields as the names
    // that index_of and the records' named access look up; false, keeping no names, when there
    // is no record.
    bool read_header() noexcept {
        record rec;
        names_.reset();
        header_ = record();
        if (!read(rec)) return false;
        try {
            auto names = std::make_shared<detail::header_names>();
            for (std::string_view name : rec) {
                names->bytes.append(name);
                names->ends.push_back(names->bytes.size());
            }
            names_ = std::move(names);
        } catch (...) {  // std::bad_alloc: the only thing they throw
            fail(CSV_STATUS_NOMEM, rec.byte_offset(), error_kind::no_memory, rec.line());
            return false;
        }
        header_ = rec;
        header_.bytes_ = names_->bytes.data();
        header_.ends_ = names_->ends.data();
        header_.names_ = &names_;
        return true;
    }
    // The names read by read_header (no fields before it).
    const record &header() const noexcept { return header_; }
    // The index of the first field of the header equal to name, or -1.
    std::ptrdiff_t index_of(std::string_view name) const noexcept {
        return names_ ? names_->index_of(name) : -1;
    }

    // The failure that ended reading, with its place; it converts to false while there is none.
    // Records complete before the failing byte are read first.
    const fieldwick::error &error() const noexcept { return error_; }

    // The older report. CSV_STATUS_OK, the parser's CSV_STATUS_* of a failure (CSV_STATUS_PARSE
    // for a width error too), or status_read_failed (a failed open or read, or a bad range).
    int status() const noexcept { return status_; }
    // The status in words: the library's text, or the system's for a failed open or read.
    const char *message() const noexcept {
        switch (error_.kind) {
            case error_kind::read_failed:
            case error_kind::open_failed:
            case error_kind::bad_range:
            case error_kind::width: return error_.message();
            default: return csv_strerror(status_);
        }
    }
    // The 0-based offset in the whole input of the byte at which the failure happened: the
    // offending byte of a strict failure, the input's size when it ends inside a quoted field
    // under CSV_OPT_STRICT_END, the bytes read before a failed read.
    std::uint64_t error_offset() const noexcept { return error_offset_; }

    // The records, for a range-for: for (const fieldwick::record &rec : reader) ...
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = record;
        using difference_type = std::ptrdiff_t;
        using pointer = const record *;
        using reference = const record &;

        const record &operator*() const noexcept { return rec_; }
        const record *operator->() const noexcept { return &rec_; }
        // The end of the input ends the loop; a failure throws, so that no loop takes it for
        // the end.
        iterator &operator++() {
            if (!from_->read(rec_)) {
                if (from_->error()) throw parse_error(from_->error());
                from_ = nullptr;
            }
            return *this;
        }
        bool operator==(const iterator &o) const noexcept { return from_ == o.from_; }
        bool operator!=(const iterator &o) const noexcept { return from_ != o.from_; }

    private:
        friend class reader;
        explicit iterator(reader *from) noexcept : from_(from) {}
        reader *from_;
        record rec_;
    };
    iterator begin() { return ++iterator(this); }
    iterator end() noexcept { return iterator(nullptr); }

private:
    friend struct detail::reader_access;
    enum class source { none, stream, descriptor, memory, decoded };

    // Bytes a short field's copy may move (design note 9).
    static constexpr std::size_t kSpill = 32;

    struct queued {
        const std::size_t *ends;  // the record's ends_, in ends_
        std::size_t count;
        int terminator;
        // Until the record is placed, offset holds the closings before the record's.
        std::uint64_t offset, line;
    };

    // The reading rules of a fieldwick::options: strict means the C parser's strict checks and
    // its strict end; spaces are data unless trimmed; a byte-order mark is skipped unless kept.
    void start(const options &opts) noexcept {
        start_with_bits(
            static_cast<unsigned char>((opts.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0) |
                                       (opts.trim ? 0 : CSV_OPT_KEEP_SPACES)));
        csv_set_delim(&parser_, opts.delimiter);
        csv_set_quote(&parser_, opts.quote);
        bom_pending_ = !opts.keep_bom;
        same_width_ = opts.same_width;
    }
    void start_with_bits(unsigned char options) noexcept {
        csv_init(&parser_, static_cast<unsigned char>(options | CSV_OPT_ALL_NEWLINES));
        keep_empty_lines_ = (options & CSV_OPT_ALL_NEWLINES) != 0;
        if (kind_ == source::none) fail_source(error_kind::read_failed, EBADF);
    }

    // reader::open: the one place a reader gets a file of its own.
    reader(detail::open_tag, const char *path, const options &opts,
           const byte_range *range) noexcept
        : kind_(source::descriptor) {
        start(opts);
#if defined(__unix__) || defined(__APPLE__)
        do fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            fail_source(error_kind::open_failed, errno);
        } else {
            owns_fd_ = true;
            if (!open_decoder(range) && range) start_at(*range);
        }
#else
        (void)path;
        (void)range;
        fail_source(error_kind::open_failed, ENOSYS);
#endif
    }

#if defined(__unix__) || defined(__APPLE__)
    // Puts a decoder over the owned descriptor where its first bytes tell a compressed format;
    // true if it did, or failed. A regular file's first bytes are looked at in place, so that a
    // plain one is read as before; other files (a named pipe) cannot be looked at without
    // consuming them, so they are read through the decoder, which hands plain bytes on as they
    // are, unless a range is asked for, which their reads cannot serve anyway.
    bool open_decoder(const byte_range *range) noexcept {
        struct stat st;
        const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) {
            unsigned char head[CSV_SNIFF_BYTES];
            ssize_t got;
            do got = ::pread(fd_, head, sizeof head, 0);
            while (got < 0 && errno == EINTR);
            if (got < 0) return fail_source(error_kind::read_failed, errno), true;
            if (csv_sniff_format(head, static_cast<std::size_t>(got)) == CSV_FORMAT_PLAIN)
                return false;
        }
        if (range) {
            if (!regular) return false;
            fail_source(error_kind::bad_range, 0,
                        "a byte range cannot be read from a compressed file");
            return true;
        }
        decoder_ = csv_decoder_open(fd_, 0);
        if (!decoder_) return fail_source(error_kind::read_failed, errno), true;
        kind_ = source::decoded;
        return true;
    }

    // Positions the owned descriptor at the range's begin; the byte before it must be a line
    // feed, since a range never starts inside a line.
    void start_at(const byte_range &range) noexcept {
        range_end_ = range.end;
        if (range.begin == 0) return;
        bom_pending_ = false;  // a mark is only one at the file's start
        base_ = next_offset_ = range.begin;
        unsigned char before = 0;
        const ssize_t got = ::pread(fd_, &before, 1, static_cast<off_t>(range.begin - 1));
        if (got < 0) return fail_source(error_kind::read_failed, errno);
        if (got == 0 || before != 0x0A || range.end < range.begin)
            return fail_source(error_kind::bad_range, 0);
        if (::lseek(fd_, static_cast<off_t>(range.begin), SEEK_SET) < 0)
            fail_source(error_kind::read_failed, errno);
    }
#endif

    // A failure of the source (open, read, range): the legacy status is status_read_failed.
    void fail_source(error_kind kind, int system_errno, const char *reason = nullptr) noexcept {
        if (status_ != CSV_STATUS_OK) return;
        fail(status_read_failed, base_, kind, line_feeds_ + 1);
        error_.system_errno = system_errno;
        error_.reason = reason;
    }
    // A failure of the parser, by its status, at the byte `offset` on `line`. A strict failure
    // inside a field is told apart by what the parser holds: a quote byte seen inside an
    // unquoted field, or a byte after a closing quote.
    void fail_parse(int status, std::uint64_t offset, std::uint64_t line,
                    bool at_end = false) noexcept {
        // The open record starts past the range: its bytes belong to the next range.
        if (next_offset_ >= range_end_) {
            done_ = true;
            return;
        }
        error_kind kind = status == CSV_STATUS_NOMEM                ? error_kind::no_memory
                          : status == CSV_STATUS_TOOBIG             ? error_kind::too_big
                          : at_end                                  ? error_kind::unterminated
                          : parser_.parse_state == STATE_QUOTE_SEEN ? error_kind::byte_after_quote
                                                                    : error_kind::quote_in_field;
        fail(status, offset, kind, line);
    }
    void fail(int status, std::uint64_t offset, error_kind kind, std::uint64_t line) noexcept {
        if (status_ != CSV_STATUS_OK) return;
        status_ = status;
        error_offset_ = offset;
        done_ = true;
        error_.kind = kind;
        error_.byte = offset;
        error_.line = line;
        // The records queued and not read yet come before the failing one.
        error_.record = records_read_ + (queue_.size() - head_);
        error_.field = ends_.size() > open_ ? ends_.size() - open_ : 0;
    }
    void fail_no_memory() noexcept {
        fail(CSV_STATUS_NOMEM, base_, error_kind::no_memory, line_feeds_ + 1);
    }

    // A record of another width than the first is an error at its start; nothing after it is
    // read.
    bool same_width(const queued &q) noexcept {
        if (records_read_ == 0) {
            width_ = q.count;
            return true;
        }
        if (q.count == width_) return true;
        queue_.set_size(head_);
        // A failure found while parsing lies past every queued record: this one comes first.
        status_ = CSV_STATUS_OK;
        error_ = fieldwick::error();
        fail(CSV_STATUS_PARSE, q.offset, error_kind::width, q.line);
        error_.field = q.count < width_ ? q.count : width_;
        return false;
    }

    // The first record that starts at or past the range's end ends the reading.
    bool stop_before_range_end() noexcept {
        queue_.set_size(head_);
        done_ = true;
        return false;
    }

    // Called when every queued record has been read: parses blocks until a record is queued or
    // the input is done.
    bool refill() noexcept {
        keep_open_record();
        while (queue_.size() == 0) {
            if (done_) return false;
            next_block();
        }
        return true;
    }

    // Moves the open record's fields to the front of the arena, so that it does not grow.
    void keep_open_record() noexcept {
        queue_.set_size(0);
        head_ = 0;
        if (ends_.size() == 0) return;  // nothing parsed yet
        std::size_t *const ends = ends_.data();
        const std::size_t fields = ends_.size() - open_, start = ends[open_ - 1];
        const std::size_t bytes = arena_.size() - start;
        if (start) std::memmove(arena_.data(), arena_.data() + start, bytes);
        ends[0] = 0;
        for (std::size_t i = 0; i < fields; ++i) ends[1 + i] = ends[open_ + i] - start;
        arena_.set_size(bytes);
        ends_.set_size(1 + fields);
        open_ = 1;
    }

    void next_block() noexcept {
        started_ = true;
        const unsigned char *bytes = nullptr;
        std::size_t n = 0;
        if (kind_ == source::memory) {
            const std::size_t left = memory_.size() - memory_at_;
            n = left < block_size_ ? left : block_size_;
            bytes = reinterpret_cast<const unsigned char *>(memory_.data()) + memory_at_;
            memory_at_ += n;
        } else {
            if (!block_) {
                block_ = static_cast<unsigned char *>(std::malloc(block_size_));
                if (!block_) return fail_no_memory();
            }
            if (!read_source(n)) return;
            bytes = block_;
        }
        if (bom_pending_ && !skip_bom(bytes, n)) return;
        if (n == 0) return finish();
        parse(bytes, n);
        // The open record starts past the range: no record of the range is left.
        if (next_offset_ >= range_end_) done_ = true;
    }

    void parse(const unsigned char *bytes, std::size_t n) noexcept {
        if (plain_)
            parse_pieces(bytes, n);
        else
            parse_block(bytes, n);
        base_ += n;
    }

    // Skips a UTF-8 byte-order mark at the very start of the input, which may come a byte at a
    // time: the bytes that match it so far are held back, and go to the parser as data when a
    // later byte, or the end of the input, shows that they are no mark. False while the block's
    // bytes all matched and more are needed to tell.
    bool skip_bom(const unsigned char *&bytes, std::size_t &n) noexcept {
        static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
        const bool at_end = n == 0;
        while (bom_matched_ < 3 && n && bytes[0] == mark[bom_matched_]) {
            ++bom_matched_;
            ++bytes;
            --n;
        }
        if (bom_matched_ == 3) {
            bom_pending_ = false;
            base_ = next_offset_ = 3;
            return n != 0;  // else the block held no more: not the end of the input
        }
        if (n == 0 && !at_end) return false;
        bom_pending_ = false;
        if (bom_matched_) parse(mark, bom_matched_);
        return true;
    }

    bool read_source(std::size_t &n) noexcept {
        if (kind_ == source::decoded) return read_decoded(n);
        if (kind_ == source::stream) {
            n = std::fread(block_, 1, block_size_, stream_);
            if (n == 0 && std::ferror(stream_)) {
                fail_source(error_kind::read_failed, errno);
                return false;
            }
            return true;
        }
#if defined(__unix__) || defined(__APPLE__)
        for (;;) {
            const ssize_t got = ::read(fd_, block_, block_size_);
            if (got >= 0) {
                n = static_cast<std::size_t>(got);
                return true;
            }
            if (errno != EINTR) break;
        }
        fail_source(error_kind::read_failed, errno);
#else
        fail_source(error_kind::read_failed, ENOSYS);
#endif
        return false;
    }

    // A block of decoded bytes; a failure to decode is read_failed with the decoder's words,
    // one of the descriptor's read with the system's.
    bool read_decoded(std::size_t &n) noexcept {
        const long got = csv_decoder_read(decoder_, block_, block_size_);
        if (got >= 0) {
            n = static_cast<std::size_t>(got);
            return true;
        }
        const int code = csv_decoder_error(decoder_);
        if (code == CSV_DECODE_SYSTEM) {
            fail_source(error_kind::read_failed, csv_decoder_errno(decoder_));
        } else {
            fail_source(error_kind::read_failed, errno, csv_decode_strerror(code));
        }
        return false;
    }

    void parse_block(const unsigned char *bytes, std::size_t n) noexcept {
        terminators_.set_size(0);
        if (!detail::list_terminators(bytes, n, 0, terminators_) ||
            !make_room(n, terminators_.size()))
            return fail_no_memory();
        queued *const from = at_.queue;
        const std::uint64_t line_feeds = line_feeds_;
        const std::size_t got = csv_parse(&parser_, bytes, n, field_callback(), on_record, this);
        settle();
        if (!place_in_block(from, bytes)) {
            // The block's records have no places yet: none of them is handed out.
            queue_.set_size(static_cast<std::size_t>(from - queue_.data()));
            return fail_no_memory();
        }
        if (got != n)
            fail_parse(csv_error(&parser_), base_ + got,
                       line_feeds + 1 + count_line_feeds(bytes, got));
    }

    static std::uint64_t count_line_feeds(const unsigned char *bytes, std::size_t n) noexcept {
        std::uint64_t lf = 0;
        for (std::size_t i = 0; i < n; ++i) lf += bytes[i] == 0x0A;
        return lf;
    }

    void parse_pieces(const unsigned char *bytes, std::size_t n) noexcept {
        if (!make_room(n, n)) return fail_no_memory();
        for (std::size_t at = 0; at < n;) {
            std::size_t to = at;
            while (to < n && !detail::is_terminator(bytes[to])) ++to;
            if (to < n) ++to;
            const std::uint64_t line_feeds = line_feeds_;
            line_feeds_ += bytes[to - 1] == 0x0A;
            queued *const from = at_.queue;
            const std::uint64_t closings = closings_;
            const std::size_t got =
                csv_parse(&parser_, bytes + at, to - at, field_callback(), on_record, this);
            place_at_next(from);
            // A closing in this piece came at its last byte, a terminator.
            if (closings_ != closings) {
                next_offset_ = base_ + to;
                next_line_ = line_feeds_ + 1;
            }
            if (got != to - at) {
                settle();
                // Only the piece's last byte may be a terminator.
                return fail_parse(csv_error(&parser_), base_ + at + got, line_feeds + 1);
            }
            at = to;
        }
        settle();
    }

    void finish() noexcept {
        if (!make_room(0, 0)) return fail_no_memory();
        queued *const from = at_.queue;
        const int result = csv_fini(&parser_, field_callback(), on_record, this);
        place_at_next(from);
        settle();
        if (result != 0) fail_parse(csv_error(&parser_), base_, line_feeds_ + 1, true);
        done_ = true;
    }

    // Room for all that parsing n more bytes with `terminators` CR and LF bytes among them can
    // deliver, so that the callbacks need not ask: each byte delivers at most one field, each
    // terminator byte makes at most one closing, and csv_fini one more of each; the field bytes
    // are at most the bytes held and the new ones. The callbacks then write through at_, and
    // settle() counts what they wrote.
    bool make_room(std::size_t n, std::size_t terminators) noexcept {
        if (ends_.size() == 0 && !ends_.push(0)) return false;  // where the first field starts
        if (!arena_.reserve_more(parser_.field_len + n + kSpill) || !ends_.reserve_more(n + 1) ||
            !queue_.reserve_more(terminators + 1))
            return false;
        at_ = cursors{arena_.data(), arena_.end(), ends_.data() + open_, ends_.end(), queue_.end()};
        return true;
    }
    void settle() noexcept {
        ends_.set_size(static_cast<std::size_t>(at_.ends - ends_.data()));
        arena_.set_size(static_cast<std::size_t>(at_.bytes - at_.arena));
        queue_.set_size(static_cast<std::size_t>(at_.queue - queue_.data()));
        open_ = static_cast<std::size_t>(at_.open - ends_.data());
    }

    // The records queued from `from` on start where the last closing before them left off: the
    // closings of the parse that queued them came at its end.
    void place_at_next(queued *from) noexcept {
        for (queued *q = from; q != at_.queue; ++q) {
            q->offset = next_offset_;
            q->line = next_line_;
        }
    }

    // Walks one block's terminator list in order, counting LF bytes on the way, for the places
    // of the records it closed.
    struct placer {
        const std::uint32_t *terminators;
        std::size_t listed;
        const unsigned char *bytes;
        std::uint64_t base;
        std::uint64_t offset, line, line_feeds;  // the place after the last terminator passed
        std::size_t counted;  // terminators whose LF bytes are counted

        // To the byte after the block's terminator k, which is at or past the one before.
        void after(std::uint64_t k) noexcept {
            if (k >= listed) return;  // a broken count, kept from reading outside the list
            for (; counted <= k; ++counted) line_feeds += bytes[terminators[counted]] == 0x0A;
            offset = base + terminators[k] + 1;
            line = line_feeds + 1;
        }
        // The LF bytes of the rest of the block.
        void count_all() noexcept {
            for (; counted < listed; ++counted) line_feeds += bytes[terminators[counted]] == 0x0A;
        }
        void place(queued &q) const noexcept {
            q.offset = offset;
            q.line = line;
        }
    };

    // Where no terminator lay inside a record: the closing numbered first + k is at the block's
    // terminator k. On its own, and on a copy of the placer, so that its loop runs in registers.
    static void place_direct(queued *from, queued *to, std::uint64_t first, placer &into) noexcept {
        placer p = into;
        for (queued *q = from; q != to; ++q) {
            const std::uint64_t before = q->offset;
            if (before > first) p.after(before - 1 - first);
            p.place(*q);
        }
        into = p;
    }

    // Places the records the block's parse queued (design note 3), and counts the LF bytes of
    // the block, those behind its last closing lying in the open record. false if memory ran
    // out.
    bool place_in_block(queued *from, const unsigned char *bytes) noexcept {
        queued *const to = at_.queue;
        placer p{terminators_.data(), terminators_.size(), bytes,       base_,
                 next_offset_,        next_line_,          line_feeds_, 0};
        const bool delim_ends_fields = detail::is_terminator(parser_.delim_byte);
        // Whether every terminator of the block is one of its closings: then none lay inside the
        // records it closed, and their field bytes need no scan.
        if (!delim_ends_fields && terminators_seen_ + p.listed == closings_ + inside_) {
            place_direct(from, to, block_closings_, p);
        } else if (from != to) {
            // The closing numbered c is at the terminator numbered c + inside_, inside_ counting
            // the terminators inside the records closed before it: those in their field bytes,
            // listed here, and their delimiters where the delimiter is one.
            const std::size_t first = from->ends[0], last = to[-1].ends[to[-1].count];
            inside_at_.set_size(0);
            if (!detail::list_terminators(at_.arena + first, last - first, first, inside_at_))
                return false;
            std::size_t next_inside = 0;
            for (queued *q = from; q != to; ++q) {
                const std::uint64_t before = q->offset;
                if (before > block_closings_) p.after(before - 1 + inside_ - terminators_seen_);
                p.place(*q);
                const std::size_t end = q->ends[q->count];
                for (; next_inside < inside_at_.size() && inside_at_[next_inside] < end;
                     ++next_inside)
                    ++inside_;
                if (delim_ends_fields && q->count) inside_ += q->count - 1;
            }
        }
        if (closings_ > block_closings_) p.after(closings_ - 1 + inside_ - terminators_seen_);
        p.count_all();
        next_offset_ = p.offset;
        next_line_ = p.line;
        line_feeds_ = p.line_feeds;
        block_closings_ = closings_;
        terminators_seen_ += p.listed;
        return true;
    }

    csv_field_callback field_callback() const noexcept {
        return csv_get_buffer_size(&parser_) >= kSpill ? on_field<true> : on_field<false>;
    }

    // Spill: the parser's buffer holds at least kSpill bytes (design note 9).
    template <bool Spill>
    static void on_field(void *bytes, std::size_t length, void *data) noexcept {
        reader &r = *static_cast<reader *>(data);
        // Two cursors rather than one and the last end: each call then waits on one store of
        // the call before, not on two in a row.
        unsigned char *const to = r.at_.bytes;
        std::size_t *const end = r.at_.ends;
        r.at_.bytes = to + length;
        r.at_.ends = end + 1;
        *end = static_cast<std::size_t>(to + length - r.at_.arena);
        // Last, so that a long field's memcpy is a tail call and the short ones need no frame.
        if (Spill && length <= kSpill)
            std::memcpy(to, bytes, kSpill);
        else
            detail::copy_bytes(to, static_cast<const unsigned char *>(bytes), length);
    }

    static void on_record(int terminator, void *data) noexcept {
        reader &r = *static_cast<reader *>(data);
        std::size_t *const end = r.at_.ends, *const first = r.at_.open;
        if (end != first || r.keep_empty_lines_) {
            *r.at_.queue++ = queued{first - 1, static_cast<std::size_t>(end - first), terminator,
                                    r.closings_, 0};
            r.at_.open = end;
        }
        ++r.closings_;
    }

    csv_parser parser_;
    source kind_;
    std::FILE *stream_ = nullptr;
    int fd_ = -1;
    csv_decoder *decoder_ = nullptr;  // reader::open's, over fd_, for a compressed file
    std::string_view memory_;
    std::size_t memory_at_ = 0;
    std::size_t block_size_ = 64 * 1024;
    unsigned char *block_ = nullptr;  // what was read from a stream or descriptor
    bool plain_ = false;
    bool started_ = false;  // a block has been asked for
    bool keep_empty_lines_ = false;
    bool done_ = false;

    std::uint64_t base_ = 0;  // offset of the block being parsed
    // Terminator bytes: their offsets in this block, and how many the blocks before held.
    detail::pod_buffer<std::uint32_t> terminators_;
    std::uint64_t terminators_seen_ = 0;
    // Closings so far, and before this block's parse; the terminators inside the records closed
    // so far (their field bytes, and delimiters where the delimiter is one).
    std::uint64_t closings_ = 0, block_closings_ = 0, inside_ = 0;
    detail::pod_buffer<std::size_t> inside_at_;  // arena offsets of the terminators in a block's
        // records, where it has any
    // LF bytes in the blocks (the block path) or pieces (the plain path) parsed so far.
    std::uint64_t line_feeds_ = 0;
    std::uint64_t next_offset_ = 0, next_line_ = 1;  // where the next record starts

    detail::pod_buffer<unsigned char> arena_;
    detail::pod_buffer<std::size_t> ends_;  // the records' ends_ one after another
    detail::pod_buffer<queued> queue_;
    // Where the callbacks put what they are given during one block: the arena, the ends of
    // the three buffers, which make_room grew beforehand, and the open record's first field end.
    // The two cursors on_field moves are kept apart, which keeps the compiler from moving them
    // as one pair of vector lanes: more instructions, and no faster.
    struct cursors {
        unsigned char *arena, *bytes;
        std::size_t *open, *ends;
        queued *queue;
    } at_{nullptr, nullptr, nullptr, nullptr, nullptr};
    std::size_t head_ = 0;  // the next queued record to read
    std::size_t open_ = 1;  // the index in ends_ of the open record's first field end
    std::uint64_t records_read_ = 0;

    detail::shared_names names_;  // read_header's, shared with the records
    record header_;

    int status_ = CSV_STATUS_OK;
    std::uint64_t error_offset_ = 0;
    fieldwick::error error_;

    bool owns_fd_ = false;  // the descriptor is reader::open's, closed with the reader
    bool bom_pending_ = false;  // a byte-order mark at the input's start is still to be skipped
    unsigned bom_matched_ = 0;  // its bytes seen so far
    bool same_width_ = false;
    std::size_t width_ = 0;  // the first record's field count, under same_width
    // Records that start at or past this offset are not read (a range's end).
    std::uint64_t range_end_ = UINT64_MAX;
};

namespace detail {
struct reader_access {
    // Feeds the parser pieces that end just after each terminator byte: the plain path.
    static void use_plain_path(reader &r) noexcept { r.plain_ = true; }
};
}  // namespace detail

}  // namespace fieldwick

#endif  // C++17
#endif
