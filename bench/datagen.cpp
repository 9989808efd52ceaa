// Benchmark input generator: CSV of a chosen shape and size, the same bytes for the same
// arguments on every machine (fixed seeds, own PRNG, no locale).
//
//   datagen SHAPE SIZE [--values N] [--seed S] [--no-header]
//   datagen --repeat FILE SIZE [--tsv]
//
// SIZE is a byte count with an optional K, M or G suffix (powers of 1024). Output goes to
// standard output and stops at the first record boundary at or past SIZE, so it can be piped
// into a program for inputs larger than the disk. The first column of every generated shape is
// a key with N distinct values (k0 .. k{N-1}, default 50), for splitting by value.
//
// --repeat copies FILE's first line once as the header and then its other lines over and over;
// --tsv reads FILE as tab-separated with '#' comment lines and writes it as CSV, quoting a field
// that holds a comma or a quote.
//
// Build: c++ -O2 -std=c++17 -o datagen datagen.cpp

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast, and defined here so the bytes never depend on a library's engine.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
};

const char *const kWords[] = {
    "the",     "of",      "and",    "river",  "station", "north",   "market", "green",
    "open",    "quarter", "value",  "report", "stone",   "harbour", "delta",  "line",
    "seven",   "budget",  "winter", "signal", "copper",  "field",   "meadow", "tower",
    "a",       "is",      "to",     "in",     "plain",   "record",  "orange", "bridge",
    "silver",  "east",    "west",   "south",  "forest",  "lantern", "engine", "window",
    "morning", "evening", "paper",  "glass",  "cotton",  "railway", "summer", "garden",
};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

class Out {
public:
    explicit Out(uint64_t limit) : limit_(limit) { buf_.reserve(kFlush + 65536); }
    std::string &buf() { return buf_; }
    // Called after each record: flushes a full buffer, tells whether SIZE has been reached.
    bool record_done() {
        if (buf_.size() >= kFlush) flush();
        return written_ + buf_.size() >= limit_;
    }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) {
            // A closed pipe ends the run quietly: the reader has what it wanted.
            if (errno == EPIPE) std::exit(0);
            std::perror("datagen: write");
            std::exit(1);
        }
        written_ += buf_.size();
        buf_.clear();
    }

private:
    static constexpr size_t kFlush = 1 << 20;
    std::string buf_;
    uint64_t written_ = 0;
    uint64_t limit_;
};

void put_uint(std::string &b, uint64_t v) {
    char tmp[24];
    char *end = tmp + sizeof tmp;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    b.append(p, static_cast<size_t>(end - p));
}

// Words separated by spaces, about LEN bytes; with COMMAS one separator in 8 is ", ".
void put_text(std::string &b, Rng &r, size_t len, bool commas) {
    size_t start = b.size();
    while (b.size() - start < len) {
        if (b.size() != start) b += (commas && r.below(8) == 0) ? ", " : " ";
        b += kWords[r.below(kWordCount)];
    }
}

void put_key(std::string &b, Rng &r, uint32_t values) {
    b += 'k';
    put_uint(b, r.below(values));
}

struct Shape {
    const char *name;
    const char *header;
    void (*record)(std::string &, Rng &, uint32_t values);
};

// Quoted fields, commas inside quotes, doubled quotes, a line break inside quotes in 1 record
// in 40, the key quoted now and then.
void mixed_body(std::string &b, Rng &r, uint32_t values) {
    bool quote_key = r.below(4) == 0;
    if (quote_key) b += '"';
    put_key(b, r, values);
    if (quote_key) b += '"';
    b += ',';
    put_uint(b, r.next() % 1000000000);
    b += ",\"";
    put_text(b, r, 8 + r.below(40), true);
    b += "\",\"said \"\"";
    b += kWords[r.below(kWordCount)];
    b += "\"\" twice\",";
    b += kWords[r.below(kWordCount)];
    b += ',';
    put_uint(b, r.below(100000));
    b += '.';
    put_uint(b, r.below(100));
    b += ",\"";
    put_text(b, r, 4 + r.below(20), false);
    if (r.below(40) == 0) {
        b += '\n';
        put_text(b, r, 4 + r.below(20), false);
    }
    b += '"';
}
void mixed(std::string &b, Rng &r, uint32_t values) {
    mixed_body(b, r, values);
    b += '\n';
}
void mixed_crlf(std::string &b, Rng &r, uint32_t values) {
    mixed_body(b, r, values);
    b += "\r\n";
}

void numeric(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    for (int i = 0; i < 7; ++i) {
        b += ',';
        put_uint(b, r.below(i < 4 ? 1000 : 100000));
    }
    b += '\n';
}

void wide(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    for (int i = 0; i < 2; ++i) {
        b += ",\"";
        put_text(b, r, 500 + r.below(1500), true);
        b += '"';
    }
    b += '\n';
}

void tiny(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    for (int i = 0; i < 19; ++i) {
        b += ',';
        for (uint32_t n = r.below(3); n > 0; --n) b += static_cast<char>('a' + r.below(26));
    }
    b += '\n';
}

// Unquoted text with spaces: runs of plain bytes broken only by the space.
void prose(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    for (int i = 0; i < 4; ++i) {
        b += ',';
        put_text(b, r, 10 + r.below(60), false);
    }
    b += '\n';
}

// Most fields empty, the rest short.
void sparse(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    for (int i = 0; i < 15; ++i) {
        b += ',';
        if (r.below(4) == 0) b += kWords[r.below(kWordCount)];
    }
    b += '\n';
}

// Two line feeds in three inside quotes: a quoted field of three lines in every record.
void quoted_lines(std::string &b, Rng &r, uint32_t values) {
    put_key(b, r, values);
    b += ",\"";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) b += '\n';
        put_text(b, r, 6 + r.below(30), true);
    }
    b += "\",";
    put_uint(b, r.below(100000));
    b += '\n';
}

// Short quoted fields holding delimiters and single spaces, each field quoted.
void quoted_short(std::string &b, Rng &r, uint32_t values) {
    b += '"';
    put_key(b, r, values);
    b += '"';
    for (int i = 0; i < 9; ++i) {
        b += ",\"";
        b += kWords[r.below(kWordCount)];
        switch (r.below(4)) {
            case 0:
                b += ' ';
                b += kWords[r.below(kWordCount)];
                break;
            case 1:
                b += ", ";
                b += kWords[r.below(kWordCount)];
                break;
            case 2:
                b += ',';
                put_uint(b, r.below(100));
                break;
            default: break;
        }
        b += '"';
    }
    b += '\n';
}

// A timetable: quoted trip and stop ids, quoted times, and empty quoted fields.
void put_time(std::string &b, uint32_t minutes) {
    const uint32_t h = minutes / 60 % 24, m = minutes % 60;
    b += static_cast<char>('0' + h / 10);
    b += static_cast<char>('0' + h % 10);
    b += ':';
    b += static_cast<char>('0' + m / 10);
    b += static_cast<char>('0' + m % 10);
    b += ":00";
}
void timetable(std::string &b, Rng &r, uint32_t values) {
    b += '"';
    put_key(b, r, values);
    b += "\",\"T";
    put_uint(b, r.below(100000));
    b += "\",\"";
    const uint32_t at = r.below(24 * 60);
    put_time(b, at);
    b += "\",\"";
    put_time(b, at + r.below(3));
    b += "\",\"S";
    put_uint(b, r.below(9000));
    b += "\",\"";
    put_uint(b, r.below(60));
    b += "\",\"";
    if (r.below(8) == 0) b += kWords[r.below(kWordCount)];
    b += "\",\"";
    put_uint(b, r.below(2));
    b += "\",\"\"\n";
}

const Shape kShapes[] = {
    {"mixed", "key,id,text,said,word,amount,note", mixed},
    {"mixed-crlf", "key,id,text,said,word,amount,note", mixed_crlf},
    {"numeric", "key,a,b,c,d,e,f,g", numeric},
    {"wide", "key,body,summary", wide},
    {"tiny", "key,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,c17,c18,c19", tiny},
    {"prose", "key,title,place,remark,detail", prose},
    {"sparse", "key,f1,f2,f3,f4,f5,f6,f7,f8,f9,f10,f11,f12,f13,f14,f15", sparse},
    {"quoted-lines", "key,lines,n", quoted_lines},
    {"quoted-short", "key,q1,q2,q3,q4,q5,q6,q7,q8,q9", quoted_short},
    {"timetable", "key,trip,arrival,departure,stop,sequence,headsign,pickup,distance", timetable},
};

[[noreturn]] void usage() {
    std::fputs(
        "usage: datagen SHAPE SIZE [--values N] [--seed S] [--no-header]\n"
        "       datagen --repeat FILE SIZE [--tsv]\n"
        "SIZE: bytes, or with a K, M or G suffix; shapes:",
        stderr);
    for (const Shape &s : kShapes) std::fprintf(stderr, " %s", s.name);
    std::fputc('\n', stderr);
    std::exit(2);
}

uint64_t parse_size(const char *s) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || end == s) usage();
    uint64_t mult = 1;
    if (*end == 'K' || *end == 'k')
        mult = 1ULL << 10;
    else if (*end == 'M' || *end == 'm')
        mult = 1ULL << 20;
    else if (*end == 'G' || *end == 'g')
        mult = 1ULL << 30;
    else if (*end != '\0')
        usage();
    if (*end != '\0' && end[1] != '\0') usage();
    return v * mult;
}

std::string read_file(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    std::string s;
    char tmp[65536];
    size_t n;
    while ((n = std::fread(tmp, 1, sizeof tmp, f)) > 0) s.append(tmp, n);
    std::fclose(f);
    return s;
}

// Tab-separated lines (no quoting in the source) to CSV lines; '#' lines dropped.
std::string tsv_to_csv(const std::string &in) {
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t eol = in.find('\n', pos);
        if (eol == std::string::npos) eol = in.size();
        std::string line = in.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t f = 0;
        for (;;) {
            size_t tab = line.find('\t', f);
            std::string field =
                line.substr(f, tab == std::string::npos ? std::string::npos : tab - f);
            if (field.find_first_of(",\"") != std::string::npos) {
                out += '"';
                for (char c : field) {
                    if (c == '"') out += '"';
                    out += c;
                }
                out += '"';
            } else {
                out += field;
            }
            if (tab == std::string::npos) break;
            out += ',';
            f = tab + 1;
        }
        out += '\n';
    }
    return out;
}

int repeat(const char *path, uint64_t size, bool tsv) {
    std::string text = read_file(path);
    if (tsv) text = tsv_to_csv(text);
    if (!text.empty() && text.back() != '\n') text += '\n';
    size_t first = text.find('\n');
    if (first == std::string::npos || first + 1 == text.size()) {
        std::fprintf(stderr, "datagen: %s has no lines after its first\n", path);
        return 1;
    }
    Out out(size);
    out.buf().append(text, 0, first + 1);
    const std::string body = text.substr(first + 1);
    // One copy of the body is one step: it ends on a record boundary whatever it holds.
    do out.buf() += body;
    while (!out.record_done());
    out.flush();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) usage();
    if (std::strcmp(argv[1], "--repeat") == 0) {
        if (argc < 4 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "--tsv") != 0)) usage();
        return repeat(argv[2], parse_size(argv[3]), argc == 5);
    }
    const Shape *shape = nullptr;
    for (const Shape &s : kShapes)
        if (std::strcmp(s.name, argv[1]) == 0) shape = &s;
    if (shape == nullptr) usage();
    uint64_t size = parse_size(argv[2]);
    uint64_t values = 50;
    uint64_t seed = 20240611;
    bool header = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--values") == 0 && i + 1 < argc)
            values = parse_size(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = parse_size(argv[++i]);
        else if (std::strcmp(argv[i], "--no-header") == 0)
            header = false;
        else
            usage();
    }
    if (values == 0 || values > UINT32_MAX) usage();

    // The seed also takes in the shape, so two shapes never share their random stream.
    Rng rng{seed};
    for (const char *p = shape->name; *p != '\0'; ++p)
        rng.s = rng.s * 131 + static_cast<unsigned char>(*p);

    Out out(size);
    if (header) {
        out.buf() += shape->header;
        out.buf() += (shape->record == mixed_crlf) ? "\r\n" : "\n";
    }
    do shape->record(out.buf(), rng, static_cast<uint32_t>(values));
    while (!out.record_done());
    out.flush();
    return 0;
}
