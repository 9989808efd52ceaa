// Random CSV inputs weighted toward what is hard for a parse cut into chunks that start just
// past a line feed: quoted line feeds, carriage returns beside line feeds, stray quote bytes,
// and a border every few bytes to put them at.
#ifndef BRINDLE_TEST_HARD_INPUTS_H
#define BRINDLE_TEST_HARD_INPUTS_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// ThreadSanitizer runs these many times slower: kUnderThreadSanitizer asks for fewer cases.
#include "sanitizers.h"

// The first bytes of an input with its line breaks and tabs made visible, for a failure message.
inline std::string shown_bytes(const std::string &bytes, size_t most = 300) {
    std::string s;
    for (char c : bytes.substr(0, most)) {
        if (c == '\n')
            s += "\\n";
        else if (c == '\r')
            s += "\\r";
        else if (c == '\t')
            s += "\\t";
        else
            s += c;
    }
    return bytes.size() > most ? s + "..." : s;
}

class HardInputs {
public:
    explicit HardInputs(uint64_t seed) : rng_(seed) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // An input of about `size` bytes for the delimiter d and quote byte q. `border` is the
    // chunk size the program cuts at; some inputs put chosen bytes right at its multiples.
    std::string make(size_t size, char d, char q, size_t border) {
        switch (below(8)) {
            case 0: return one_quoted_field(size, q);
            case 1: return at_borders(records(size, d, q), border, d, q);
            case 2: return quoted_line_feeds(size, d, q);
            default: return records(size, d, q);
        }
    }

    // The whole input is one quoted field, full of line feeds, carriage returns, delimiters
    // and doubled quote bytes; closed or not.
    std::string one_quoted_field(size_t size, char q) {
        std::string s(1, q);
        while (s.size() < size) {
            switch (below(6)) {
                case 0: s += '\n'; break;
                case 1: s += "\r\n"; break;
                case 2: s += std::string(2, q); break;
                case 3: s += ','; break;
                default: s += static_cast<char>('a' + below(26));
            }
        }
        if (chance(0.5)) s += q;
        if (chance(0.5)) s += '\n';
        return s;
    }

    // Records whose quoted fields hold most of the line feeds (two in three, or more).
    std::string quoted_line_feeds(size_t size, char d, char q) {
        std::string s;
        while (s.size() < size) {
            s += "k" + std::to_string(below(50));
            s += d;
            s += q;
            for (size_t i = 0, n = 1 + below(4); i < n; i++) s += "x\n";
            s += q;
            s += d;
            s += "y";
            s += chance(0.2) ? "\r\n" : "\n";
        }
        return s;
    }

    // Tokens drawn from everything the parser treats specially.
    std::string records(size_t size, char d, char q) {
        const std::string quote(1, q), delim(1, d);
        const std::vector<std::string> tokens = {
            "a",
            "bc",
            "12",
            delim,
            delim,
            "\n",
            "\n",
            "\r\n",
            "\r",
            " ",
            "\t",
            quote + "x" + quote,
            quote + "a\nb" + quote,
            quote + "\n" + quote,
            quote + quote,
            quote,
            "x" + quote + "y",
            quote + "a" + quote + "b",
            quote + "a" + quote + " " + quote,
            quote + "a" + delim + "b" + quote,
            ";",
            "'",
            ",",
        };
        std::string s;
        while (s.size() < size) s += tokens[below(tokens.size())];
        return s;
    }

    // Overwrites the bytes around some multiples of `border` with a hard piece: a quoted line
    // feed, a carriage return before the line feed, a stray quote byte just before or after.
    std::string at_borders(std::string s, size_t border, char d, char q) {
        const std::string quote(1, q);
        const std::vector<std::string> pieces = {
            quote + "\n" + quote,
            "\r\n",
            "\n" + quote,
            quote + "\n",
            "x" + quote + "\n",
            "\n" + quote + "a" + quote + "b",
            "\n\n",
            std::string(1, d) + "\n",
            quote + "\r\n" + quote + quote,
        };
        for (size_t b = border; b + 4 < s.size(); b += border) {
            if (!chance(0.7)) continue;
            const std::string &p = pieces[below(pieces.size())];
            if (b < p.size()) continue;
            size_t at = b - 1 - below(p.size());  // the piece covers the byte before b
            if (at + p.size() <= s.size()) s.replace(at, p.size(), p);
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

#endif
