// Inputs of the shapes the parser and writer benchmarks measure, made in memory from fixed seeds
// so that every run times the same bytes.
#ifndef BRINDLE_BENCH_SHAPES_H
#define BRINDLE_BENCH_SHAPES_H

#include <cstddef>
#include <string>

enum Shape {
    SHAPE_MIXED,  // quoted fields, doubled quotes, 1 in 40 records with a line break
    SHAPE_NUMERIC,  // 8 short unquoted numeric columns
    SHAPE_WIDE,  // two quoted text fields of 500-2000 bytes
    SHAPE_TINY,  // 20 columns of 0-2 byte fields
    SHAPE_CRLF,  // mixed, with CRLF line ends
    SHAPE_PROSE,  // unquoted text with spaces
    SHAPE_EMPTY,  // mostly empty fields
    SHAPE_QUOTED,  // short quoted fields holding delimiters and single spaces
    SHAPE_TIMES,  // quoted ids and times, empty quoted fields
    SHAPE_COUNT
};

const char *shape_name(int shape);

// About `bytes` bytes of whole records of the shape.
std::string make_shape(int shape, size_t bytes);

#endif
