// A small fixed generator for generated test inputs: the same seed gives the same inputs on
// every run and machine.
#ifndef FIELDWICK_TEST_SEEDED_H
#define FIELDWICK_TEST_SEEDED_H

struct Seeded {
    unsigned long long state;
    explicit Seeded(unsigned seed) : state(seed * 6364136223846793005ULL + 1) {}
    // A number below n.
    unsigned below(unsigned n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33) % n;
    }
};

#endif
