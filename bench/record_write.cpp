// Writes the records of an input to /dev/null, the writing alone timed, as the Rust peer
// csvwrite does with the crate's writer:
//
//   record_write [-d DELIM] [--always | --c] FILE [PASSES]
//
// FILE is read into memory through fieldwick::reader first. Each pass then writes every record
// through fieldwick::writer quoting as needed (the default), quoting always (--always), or
// through the C calls csv_fwrite_needed and fputc (--c), to a stream with the C library's usual
// buffer, and prints the bytes written and its seconds on a line.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fieldwick.hpp"

namespace {

struct Table {
    std::string bytes;
    std::vector<std::size_t> field_ends;  // into bytes
    std::vector<std::size_t> record_ends;  // into field_ends
    std::string_view field(std::size_t i) const {
        const std::size_t from = i ? field_ends[i - 1] : 0;
        return std::string_view(bytes.data() + from, field_ends[i] - from);
    }
};

struct Counted {
    int fd;
    unsigned long long bytes;
};

ssize_t counted_write(void *cookie, const char *buf, size_t size) {
    Counted *c = static_cast<Counted *>(cookie);
    const ssize_t n = write(c->fd, buf, size);
    if (n > 0) c->bytes += static_cast<unsigned long long>(n);
    return n;
}

int write_with_writer(std::FILE *out, const Table &t, fieldwick::quote_style style,
                      unsigned char delim) {
    fieldwick::writer w(out, style, delim);
    std::size_t f = 0;
    for (std::size_t end : t.record_ends) {
        for (; f < end; ++f)
            if (w.field(t.field(f)) == EOF) return EOF;
        if (w.end_record() == EOF) return EOF;
    }
    return 0;
}

int write_with_c_calls(std::FILE *out, const Table &t, unsigned char delim) {
    std::size_t f = 0;
    for (std::size_t end : t.record_ends) {
        const std::size_t first = f;
        for (; f < end; ++f) {
            const std::string_view v = t.field(f);
            if (f > first && std::fputc(delim, out) == EOF) return EOF;
            // A record of one empty field is written quoted, or it would read as an empty line.
            const int r = end - first == 1 && v.empty()
                              ? csv_fwrite2(out, "", 0, '"')
                              : csv_fwrite_needed(out, v.data(), v.size(), delim, '"');
            if (r == EOF) return EOF;
        }
        if (std::fputc('\n', out) == EOF) return EOF;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned char delim = ',';
    enum { writer_as_needed, writer_always, c_calls } mode = writer_as_needed;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
            delim =
                std::strcmp(argv[++i], "\\t") == 0 ? '\t' : static_cast<unsigned char>(argv[i][0]);
        else if (std::strcmp(argv[i], "--always") == 0)
            mode = writer_always;
        else if (std::strcmp(argv[i], "--c") == 0)
            mode = c_calls;
        else
            break;
    }
    if (i == argc || argc - i > 2) {
        std::fprintf(stderr, "usage: record_write [-d DELIM] [--always | --c] FILE [PASSES]\n");
        return 2;
    }
    const int passes = argc - i == 2 ? std::atoi(argv[i + 1]) : 1;

    std::FILE *in = std::fopen(argv[i], "rb");
    if (!in) {
        std::perror(argv[i]);
        return 1;
    }
    Table t;
    fieldwick::reader r(in);
    r.set_delim(delim);
    fieldwick::record rec;
    while (r.read(rec)) {
        for (std::string_view f : rec) {
            t.bytes += f;
            t.field_ends.push_back(t.bytes.size());
        }
        t.record_ends.push_back(t.field_ends.size());
    }
    std::fclose(in);
    if (r.status() != CSV_STATUS_OK) {
        std::fprintf(stderr, "%s: byte %llu: %s\n", argv[i],
                     static_cast<unsigned long long>(r.error_offset()), r.message());
        return 1;
    }

    for (int pass = 0; pass < passes; ++pass) {
        Counted sink{open("/dev/null", O_WRONLY), 0};
        std::FILE *out = fopencookie(&sink, "w", {nullptr, counted_write, nullptr, nullptr});
        if (sink.fd < 0 || !out) {
            std::perror("/dev/null");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        int result = mode == c_calls ? write_with_c_calls(out, t, delim)
                                     : write_with_writer(out, t,
                                                         mode == writer_always
                                                             ? fieldwick::quote_style::always
                                                             : fieldwick::quote_style::as_needed,
                                                         delim);
        if (std::fclose(out) != 0) result = EOF;
        const std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
        close(sink.fd);
        if (result == EOF) {
            std::fprintf(stderr, "record_write: a write failed\n");
            return 1;
        }
        std::printf("%llu %.6f\n", sink.bytes, secs.count());
    }
    return 0;
}
