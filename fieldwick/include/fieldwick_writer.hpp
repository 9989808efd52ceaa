// fieldwick::writer: records onto a stream, a file descriptor, a std::string or a std::ostream,
// each field quoted always or only where needed. Header-only C++17 over the C writers of
// fieldwick.h; include it through fieldwick.hpp or on its own.
//
//     fieldwick::writer out(stdout, fieldwick::quote_style::as_needed, ';');
//     out.record({"name", "note"});
//     out.record({"Ann", "says \"hi\"; leaves"});   // Ann;"says ""hi""; leaves"
//     out.row("Bo", 42, 0.5);                       // Bo;42;0.5
//     if (out.flush() != 0) std::fprintf(stderr, "%s\n", out.error().message());
//
// Design note:
// 1. What needs quotes is decided by csv_write_needed's rule alone (the reader's default rules:
//    the delimiter, the quote byte, CR or LF, a space or tab at either end); the writer adds
//    only what a single field cannot know: a record of one empty field is written "", since an
//    empty line would be skipped by the reader.
// 2. Every setup the writer takes reads back through fieldwick::reader as the same fields (with
//    the default options, with CSV_OPT_* bits 0, and strictly too). A setup that would not (see supports()) writes nothing and
//    every call returns EOF.
// 3. Bytes are collected in the writer's own buffer and handed to the target when it is full, at
//    flush() and when the writer goes away: one call per buffer, not per field. A field larger
//    than the buffer goes to a stream directly, after what is held, and to the other targets in
//    its quoted form made whole first.
// 4. A failed hand-over is kept, with its reason in error(): that call and every later one
//    return EOF.
// 6. row() formats numbers with std::to_chars: the shortest form that reads back as the same
//    value, no locale.
// 5. A field that fits the buffer in its longest form is written straight into it: one shorter
//    than 16 bytes with none of the bytes the rule looks at (the delimiter, the quote byte, CR,
//    LF, space, tab) needs no quotes under any reading of it and is copied inline; every other
//    goes to csv_write_needed. The inline test only ever answers "as it is", so it cannot change
//    what is written; nor does it read outside the field: a short field is taken in two loads
//    that may overlap.
#ifndef FIELDWICK_WRITER_HPP
#define FIELDWICK_WRITER_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_writer.hpp needs C++17 or later (for example -std=c++17)"
#else  // the whole header, so that the #error is the only message

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "fieldwick.h"
#include "fieldwick_classify.hpp"
#include "fieldwick_error.hpp"
#include "fieldwick_record.hpp"

namespace fieldwick {

enum class quote_style {
    always,  // every field quoted, as csv_fwrite2 writes it
    as_needed,  // quoted only where the reader needs it, as csv_fwrite_needed writes it
};

class writer {
public:
    // terminator: "\n" or "\r\n". The stream is neither flushed at the end nor closed.
    explicit writer(std::FILE *stream, quote_style style = quote_style::as_needed,
                    unsigned char delim = ',', unsigned char quote = '"',
                    std::string_view terminator = "\n") noexcept
        : writer(target::stream, style, delim, quote, terminator) {
        stream_ = stream;
        if (!stream) broken(error_kind::write_failed, EBADF);
    }
    // A descriptor that is neither closed nor synced.
    explicit writer(int fd, quote_style style = quote_style::as_needed, unsigned char delim = ',',
                    unsigned char quote = '"', std::string_view terminator = "\n") noexcept
        : writer(target::descriptor, style, delim, quote, terminator) {
        fd_ = fd;
        if (fd < 0) broken(error_kind::write_failed, EBADF);
    }
    // Appends to out; what is held reaches it at flush() and when the writer goes away.
    explicit writer(std::string &out, quote_style style = quote_style::as_needed,
                    unsigned char delim = ',', unsigned char quote = '"',
                    std::string_view terminator = "\n") noexcept
        : writer(target::string, style, delim, quote, terminator) {
        string_ = &out;
    }
    explicit writer(std::ostream &out, quote_style style = quote_style::as_needed,
                    unsigned char delim = ',', unsigned char quote = '"',
                    std::string_view terminator = "\n") noexcept
        : writer(target::ostream, style, delim, quote, terminator) {
        ostream_ = &out;
    }
    // Hands what is held to the target (a failure then goes unreported: call flush() first to
    // learn of it).
    ~writer() {
        hand_over();
        std::free(buffer_);
    }
    writer(const writer &) = delete;
    writer &operator=(const writer &) = delete;

    // Whether records written with these bytes read back as the same fields: the delimiter is
    // not CR or LF; the quote byte is not the delimiter, a space, a tab, CR or LF (a field could
    // not open with it); the terminator is "\n" or "\r\n". A space or tab may be the delimiter.
    static bool supports(unsigned char delim, unsigned char quote,
                         std::string_view terminator = "\n") noexcept {
        auto line_end = [](unsigned char c) { return c == 0x0D || c == 0x0A; };
        return !line_end(delim) && !line_end(quote) && quote != delim && quote != 0x20 &&
               quote != 0x09 && (terminator == "\n" || terminator == "\r\n");
    }
    // False for a null stream or negative descriptor, a setup that supports() refuses, a buffer
    // that could not be had (64 KiB from malloc) and after a failed write: then every call
    // returns EOF, and error() says why.
    bool usable() const noexcept { return usable_; }
    // Why the writer is not usable: write_failed with the system's errno, no_memory, bad_setup;
    // kind none while it is.
    const fieldwick::error &error() const noexcept { return error_; }

    // The next field of the record, with the delimiter before it unless it is the first.
    // 0, or EOF when a write failed.
    int field(std::string_view bytes) noexcept {
        const std::size_t n = bytes.size();
        // Worked on as locals: a store through the byte pointer could be a store to any
        // member, so a member would be read again after every byte.
        std::size_t at = held_;
        if (n < 16) {
            if (at + 17 <= direct_room_) {
                unsigned char *const buffer = buffer_;
                if (fields_) buffer[at++] = delim_;
                if (copy_if_plain(buffer + at,
                                  reinterpret_cast<const unsigned char *>(bytes.data()), n)) {
                    ++fields_;
                    last_empty_ = n == 0;
                    held_ = at + n;
                    return 0;
                }
            }
        } else if (n < kBufferSize / 2 && at + 2 * n + 3 <= direct_room_) {
            unsigned char *const buffer = buffer_;
            if (fields_) buffer[at++] = delim_;
            ++fields_;
            last_empty_ = false;
            held_ = at + csv_write_needed(buffer + at, 2 * n + 2, bytes.data(), n, delim_, quote_);
            return 0;
        }
        return put_field(bytes);
    }

    // Ends the record with the terminator. A record of one empty field gets it quoted first, so
    // that it reads back as that field; a record of no fields is an empty line, which reads back
    // as a record of no fields under CSV_OPT_ALL_NEWLINES and is skipped without it.
    // 0, or EOF when a write failed.
    int end_record() noexcept {
        if (!usable_) return EOF;
        const bool lone_empty = fields_ == 1 && last_empty_ && style_ == quote_style::as_needed;
        fields_ = 0;
        if (kBufferSize - held_ < 4 && hand_over() == EOF) return EOF;
        std::size_t at = held_;
        if (lone_empty) {
            buffer_[at++] = quote_;
            buffer_[at++] = quote_;
        }
        if (crlf_) buffer_[at++] = '\r';
        buffer_[at++] = '\n';
        held_ = at;
        return 0;
    }

    // A whole record: every element of fields (anything a std::string_view can be made from:
    // std::string, const char *, the fields of a fieldwick::record), then the terminator.
    template <class Range>
    int record(const Range &fields) noexcept {
        for (const auto &f : fields)
            if (field(std::string_view(f)) == EOF) return EOF;
        return end_record();
    }
    int record(std::initializer_list<std::string_view> fields) noexcept {
        return record<std::initializer_list<std::string_view>>(fields);
    }

    // A whole record of values: text (anything a std::string_view can be made from) as it is,
    // numbers (the integer types but bool and the character types, float, double) as
    // std::to_chars writes them. 0, or EOF when a write failed.
    template <class... Values>
    int row(const Values &...values) noexcept {
        bool ok = true;
        ((ok = ok && put_value(values) == 0), ...);
        return ok ? end_record() : EOF;
    }

    // Hands what is held to the target and flushes a stream: 0, or EOF when either failed.
    int flush() noexcept {
        if (hand_over() == EOF) return EOF;
        if (kind_ == target::stream && std::fflush(stream_) == EOF)
            return broken(error_kind::write_failed, errno);
        if (kind_ == target::ostream) {
            errno = 0;
            const int failed = guarded([&] { return !ostream_->flush(); });
            if (failed) return broken(error_kind::write_failed, errno);
        }
        return 0;
    }

private:
    enum class target { stream, descriptor, string, ostream };

    writer(target kind, quote_style style, unsigned char delim, unsigned char quote,
           std::string_view terminator) noexcept
        : kind_(kind),
          style_(style),
          delim_(delim),
          quote_(quote),
          crlf_(terminator.size() == 2),
          looked_at_(delim, quote, 0x0D, 0x0A, 0x20, 0x09),
          buffer_(static_cast<unsigned char *>(std::malloc(kBufferSize))) {
        if (!supports(delim, quote, terminator))
            broken(error_kind::bad_setup, 0);
        else if (!buffer_)
            broken(error_kind::no_memory, 0);
        else
            direct_room_ = style == quote_style::as_needed ? kBufferSize : 0;
    }

    template <class T>
    int put_value(const T &value) noexcept {
        if constexpr (detail::is_number<T>) {
            char text[64];  // more than the longest double to_chars writes
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
            return field(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
        } else {
            static_assert(std::is_convertible<const T &, std::string_view>::value,
                          "row() writes text and numbers (not bool or a character)");
            return field(std::string_view(value));
        }
    }

    // Runs f, which may throw (a std::string growing, an ostream with exceptions on), as a
    // failure: 1.
    template <class F>
    static int guarded(F f) noexcept {
        try {
            return f() ? 1 : 0;
        } catch (...) {
            return 1;
        }
    }
    // Copies a field of n < 16 bytes to `to` and tells whether it holds none of the bytes the
    // rule looks at; if not, what was copied means nothing. The field is copied in two loads
    // that may overlap, and the same loads, repeated to fill 16 bytes, are what is classed.
    bool copy_if_plain(unsigned char *to, const unsigned char *from, std::size_t n) const noexcept {
        if (n == 0) return true;
        unsigned char classed[16];
        if (n >= 8) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + n - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + n - 8, &tail, 8);
            std::memcpy(classed, &head, 8);
            std::memcpy(classed + 8, &tail, 8);
        } else if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + n - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + n - 4, &tail, 4);
            const std::uint64_t both = head | static_cast<std::uint64_t>(tail) << 32;
            std::memcpy(classed, &both, 8);
            std::memcpy(classed + 8, &both, 8);
        } else {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
            const std::uint32_t bytes = from[0] | static_cast<std::uint32_t>(from[n / 2]) << 8 |
                                        static_cast<std::uint32_t>(from[n - 1]) << 16 |
                                        static_cast<std::uint32_t>(from[0]) << 24;
            for (int k = 0; k < 4; ++k) std::memcpy(classed + 4 * k, &bytes, 4);
        }
        return !looked_at_.any_in(classed);
    }

    // Every field that field() does not write straight into the buffer.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    int
    put_field(std::string_view bytes) noexcept {
        if (!usable_) return EOF;
        // The library takes a null source as no field; a view without storage is still a field.
        const char *src = bytes.data() ? bytes.data() : "";
        const std::size_t n = bytes.size();
        const bool delimited = fields_ != 0;
        ++fields_;
        last_empty_ = n == 0;
        // Room for the delimiter and the longest form: every byte a doubled quote, two quotes.
        if (n > (kBufferSize - 3) / 2) return put_large(src, n, delimited);
        if (kBufferSize - held_ < 2 * n + 3 && hand_over() == EOF) return EOF;
        std::size_t at = held_;
        unsigned char *const buffer = buffer_;
        if (delimited) buffer[at++] = delim_;
        const std::size_t room = kBufferSize - at;
        held_ = at + (style_ == quote_style::always
                          ? csv_write2(buffer + at, room, src, n, quote_)
                          : csv_write_needed(buffer + at, room, src, n, delim_, quote_));
        return 0;
    }

    // A field too large for the buffer goes to a stream by the C writers, after what is held;
    // to another target as one piece, quoted in a block of its own.
    int put_large(const char *src, std::size_t n, bool delimited) noexcept {
        if (hand_over() == EOF) return EOF;
        if (kind_ == target::stream) {
            if (delimited && std::fputc(delim_, stream_) == EOF)
                return broken(error_kind::write_failed, errno);
            const int result = style_ == quote_style::always
                                   ? csv_fwrite2(stream_, src, n, quote_)
                                   : csv_fwrite_needed(stream_, src, n, delim_, quote_);
            return result == EOF ? broken(error_kind::write_failed, errno) : 0;
        }
        if (delimited && !write_out(&delim_, 1)) return EOF;
        const std::size_t size = quoted(nullptr, 0, src, n);
        unsigned char *const whole = static_cast<unsigned char *>(std::malloc(size));
        if (!whole) return broken(error_kind::no_memory, 0);
        quoted(whole, size, src, n);
        const bool ok = write_out(whole, size);
        std::free(whole);
        return ok ? 0 : EOF;
    }
    std::size_t quoted(unsigned char *to, std::size_t room, const char *src,
                       std::size_t n) const noexcept {
        return style_ == quote_style::always ? csv_write2(to, room, src, n, quote_)
                                             : csv_write_needed(to, room, src, n, delim_, quote_);
    }

    int hand_over() noexcept {
        if (!usable_) return EOF;
        const std::size_t n = held_;
        held_ = 0;
        return n == 0 || write_out(buffer_, n) ? 0 : EOF;
    }

    // Hands n bytes to the target; false, with the writer broken, when it refused them.
    bool write_out(const unsigned char *bytes, std::size_t n) noexcept {
        switch (kind_) {
            case target::stream: {
                // A stream without a buffer may tell a failed write only by its error indicator.
                const bool had_error = std::ferror(stream_) != 0;
                if (std::fwrite(bytes, 1, n, stream_) != n || (!had_error && std::ferror(stream_)))
                    return broken(error_kind::write_failed, errno), false;
                return true;
            }
            case target::descriptor:
#if defined(__unix__) || defined(__APPLE__)
                while (n) {
                    const ssize_t wrote = ::write(fd_, bytes, n);
                    if (wrote < 0 && errno == EINTR) continue;
                    if (wrote <= 0) return broken(error_kind::write_failed, errno), false;
                    bytes += wrote;
                    n -= static_cast<std::size_t>(wrote);
                }
                return true;
#else
                return broken(error_kind::write_failed, ENOSYS), false;
#endif
            case target::string:
                if (guarded([&] {
                        string_->append(reinterpret_cast<const char *>(bytes), n);
                        return false;
                    }))
                    return broken(error_kind::no_memory, 0), false;
                return true;
            case target::ostream:
                errno = 0;
                if (guarded([&] {
                        return !ostream_->write(reinterpret_cast<const char *>(bytes),
                                                static_cast<std::streamsize>(n));
                    }))
                    return broken(error_kind::write_failed, errno), false;
                return true;
        }
        return false;
    }

    int broken(error_kind kind, int system_errno) noexcept {
        if (usable_) {
            error_.kind = kind;
            error_.system_errno = system_errno;
        }
        usable_ = false;
        direct_room_ = 0;
        return EOF;
    }

    static constexpr std::size_t kBufferSize = 64 * 1024;

    target kind_;
    std::FILE *stream_ = nullptr;
    int fd_ = -1;
    std::string *string_ = nullptr;
    std::ostream *ostream_ = nullptr;
    bool usable_ = true;
    fieldwick::error error_;
    quote_style style_;
    unsigned char delim_, quote_;
    bool crlf_;
    // The bytes field() may fill straight: the buffer's size, or 0 where every field goes
    // through put_field (quoting always, or unusable).
    std::size_t direct_room_ = 0;
    bool last_empty_ = false;  // the last field written was empty
    std::size_t fields_ = 0;  // fields written of the record
    std::size_t held_ = 0;  // bytes in buffer_
    detail::six_bytes looked_at_;  // the bytes the quoting rule looks at
    unsigned char *buffer_;  // kBufferSize bytes, from malloc
};

}  // namespace fieldwick

#endif  // C++17
#endif
