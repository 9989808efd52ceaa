// The C++ layer's byte classifiers, whichever form the build picked (SSE2, NEON or scalar), held
// against a byte-at-a-time statement on inputs dense with the bytes they look for, at every
// length and start around the 16- and 64-byte steps.
#include <gtest/gtest.h>

#include <vector>

#include "fieldwick_classify.hpp"
#include "fieldwick_reader.hpp"
#include "seeded.h"

namespace {

std::vector<unsigned char> dense_bytes(std::size_t n, unsigned seed) {
    static const unsigned char pick[] = {0x0D, 0x0A, 'a', ',', '"', ' ', '\t', 0x00, 0xFF, 0x8D};
    Seeded gen(seed);
    std::vector<unsigned char> out(n);
    for (unsigned char &b : out) b = pick[gen.below(sizeof pick)];
    return out;
}

TEST(Classify, TerminatorListIsEveryCrAndLf) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::vector<unsigned char> bytes = dense_bytes(300, seed);
        for (std::size_t start = 0; start < 70; ++start)
            for (std::size_t n : {0u, 1u, 15u, 63u, 64u, 65u, 127u, 128u, 200u}) {
                if (start + n > bytes.size()) continue;
                fieldwick::detail::pod_buffer<std::uint32_t> got;
                ASSERT_TRUE(fieldwick::detail::list_terminators(bytes.data() + start, n, 7, got));
                std::vector<std::uint32_t> want;
                for (std::size_t i = 0; i < n; ++i)
                    if (bytes[start + i] == 0x0D || bytes[start + i] == 0x0A)
                        want.push_back(static_cast<std::uint32_t>(7 + i));
                ASSERT_EQ(std::vector<std::uint32_t>(got.data(), got.data() + got.size()), want)
                    << "seed " << seed << " start " << start << " length " << n;
            }
    }
}

// The plain statement: each space or tab (not the delimiter) at either end, or beside a
// delimiter, CR, LF or quote; with parity, not after an odd number of quotes (from `inside`).
std::vector<std::uint32_t> edge_spaces_plainly(const unsigned char *b, std::size_t n,
                                               unsigned char d, unsigned char q,
                                               bool parity = false, bool inside = false) {
    auto candidate = [&](unsigned char c) { return (c == ' ' || c == '\t') && c != d; };
    auto edge = [&](unsigned char c) { return c == d || c == q || c == 0x0D || c == 0x0A; };
    std::vector<std::uint32_t> at;
    bool in = inside;
    for (std::size_t i = 0; i < n; ++i) {
        in ^= b[i] == q;
        if (candidate(b[i]) && !(parity && in) &&
            (i == 0 || i + 1 == n || edge(b[i - 1]) || edge(b[i + 1])))
            at.push_back(static_cast<std::uint32_t>(i));
    }
    return at;
}

std::vector<std::uint32_t> edge_spaces_listed(const fieldwick::detail::edge_spaces &look,
                                              const unsigned char *b, std::size_t n,
                                              bool parity = false, bool inside = false) {
    fieldwick::detail::pod_buffer<std::uint32_t> got;
    EXPECT_TRUE(look.list(b, n, got, parity, inside));
    return std::vector<std::uint32_t>(got.data(), got.data() + got.size());
}

TEST(Classify, EdgeSpacesAtEveryPlace) {
    // Bytes with few spaces, so that some are listed and some not, and every lone space moved
    // over each place around the 64-byte steps, beside each kind of edge.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<unsigned char> bytes = dense_bytes(260, seed);
        for (unsigned char &b : bytes)
            if (b == ' ' || b == '\t') b = 'a';
        Seeded gen(seed);
        for (int k = 0; k < 3; ++k) bytes[gen.below(260)] = gen.below(2) ? ' ' : '\t';
        for (unsigned char delim : {',', '\t'}) {
            const fieldwick::detail::edge_spaces look(delim, '"');
            for (std::size_t start : {0u, 1u, 63u})
                for (std::size_t n : {0u, 1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 190u}) {
                    const unsigned char *b = bytes.data() + start;
                    for (int parity = 0; parity < 2; ++parity)
                        for (int inside = 0; inside < 2; ++inside)
                            ASSERT_EQ(edge_spaces_listed(look, b, n, parity, inside),
                                      edge_spaces_plainly(b, n, delim, '"', parity, inside))
                                << "seed " << seed << " start " << start << " length " << n
                                << " parity " << parity << " inside " << inside;
                }
        }
    }
    std::vector<unsigned char> plain(200, 'x');
    const fieldwick::detail::edge_spaces look(';', '\'');
    for (std::size_t at = 0; at < plain.size(); ++at)
        for (unsigned char edge : {';', '\'', '\r', '\n'})
            for (int side : {-1, 1}) {
                std::vector<unsigned char> b = plain;
                b[at] = ' ';
                const std::size_t next = at + side;
                if (next < b.size()) b[next] = edge;
                ASSERT_EQ(edge_spaces_listed(look, b.data(), b.size()),
                          edge_spaces_plainly(b.data(), b.size(), ';', '\''))
                    << "space at " << at << " edge " << int(edge) << " side " << side;
            }
    EXPECT_TRUE(fieldwick::detail::edge_spaces(',', '\t').always());
    // A quote byte that is a line end or the delimiter tells nothing by its parity.
    const unsigned char quoted_space[] = {'\n', ' ', '\n', 'x'};
    for (unsigned char q : {'\n', ','}) {
        const fieldwick::detail::edge_spaces odd(',', q);
        EXPECT_EQ(edge_spaces_listed(odd, quoted_space, 4, true, false),
                  (std::vector<std::uint32_t>{1}));
    }
    EXPECT_FALSE(look.always());
}

TEST(Classify, SixBytesSeesEachLaneAndNoOther) {
    const fieldwick::detail::six_bytes look(';', '\'', 0x0D, 0x0A, 0x20, 0x09);
    unsigned char lane[16];
    for (int value = 0; value < 256; ++value) {
        const bool wanted = value == ';' || value == '\'' || value == 0x0D || value == 0x0A ||
                            value == 0x20 || value == 0x09;
        for (int at = 0; at < 16; ++at) {
            for (unsigned char &b : lane) b = 'x';
            lane[at] = static_cast<unsigned char>(value);
            ASSERT_EQ(look.any_in(lane), wanted) << "byte " << value << " in lane " << at;
        }
    }
}

}  // namespace
