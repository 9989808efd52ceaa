// Python objects from parsed records, built with the GIL held: a row is a list of str (UTF-8,
// strictly decoded) or of bytes.
//
// Design note:
// 1. A batch whose bytes are all ASCII has its str made directly (PyUnicode_New and a copy);
//    any other goes through the UTF-8 decoder, which raises on bad bytes.
// 2. Short values repeat in most columns (names, codes, dates): a small table per column keeps
//    the last str made for each hash of the bytes, and a value equal to it is the same object
//    again. Values of 2 to 16 bytes are compared by their first and last 8 bytes. A column
//    where fewer than 1 in 8 values are found is left out of its table for a while. The plain
//    path is field_object.
#ifndef FIELDWICK_PYTHON_PYTHON_RECORDS_H
#define FIELDWICK_PYTHON_PYTHON_RECORDS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "record_parse.h"

namespace fwpy {

// A new reference to field j of the batch, as str or bytes; raises on bad UTF-8.
PyObject *field_object(const record_batch &b, std::size_t j, bool raw);

// Makes the str of fields, through the tables of note 2.
class str_maker {
public:
    str_maker() = default;
    ~str_maker();
    str_maker(const str_maker &) = delete;
    str_maker &operator=(const str_maker &) = delete;

    // Called once per batch, before its fields are made.
    void start_batch(const record_batch &b);
    // A new reference to field j, which is column k of its record.
    PyObject *make(const record_batch &b, std::size_t j, std::size_t k);

private:
    static constexpr std::size_t kSlots = 1024, kColumns = 32, kLongest = 16, kWindow = 1024;
    struct slot {
        PyObject *str = nullptr;
        std::size_t length = 0;
        std::uint64_t head = 0, tail = 0;
    };
    struct column {
        std::vector<slot> slots;  // kSlots, made at the column's first value
        std::size_t tries = 0, hits = 0, skip = 0;
    };
    column columns_[kColumns];
    bool ascii_ = false;
};

// Record r of the batch as a list; strs.start_batch(b) came first unless raw.
pybind11::list row_of(const record_batch &b, std::size_t r, bool raw, str_maker &strs);

// The values of a table's columns, held until they go into one 2-D numpy array of objects,
// a column per row of it: pandas takes that as its block without a copy.
class column_values {
public:
    explicit column_values(std::size_t width) : columns_(width) {}
    ~column_values();
    column_values(const column_values &) = delete;
    column_values &operator=(const column_values &) = delete;
    std::size_t width() const { return columns_.size(); }
    // Room for this many values in each column: growing by doubling copies the pointers and
    // touches fresh pages again and again.
    void reserve(std::size_t rows) {
        for (std::vector<PyObject *> &c : columns_) c.reserve(rows);
    }
    // Takes over the reference.
    void push(std::size_t k, PyObject *o) {
        try {
            columns_[k].push_back(o);
        } catch (...) {
            Py_DECREF(o);
            throw;
        }
    }
    pybind11::array release();

private:
    std::vector<std::vector<PyObject *>> columns_;
};

// Appends the fields of records first.. of the batch to the columns. Returns the number of
// the first record whose width is not the columns', or b.size().
std::size_t append_columns(const record_batch &b, std::size_t first, column_values &columns,
                           str_maker &strs);

}  // namespace fwpy

#endif
