// fieldwick for C++17: reading one file on every core, with the answers of one pass. A thin
// layer over the C operations of fieldwick.h (csv_count_path, csv_split_points): where the C
// layer reports a failure through errno, this one throws std::system_error.
//
//     auto c = fieldwick::count("big.csv");                 // records, fields, status
//     for (auto r : fieldwick::split_points("big.csv", 8))  // give each range to a reader
//         ...fieldwick::reader::open("big.csv", {}, r)...
#ifndef FIELDWICK_PARALLEL_HPP
#define FIELDWICK_PARALLEL_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "fieldwick_parallel.hpp needs C++17 or later (for example -std=c++17)"
#else

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fieldwick.h"
#include "fieldwick_options.hpp"
#include "fieldwick_range.hpp"

namespace fieldwick {

struct counts {
    std::uint64_t records;
    std::uint64_t fields;
    int status;  // CSV_STATUS_*, 0 when the parse succeeded
    std::uint64_t error_offset;  // the 0-based offset of the failing byte
};

namespace detail {

// The reader's rules for the same options, so that a count or a range agrees with what a reader
// reads. Fields are not read here, so same_width changes nothing.
inline csv_settings settings_of(const options &o) noexcept {
    unsigned char bits = o.strict ? CSV_OPT_STRICT | CSV_OPT_STRICT_END : 0;
    if (!o.trim) bits |= CSV_OPT_KEEP_SPACES;
    return csv_settings{bits, o.delimiter, o.quote};
}

// The bytes of a UTF-8 byte-order mark at the start of fd (0 or 3), which a reader skips unless
// keep_bom is set; fd's offset is left at 0.
inline std::size_t leading_mark(int fd) noexcept {
    unsigned char head[3];
    ssize_t got = pread(fd, head, 3, 0);
    return got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
}

[[noreturn]] inline void throw_errno(const std::string &path) {
    throw std::system_error(errno, std::generic_category(), path);
}

}  // namespace detail

// The records and fields of the file, as one pass counts them, on `threads` threads (0: all
// CPUs). Throws std::system_error when the file cannot be opened or read.
namespace detail {

// The format the first bytes of a regular file tell, read in place.
inline int format_at_start(int fd) noexcept {
    unsigned char head[CSV_SNIFF_BYTES];
    ssize_t got = pread(fd, head, sizeof head, 0);
    return got > 0 ? csv_sniff_format(head, static_cast<std::size_t>(got)) : CSV_FORMAT_PLAIN;
}

// A compressed file's decoded bytes as a csv_stream, less a byte-order mark at their start.
struct decoded_stream {
    csv_decoder *decoder;
    bool drop_mark;
    std::size_t dropped = 0;

    static long read(void *ctx, void *buf, std::size_t n) {
        decoded_stream *d = static_cast<decoded_stream *>(ctx);
        if (!d->drop_mark) return csv_decoder_read(d->decoder, buf, n);
        d->drop_mark = false;
        unsigned char head[3];
        std::size_t got = 0;
        while (got < 3) {
            long k = csv_decoder_read(d->decoder, head + got, 3 - got);
            if (k < 0) return -1;
            if (k == 0) break;
            got += static_cast<std::size_t>(k);
        }
        const bool mark = got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF;
        if (mark) {
            d->dropped = 3;
            return csv_decoder_read(d->decoder, buf, n);
        }
        std::size_t kept = got < n ? got : n;
        std::memcpy(buf, head, kept);
        // n is at least 3 for every read the engine makes; a smaller one would lose bytes.
        return static_cast<long>(kept);
    }
};

// Counts the decoded bytes of a compressed file on every core.
inline counts count_decoded(int fd, const std::string &path, const csv_settings &s,
                            const options &o, unsigned threads) {
    csv_decoder *decoder = csv_decoder_open(fd, threads);
    if (decoder == nullptr) throw_errno(path);
    decoded_stream in{decoder, !o.keep_bom};
    csv_stream stream{&in, decoded_stream::read};
    csv_plan plan{};
    plan.threads = threads;
    csv_file_counts c;
    const int failed = csv_count_stream(&stream, &s, &plan, &c, nullptr) != 0;
    const int saved = errno;
    const int why = csv_decoder_error(decoder);
    csv_decoder_close(decoder);
    ::close(fd);
    if (failed && why != CSV_DECODE_OK && why != CSV_DECODE_SYSTEM)
        throw std::system_error(EIO, std::generic_category(),
                                path + ": " + csv_decode_strerror(why));
    if (failed) {
        errno = saved;
        throw_errno(path);
    }
    return counts{c.records, c.fields, c.status, c.error_offset + (c.status != 0 ? in.dropped : 0)};
}

}  // namespace detail

// A byte-order mark at the start is not data unless keep_bom is set; offsets still count it. A
// compressed file (gzip, zstd, xz, bzip2, told by its first bytes) is counted decoded, with
// offsets in the decoded bytes; a corrupt or truncated one throws std::system_error (EIO) whose
// text says what is wrong.
inline counts count(const std::string &path, const options &o = {}, unsigned threads = 0) {
    const csv_settings s = detail::settings_of(o);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) detail::throw_errno(path);
    if (detail::format_at_start(fd) != CSV_FORMAT_PLAIN)
        return detail::count_decoded(fd, path, s, o, threads);
    const std::size_t mark = o.keep_bom ? 0 : detail::leading_mark(fd);
    csv_plan plan{};
    plan.threads = threads;
    csv_file_counts c;
    const int failed =
        ::lseek(fd, static_cast<off_t>(mark), SEEK_SET) < 0 || csv_count_fd(fd, &s, &plan, &c) != 0;
    const int saved = errno;
    ::close(fd);
    if (failed) {
        errno = saved;
        detail::throw_errno(path);
    }
    return counts{c.records, c.fields, c.status, c.error_offset + (c.status != 0 ? mark : 0)};
}

// Up to n contiguous ranges from 0 to the file's size, each beginning at a record boundary as
// one pass sees it. Throws std::system_error when the file cannot be opened or read, and
// std::invalid_argument for a compressed file, whose bytes are no ranges of the records.
inline std::vector<byte_range> split_points(const std::string &path, std::size_t n,
                                            const options &o = {}) {
    const csv_settings s = detail::settings_of(o);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) detail::throw_errno(path);
    const int format = detail::format_at_start(fd);
    ::close(fd);
    if (format != CSV_FORMAT_PLAIN)
        throw std::invalid_argument(path + ": a byte range cannot be read from a compressed file");
    std::vector<csv_byte_range> got(n);
    std::size_t found = csv_split_points(path.c_str(), n, &s, got.data());
    if (found == static_cast<std::size_t>(-1)) detail::throw_errno(path);
    std::vector<byte_range> out;
    out.reserve(found);
    for (std::size_t i = 0; i < found; i++) out.push_back(byte_range{got[i].begin, got[i].end});
    return out;
}

}  // namespace fieldwick

#endif  // C++17
#endif
