#include "block_summary.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "fieldwick.h"
#include "record_parse.h"

namespace fwpy {

namespace {

constexpr std::size_t piece_size = 1 << 20;

bool read_at(int fd, unsigned char *to, std::size_t n, std::uint64_t at, int &err) {
    while (n) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            err = got < 0 ? errno : EIO;  // shorter than it was
            return false;
        }
        to += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The offset just past the first line feed at or after nominal - 1 (note 1).
std::uint64_t block_start(int fd, std::uint64_t size, std::uint64_t nominal, int &err) {
    if (nominal == 0 || nominal >= size) return nominal < size ? nominal : size;
    unsigned char buf[64 * 1024];
    for (std::uint64_t at = nominal - 1; at < size;) {
        const std::size_t n = static_cast<std::size_t>(size - at < sizeof buf ? size - at : sizeof buf);
        if (!read_at(fd, buf, n, at, err)) return size;
        if (const void *lf = std::memchr(buf, '\n', n))
            return at + static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - buf) + 1;
        at += n;
    }
    return size;
}

// One guess's parse of a block, fed piece by piece.
struct track {
    csv_parser parser;
    csv_counts counts{0, 0};
    guess_result result;
    bool q = false, found = false, seen_quote = false;
    unsigned char quote;
    std::uint64_t lines = 0;  // Q until found: LF bytes fed

    track(const fieldwick::options &s, bool quoted)
        : q(quoted), found(!quoted), quote(s.quote) {
        prepare_parser(parser, s, false);
        if (q) csv_count(&parser, &s.quote, 1, &counts);
    }
    ~track() { csv_free(&parser); }

    void feed(const unsigned char *b, std::size_t n, std::uint64_t at) {
        if (result.failed) return;
        if (!found && !seen_quote) {
            // Up to the first quote byte a Q parse is inside its quoted field, where no record
            // can end.
            // They need not even be parsed: inside quotes they change no count and no state,
            // only the bytes held, whose length nothing here reads.
            const void *q = std::memchr(b, quote, n);
            const std::size_t k = q ? static_cast<std::size_t>(static_cast<const unsigned char *>(q) - b) : n;
            lines += count_line_feeds(b, k);
            b += k;
            n -= k;
            at += k;
            seen_quote = q != nullptr;
        }
        while (!found && n) {
            // A piece ends after each terminator byte, so that a closing is at its last byte.
            std::size_t k = 0;
            while (k < n && b[k] != '\n' && b[k] != '\r') ++k;
            if (k < n) ++k;
            if (!feed_whole(b, k, at)) return;
            lines += count_line_feeds(b, k);
            b += k;
            n -= k;
            at += k;
            if (counts.records) {
                found = true;
                result.first_start = at;
                result.lines_to_first = lines;
            }
        }
        feed_whole(b, n, at);
    }
    bool feed_whole(const unsigned char *b, std::size_t n, std::uint64_t at) {
        const std::size_t got = csv_count(&parser, b, n, &counts);
        if (got == n) return true;
        result.failed = 1;
        result.fail_at = at + got;
        return false;
    }
    // The block ends the file: what csv_fini counts; else whether it ends inside quotes.
    void end(bool at_file_end, std::uint64_t at, unsigned char probe) {
        if (!result.failed) {
            if (at_file_end) {
                if (csv_fini_count(&parser, &counts) != 0) {
                    result.failed = 1;
                    result.fail_at = at;
                }
            } else {
                // Just past a line feed the parse is at a record start or inside quotes: a
                // byte and a line feed make a record only at a record start.
                csv_counts extra{0, 0};
                const unsigned char bytes[2] = {probe, '\n'};
                csv_count(&parser, bytes, 2, &extra);
                result.ends_quoted = extra.records == 0;
            }
        }
        result.records = counts.records;
        result.fields = counts.fields;
    }
};

}  // namespace

block_summary summarize_block(int fd, std::uint64_t size, std::uint64_t nominal_begin,
                              std::uint64_t nominal_end, const fieldwick::options &s) {
    block_summary out;
    int err = 0;
    out.begin = block_start(fd, size, nominal_begin, err);
    out.end = nominal_end >= size ? size : block_start(fd, size, nominal_end, err);
    if (out.end < out.begin) out.end = out.begin;
    track r(s, false), q(s, true);
    q.result.first_start = out.end;
    std::vector<unsigned char> piece(piece_size);
    for (std::uint64_t at = out.begin; at < out.end && !err;) {
        std::size_t n = static_cast<std::size_t>(out.end - at < piece_size ? out.end - at : piece_size);
        if (!read_at(fd, piece.data(), n, at, err)) break;
        const unsigned char *b = piece.data();
        out.line_feeds += count_line_feeds(b, n);
        const std::size_t skip = at == 0 ? bom_length(s, b, n) : 0;
        r.feed(b + skip, n - skip, at + skip);
        if (out.begin != 0) q.feed(b + skip, n - skip, at + skip);  // the first block is at R
        at += n;
    }
    if (err) {
        out.read_failed = 1;
        out.read_errno = static_cast<std::uint32_t>(err);
    }
    if (!q.found) q.result.lines_to_first = out.line_feeds;
    unsigned char probe = 'x';
    while (probe == s.delimiter || probe == s.quote) ++probe;
    r.end(out.end == size, out.end, probe);
    q.end(out.end == size, out.end, probe);
    out.r = r.result;
    out.q = q.result;
    return out;
}

combined combine_summaries(const std::vector<block_summary> &blocks, std::uint64_t size) {
    combined c;
    const std::size_t n = blocks.size();
    c.bounds.resize(n);
    std::vector<char> starts(n, 0);
    bool quoted = false;
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < n && !c.failed; ++i) {
        const block_summary &b = blocks[i];
        if (b.begin == b.end) continue;  // no bytes: the state passes on
        const guess_result &t = quoted ? b.q : b.r;
        block_bounds &o = c.bounds[i];
        if (!quoted) {
            starts[i] = 1;
            o = block_bounds{b.begin, 0, c.records, lines};
        } else {
            // Without a closing, or with one at its last byte, no record starts in the block.
            starts[i] = t.first_start < b.end;
            o = block_bounds{t.first_start, 0, c.records + 1, lines + t.lines_to_first};
        }
        c.records += t.records;
        c.fields += t.fields;
        lines += b.line_feeds;
        if (t.failed || b.read_failed) {
            c.failed = true;
            c.failed_block = i;
        }
        quoted = t.ends_quoted != 0;
    }
    // Blocks where no record starts get the empty range at the next one's begin (notes 4, 5).
    block_bounds next{size, size, c.records, lines};
    for (std::size_t i = n; i-- > 0;) {
        if (!starts[i]) {
            c.bounds[i] = next;
        } else {
            c.bounds[i].end = next.begin;
            next = c.bounds[i];
            next.end = next.begin;
        }
    }
    return c;
}

std::vector<block_summary> summarize_file(int fd, std::uint64_t size, std::size_t blocks,
                                          std::size_t threads, const fieldwick::options &s) {
    if (blocks == 0) blocks = 1;
    std::vector<block_summary> out(blocks);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < blocks;)
            out[i] = summarize_block(fd, size, size / blocks * i, i + 1 == blocks ? size : size / blocks * (i + 1), s);
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads && t < blocks; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // fewer threads: the same answer
        }
    }
    work();
    for (std::thread &t : pool) t.join();
    return out;
}

}  // namespace fwpy
