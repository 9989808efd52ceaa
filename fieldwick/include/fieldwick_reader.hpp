// fieldwick::reader: the records of a CSV input one at a time, with their place in the input.
// Header-only C++17 over the C operations of fieldwick.h; include it through fieldwick.hpp or on
// its own.
//
//     fieldwick::reader in(stdin, CSV_OPT_STRICT | CSV_OPT_STRICT_END);
//     for (const fieldwick::record &rec : in)
//         std::printf("%zu fields on line %llu\n", rec.size(), (unsigned long long)rec.line());
//     if (in.status() != CSV_STATUS_OK)
//         std::fprintf(stderr, "byte %llu: %s\n", (unsigned long long)in.error_offset(),
//                      in.message());
//
// Design note:
// 1. The C parser is the only statement of the reading rules. The reader hands csv_parse whole
//    blocks and queues, in order, what its callbacks deliver; it judges no byte itself.
// 2. The reader parses with CSV_OPT_ALL_NEWLINES, so that every terminator byte (CR, LF) of the
//    input is accounted for exactly once: it ends a record (an empty line ends one with no
//    fields, dropped unless the caller set that option), or it is a byte of a delivered field,
//    or, where the delimiter is CR or LF, it ended one of a record's fields as a delimiter.
// 3. So the terminator that ends a record is the one numbered by the count of those before it,
//    and a scan that lists each block's terminator bytes gives its place. The plain path feeds
//    csv_parse pieces that end just after each terminator byte instead, so that a call ends at
//    most one record, at its last byte; the tests hold the two paths against each other.
// 4. A record's byte offset is that of the byte after the terminator that ended the record or
//    empty line before it (0 for the first): the spaces before its first field belong to it, the
//    LF of a CR LF pair before it does not. Its line is 1 plus the LF bytes before that byte,
//    those inside quoted fields included.
// 5. A failure is kept, not thrown: records complete before the failing byte are still read,
//    then read() is false with the status, its text and the failing byte's offset.
// 6. Memory comes from malloc and realloc; a refusal is the status CSV_STATUS_NOMEM.
// 7. Before each call of the parser the buffers are grown for the most it can deliver (a field
//    and a record a byte, the held bytes and the new ones), so the callbacks write unchecked.
//
// Glossary: the queue is the records parsed from the blocks so far and not read yet, their field
// bytes kept in one arena; the open record is the one whose fields the parser is delivering;
// the block path hands the parser a block at a time, the plain path a piece per line end.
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

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldwick.h"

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

inline bool is_terminator(unsigned char c) noexcept { return c == 0x0D || c == 0x0A; }

// The CR and LF bytes at [from, to) of bytes. Field bytes seldom hold one, so the vector code
// only asks whether there is any; a record shorter than 16 bytes is looked at in the 16 that end
// with it, its own bytes picked from the mask.
inline std::size_t count_terminators(const unsigned char *bytes, std::size_t from,
                                     std::size_t to) noexcept {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A);
    auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + at));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    };
    const std::size_t n = to - from;
    unsigned any = 0;
    if (n >= 16) {
        for (std::size_t at = from; at + 16 <= to; at += 16) any |= hits(at);
        any |= hits(to - 16);
    } else if (to >= 16) {
        any = n ? hits(to - 16) >> (16 - n) : 0;
    } else {
        any = 1;
    }
    if (!any) return 0;
#endif
    std::size_t count = 0;
    for (std::size_t i = from; i < to; ++i) count += is_terminator(bytes[i]);
    return count;
}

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

// Appends the offsets of the CR and LF bytes among n bytes to `at`; false if memory ran out.
inline bool list_terminators(const unsigned char *bytes, std::size_t n,
                             pod_buffer<std::uint32_t> &at) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(0x0D), lf = _mm_set1_epi8(0x0A);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (!m) continue;
        if (!at.reserve_more(16)) return false;
        for (; m; m &= m - 1)
            at.push_unchecked(static_cast<std::uint32_t>(i + unsigned(__builtin_ctz(m))));
    }
#endif
    for (; i < n; ++i)
        if (is_terminator(bytes[i]) && !at.push(static_cast<std::uint32_t>(i))) return false;
    return true;
}

struct reader_access;  // lets the tests choose the plain path

}  // namespace detail

// One record: a view of fields that stays valid until the next read from its reader.
class record {
public:
    // The fields as std::string_view, in order.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() noexcept = default;
        std::string_view operator*() const noexcept { return (*rec_)[i_]; }
        iterator &operator++() noexcept {
            ++i_;
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator was = *this;
            ++i_;
            return was;
        }
        bool operator==(const iterator &o) const noexcept { return i_ == o.i_; }
        bool operator!=(const iterator &o) const noexcept { return i_ != o.i_; }

    private:
        friend class record;
        iterator(const record *rec, std::size_t i) noexcept : rec_(rec), i_(i) {}
        const record *rec_ = nullptr;
        std::size_t i_ = 0;
    };

    record() noexcept = default;

    // The number of fields: 0 only for an empty line read under CSV_OPT_ALL_NEWLINES.
    std::size_t size() const noexcept { return count_; }
    // Field i, for i below size(); its bytes may hold any value, NUL included.
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t from = i ? ends_[i - 1] : start_;
        return std::string_view(bytes_ + from, ends_[i] - from);
    }
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, count_); }

    // The byte that ended the record (0 to 255), or -1 when the input ended it.
    int terminator() const noexcept { return terminator_; }
    // The offset in the whole input of the byte after the terminator that ended the record or
    // empty line before this one, 0 for the first: spaces before the first field count as the
    // record's, the LF of a CR LF line end before it does not.
    std::uint64_t byte_offset() const noexcept { return offset_; }
    // How many records the reader gave before this one: 0 for the first (a header included).
    std::uint64_t number() const noexcept { return number_; }
    // 1 plus the LF bytes before byte_offset(), those inside quoted fields included.
    std::uint64_t line() const noexcept { return line_; }

private:
    friend class reader;
    const char *bytes_ = nullptr;          // the arena the field bytes lie in
    const std::size_t *ends_ = nullptr;    // arena offsets of the ends of this record's fields
    std::size_t start_ = 0;                // arena offset of the first field
    std::size_t count_ = 0;
    int terminator_ = -1;
    std::uint64_t offset_ = 0, number_ = 0, line_ = 1;
};

// Reads CSV from a stream, a file descriptor or bytes in memory, in large blocks, and gives its
// records one at a time. The source is neither closed nor rewound; a stream or descriptor must
// not be read by others meanwhile, since the reader reads ahead.
class reader {
public:
    // options: CSV_OPT_* bits, as csv_init takes them. CSV_OPT_STRICT | CSV_OPT_STRICT_END checks
    // the input strictly; spaces and tabs around unquoted fields and outside quotes are trimmed
    // whatever the options.
    explicit reader(std::FILE *stream, unsigned char options = 0) noexcept
        : kind_(stream ? source::stream : source::none), stream_(stream) {
        start(options);
    }
    explicit reader(int fd, unsigned char options = 0) noexcept
        : kind_(fd >= 0 ? source::descriptor : source::none), fd_(fd) {
        start(options);
    }
    // The bytes are not copied: they must stay until the reader is done with them.
    explicit reader(std::string_view bytes, unsigned char options = 0) noexcept
        : kind_(source::memory), memory_(bytes) {
        start(options);
    }
    ~reader() {
        csv_free(&parser_);
        std::free(block_);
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

    // Reads the next record into rec; false at the end of the input or on a failure (status()).
    // The view is valid until the next read.
    bool read(record &rec) noexcept {
        if (head_ == queue_.size() && !refill()) return false;
        const queued &q = queue_[head_++];
        rec.bytes_ = reinterpret_cast<const char *>(arena_.data());
        rec.ends_ = ends_.data() + q.first_field;
        rec.start_ = q.start;
        rec.count_ = q.count;
        rec.terminator_ = q.terminator;
        rec.offset_ = q.offset;
        rec.line_ = q.line;
        rec.number_ = records_read_++;
        return true;
    }

    // Reads the next record (call it first, for the first) and keeps its fields as the names
    // that index_of looks up; false, keeping no names, when there is no record.
    bool read_header() noexcept {
        record rec;
        header_bytes_.set_size(0);
        header_ends_.set_size(0);
        header_ = record();
        if (!read(rec)) return false;
        for (std::string_view name : rec) {
            if (!header_bytes_.append(reinterpret_cast<const unsigned char *>(name.data()),
                                      name.size()) ||
                !header_ends_.push(header_bytes_.size())) {
                header_bytes_.set_size(0);
                header_ends_.set_size(0);
                fail(CSV_STATUS_NOMEM, rec.byte_offset());
                return false;
            }
        }
        header_ = rec;
        header_.bytes_ = reinterpret_cast<const char *>(header_bytes_.data());
        header_.ends_ = header_ends_.data();
        header_.start_ = 0;
        return true;
    }
    // The names read by read_header (no fields before it).
    const record &header() const noexcept { return header_; }
    // The index of the first field of the header equal to name, or -1.
    std::ptrdiff_t index_of(std::string_view name) const noexcept {
        for (std::size_t i = 0; i < header_.size(); ++i)
            if (header_[i] == name) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    // CSV_STATUS_OK, the parser's CSV_STATUS_* of a failure, or status_read_failed.
    int status() const noexcept { return status_; }
    // The status in words: the library's text, or the system's for a failed read.
    const char *message() const noexcept {
        if (status_ == status_read_failed)
            return read_errno_ ? std::strerror(read_errno_) : "error reading the input";
        return csv_strerror(status_);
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
        iterator &operator++() noexcept {
            if (!from_->read(rec_)) from_ = nullptr;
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
    iterator begin() noexcept { return ++iterator(this); }
    iterator end() noexcept { return iterator(nullptr); }

private:
    friend struct detail::reader_access;
    enum class source { none, stream, descriptor, memory };

    struct queued {
        std::size_t first_field, count, start;
        int terminator;
        std::uint64_t offset, line;
    };

    void start(unsigned char options) noexcept {
        csv_init(&parser_, static_cast<unsigned char>(options | CSV_OPT_ALL_NEWLINES));
        keep_empty_lines_ = (options & CSV_OPT_ALL_NEWLINES) != 0;
        if (kind_ == source::none) {
            fail(status_read_failed, 0);
            read_errno_ = EBADF;
        }
    }

    void fail(int status, std::uint64_t offset) noexcept {
        if (status_ != CSV_STATUS_OK) return;
        status_ = status;
        error_offset_ = offset;
        done_ = true;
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
        const std::size_t fields = ends_.size() - open_first_, bytes = arena_.size() - open_start_;
        if (open_start_) std::memmove(arena_.data(), arena_.data() + open_start_, bytes);
        for (std::size_t i = 0; i < fields; ++i) ends_[i] = ends_[open_first_ + i] - open_start_;
        arena_.set_size(bytes);
        ends_.set_size(fields);
        open_first_ = open_start_ = 0;
        queue_.set_size(0);
        head_ = 0;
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
                if (!block_) return fail(CSV_STATUS_NOMEM, base_);
            }
            if (!read_source(n)) return;
            bytes = block_;
        }
        if (n == 0) return finish();
        block_bytes_ = bytes;
        if (plain_) parse_pieces(bytes, n);
        else parse_block(bytes, n);
        base_ += n;
    }

    bool read_source(std::size_t &n) noexcept {
        if (kind_ == source::stream) {
            n = std::fread(block_, 1, block_size_, stream_);
            if (n == 0 && std::ferror(stream_)) {
                fail(status_read_failed, base_);
                read_errno_ = errno;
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
        read_errno_ = errno;
#else
        read_errno_ = ENOSYS;
#endif
        fail(status_read_failed, base_);
        return false;
    }

    void parse_block(const unsigned char *bytes, std::size_t n) noexcept {
        terminators_.set_size(0);
        if (!detail::list_terminators(bytes, n, terminators_)) return fail(CSV_STATUS_NOMEM, base_);
        first_terminator_ = terminators_seen_;
        delim_ends_fields_ = detail::is_terminator(parser_.delim_byte);
        if (!make_room(n, terminators_.size())) return fail(CSV_STATUS_NOMEM, base_);
        const std::size_t got = csv_parse(&parser_, bytes, n, on_field, on_record, this);
        settle();
        if (got != n) return fail(csv_error(&parser_), base_ + got);
        // The LF bytes behind the last record's terminator lie in the open record: count them
        // now, while the block is here.
        terminators_seen_ += terminators_.size();
        count_line_feeds_to(terminators_seen_);
    }

    void parse_pieces(const unsigned char *bytes, std::size_t n) noexcept {
        for (std::size_t at = 0; at < n;) {
            std::size_t to = at;
            while (to < n && !detail::is_terminator(bytes[to])) ++to;
            if (to < n) ++to;
            piece_end_ = to;
            line_feeds_ += bytes[to - 1] == 0x0A;
            if (!make_room(to - at, 1)) return fail(CSV_STATUS_NOMEM, base_ + at);
            const std::size_t got = csv_parse(&parser_, bytes + at, to - at, on_field, on_record,
                                              this);
            settle();
            if (got != to - at) return fail(csv_error(&parser_), base_ + at + got);
            at = to;
        }
    }

    void finish() noexcept {
        if (!make_room(0, 0)) return fail(CSV_STATUS_NOMEM, base_);
        const int result = csv_fini(&parser_, on_field, on_record, this);
        settle();
        if (result != 0) fail(csv_error(&parser_), base_);
        done_ = true;
    }

    // Room for all that parsing n more bytes with `terminators` CR and LF bytes among them can
    // deliver, so that the callbacks need not ask: each byte delivers at most one field, each
    // terminator byte ends at most one record, and csv_fini one more of each; the field bytes
    // are at most the bytes held and the new ones. The callbacks then write through at_, and
    // settle() counts what they wrote.
    bool make_room(std::size_t n, std::size_t terminators) noexcept {
        if (!arena_.reserve_more(parser_.field_len + n) || !ends_.reserve_more(n + 1) ||
            !queue_.reserve_more(terminators + 1))
            return false;
        at_ = cursors{arena_.end(), ends_.end(), queue_.end()};
        return true;
    }
    void settle() noexcept {
        arena_.set_size(static_cast<std::size_t>(at_.bytes - arena_.data()));
        ends_.set_size(static_cast<std::size_t>(at_.ends - ends_.data()));
        queue_.set_size(static_cast<std::size_t>(at_.queue - queue_.data()));
    }

    // Adds the LF bytes among the terminators before number `upto` to line_feeds_, as far as
    // this block lists them.
    void count_line_feeds_to(std::uint64_t upto) noexcept {
        const std::uint64_t listed = first_terminator_ + terminators_.size();
        if (upto > listed) upto = listed;
        for (; line_feeds_counted_ < upto; ++line_feeds_counted_)
            line_feeds_ +=
                block_bytes_[terminators_[line_feeds_counted_ - first_terminator_]] == 0x0A;
    }

    static void on_field(void *bytes, std::size_t length, void *data) noexcept {
        reader &r = *static_cast<reader *>(data);
        unsigned char *to = r.at_.bytes;
        r.at_.bytes = to + length;
        *r.at_.ends++ = static_cast<std::size_t>(to + length - r.arena_.data());
        // Last, so that a long field's memcpy is a tail call and the short ones need no frame.
        detail::copy_bytes(to, static_cast<const unsigned char *>(bytes), length);
    }

    static void on_record(int terminator, void *data) noexcept {
        static_cast<reader *>(data)->end_record(terminator);
    }

    void end_record(int terminator) noexcept {
        const std::size_t fields = static_cast<std::size_t>(at_.ends - ends_.data());
        const std::size_t bytes = static_cast<std::size_t>(at_.bytes - arena_.data());
        const std::size_t count = fields - open_first_;
        if (count || keep_empty_lines_)
            *at_.queue++ =
                queued{open_first_, count, open_start_, terminator, next_offset_, next_line_};
        if (terminator >= 0) {
            std::uint64_t end;
            if (plain_) {
                end = base_ + piece_end_ - 1;
            } else {
                // The terminators before this one: those in the record's fields, and the
                // delimiters between its fields where the delimiter is one.
                std::uint64_t inside = detail::count_terminators(arena_.data(), open_start_, bytes);
                if (delim_ends_fields_ && count) inside += count - 1;
                const std::uint64_t number = terminators_accounted_ + inside;
                terminators_accounted_ = number + 1;
                // It is one of this block's by the count; the test only keeps a broken count
                // from reading outside the list.
                const std::uint64_t in_block = number - first_terminator_;
                end = base_ + (in_block < terminators_.size() ? terminators_[in_block] : 0);
                count_line_feeds_to(number + 1);
            }
            next_offset_ = end + 1;
            next_line_ = line_feeds_ + 1;
        }
        open_first_ = fields;
        open_start_ = bytes;
    }

    csv_parser parser_;
    source kind_;
    std::FILE *stream_ = nullptr;
    int fd_ = -1;
    std::string_view memory_;
    std::size_t memory_at_ = 0;
    std::size_t block_size_ = 64 * 1024;
    unsigned char *block_ = nullptr;       // what was read from a stream or descriptor
    const unsigned char *block_bytes_ = nullptr;  // the block being parsed
    bool plain_ = false;
    bool started_ = false;  // a block has been asked for
    bool keep_empty_lines_ = false;
    bool delim_ends_fields_ = false;
    bool done_ = false;

    std::uint64_t base_ = 0;  // offset of the block being parsed
    // Terminator bytes: their offsets in this block, the number of the first of them in the
    // input, how many the blocks before held, how many lie before the next record's terminator
    // (the block path), and how many have had their LF bytes counted.
    detail::pod_buffer<std::uint32_t> terminators_;
    std::uint64_t first_terminator_ = 0, terminators_seen_ = 0, terminators_accounted_ = 0,
                  line_feeds_counted_ = 0;
    std::uint64_t line_feeds_ = 0;  // LF bytes counted so far
    std::size_t piece_end_ = 0;     // the plain path: the end of the piece being parsed
    std::uint64_t next_offset_ = 0, next_line_ = 1;  // where the next record starts

    detail::pod_buffer<unsigned char> arena_;
    detail::pod_buffer<std::size_t> ends_;
    detail::pod_buffer<queued> queue_;
    // Where the callbacks put what they are given during one call of the parser: the ends of
    // the three buffers, which make_room grew beforehand.
    struct cursors {
        unsigned char *bytes;
        std::size_t *ends;
        queued *queue;
    } at_{nullptr, nullptr, nullptr};
    std::size_t head_ = 0;  // the next queued record to read
    std::size_t open_first_ = 0, open_start_ = 0;  // the open record's first field and byte
    std::uint64_t records_read_ = 0;

    detail::pod_buffer<unsigned char> header_bytes_;
    detail::pod_buffer<std::size_t> header_ends_;
    record header_;

    int status_ = CSV_STATUS_OK;
    int read_errno_ = 0;
    std::uint64_t error_offset_ = 0;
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
