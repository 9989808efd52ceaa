// The bare structural scan: what an exact parser cannot beat on one core. It reads a file as the
// programs do (read(2) in 128 KiB blocks) and counts the records and fields outside quotes from
// masks of 64 bytes (commas, CR and LF, quote bytes; SSE2 where there is SSE2) and the quote
// parity by prefix xor, carried from block to block. Nothing is delivered, no quoting is
// checked, and a CR LF pair counts as two record ends: it is a ceiling, not a parser.
//
//   scan_limit FILE      prints "records fields"
//
// Build: c++ -O2 -std=c++17 -o scan_limit scan_limit.cpp
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Masks {
    uint64_t stops, terms, quotes;
};

Masks classify(const unsigned char *p) {
    Masks m{0, 0, 0};
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i t = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        const auto bits = [k](__m128i x) {
            return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * k);
        };
        m.terms |= bits(t);
        m.stops |= bits(_mm_or_si128(t, _mm_cmpeq_epi8(v, comma)));
        m.quotes |= bits(_mm_cmpeq_epi8(v, quote));
    }
#else
    for (unsigned k = 0; k < 64; ++k) {
        const uint64_t bit = uint64_t(1) << k;
        if (p[k] == '\r' || p[k] == '\n') m.terms |= bit;
        if (p[k] == ',' || p[k] == '\r' || p[k] == '\n') m.stops |= bit;
        if (p[k] == '"') m.quotes |= bit;
    }
#endif
    return m;
}

uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

struct Counter {
    uint64_t inside = 0;  // all ones while the last block ended inside quotes
    unsigned long long records = 0, fields = 0;
    void block(const unsigned char *p) {
        const Masks m = classify(p);
        const uint64_t in = prefix_xor(m.quotes) ^ inside;
        inside = static_cast<uint64_t>(static_cast<int64_t>(in) >> 63);
        fields += static_cast<unsigned>(__builtin_popcountll(m.stops & ~in));
        records += static_cast<unsigned>(__builtin_popcountll(m.terms & ~in));
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scan_limit FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    static unsigned char buf[(128 << 10) + 64];
    size_t held = 0;  // bytes of the last read short of a block, kept for the next
    Counter c;
    for (;;) {
        const ssize_t got = read(fd, buf + held, sizeof buf - 64 - held);
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        const size_t have = held + static_cast<size_t>(got);
        if (got == 0) {
            std::memset(buf + have, 0, 64);  // the last bytes, as a block padded with NULs
            if (have) c.block(buf);
            break;
        }
        size_t at = 0;
        for (; at + 64 <= have; at += 64) c.block(buf + at);
        held = have - at;
        std::memmove(buf, buf + at, held);
    }
    close(fd);
    std::printf("%llu %llu\n", c.records, c.fields);
    return 0;
}
