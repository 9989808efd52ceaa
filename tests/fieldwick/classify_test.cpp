// The C++ layer's byte classifiers, whichever form the build picked (SSE2, NEON or scalar), held
// against a byte-at-a-time statement on inputs dense with the bytes they look for, at every
// length and start around the 16- and 64-byte steps.
#include <gtest/gtest.h>

#include <vector>

#include "fieldwick_classify.hpp"
#include "fieldwick_reader.hpp"
#include "seeded.h"

namespace {

// Two of the ten candidates are terminators. 0x8D is CR with its top bit set, which a classifier
// ignoring that bit would take for CR.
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
        // Seventy starts cover every offset within a 64-byte step, whatever the alignment of the
        // vector's storage.
        for (std::size_t start = 0; start < 70; ++start)
            for (std::size_t n : {0u, 1u, 15u, 63u, 64u, 65u, 127u, 128u, 200u}) {
                if (start + n > bytes.size()) continue;
                fieldwick::detail::pod_buffer<std::uint32_t> got;
                // The third argument is the position given to the first byte: with 7, a CR at
                // index 3 is listed as 10.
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

TEST(Classify, SixBytesSeesEachLaneAndNoOther) {
    const fieldwick::detail::six_bytes look(';', '\'', 0x0D, 0x0A, 0x20, 0x09);
    unsigned char lane[16];
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int value = 0; value < 256; ++value) {
        const bool wanted = value == ';' || value == '\'' || value == 0x0D || value == 0x0A ||
                            value == 0x20 || value == 0x09;
        for (int at = 0; at < 16; ++at) {
            // The filler is none of the six bytes, so a hit can only come from the lane set next:
            // ';' must be found in each of the 16 places, ':' in none.
            for (unsigned char &b : lane) b = 'x';
            lane[at] = static_cast<unsigned char>(value);
            ASSERT_EQ(look.any_in(lane), wanted) << "byte " << value << " in lane " << at;
        }
    }
}

}  // namespace
