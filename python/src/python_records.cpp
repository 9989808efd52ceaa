/*
 * Builds str, bytes, lists and an object array from the bytes and offsets of a record_batch. Row
 * output goes through row_of; table output goes through append_columns into column_values, whose
 * release hands the references to numpy. Both take their str from str_maker, whose per-column
 * tables live across batches, while its ASCII flag holds for one batch and must be set again by
 * start_batch.
 */
#include "python_records.h"

#include <cstring>

namespace py = pybind11;

namespace fwpy {

namespace {

// The OR of the bytes has its top bit set as soon as one byte has it; an empty range counts as
// ASCII.
bool all_ascii(const char *p, std::size_t n) {
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return any < 0x80;
}

PyObject *ascii_str(const char *p, std::size_t n) {
    PyObject *o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!o) throw py::error_already_set();
    std::memcpy(PyUnicode_DATA(o), p, n);
    return o;
}

// The first and last (up to) 8 bytes of a value of 2 to 16 bytes, which overlap for short ones:
// two values of one length are equal when both words are.
struct words {
    std::uint64_t head, tail;
};
// For 10 bytes, head holds bytes 0 to 7 and tail bytes 2 to 9; for the 3 bytes abc, head packs a
// and b and tail is c. An empty value would be read before its start, so make keeps those away.
words words_of(const char *p, std::size_t n) {
    words w{0, 0};
    if (n >= 8) {
        std::memcpy(&w.head, p, 8);
        std::memcpy(&w.tail, p + n - 8, 8);
    } else {
        std::uint32_t a = 0, b = 0;
        if (n >= 4) {
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
        } else {
            a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8;
            b = static_cast<unsigned char>(p[n - 1]);
        }
        w.head = a;
        w.tail = b;
    }
    return w;
}

}  // namespace

PyObject *field_object(const record_batch &b, std::size_t j, bool raw) {
    const char *at = b.bytes.data() + b.ends[j];
    const Py_ssize_t n = static_cast<Py_ssize_t>(b.ends[j + 1] - b.ends[j]);
    PyObject *o = raw ? PyBytes_FromStringAndSize(at, n) : PyUnicode_DecodeUTF8(at, n, nullptr);
    if (!o) throw py::error_already_set();
    return o;
}

str_maker::~str_maker() {
    for (column &c : columns_)
        for (slot &s : c.slots) Py_XDECREF(s.str);
}

void str_maker::start_batch(const record_batch &b) {
    ascii_ = all_ascii(b.bytes.data(), b.bytes.size());
}

PyObject *str_maker::make(const record_batch &b, std::size_t j, std::size_t k) {
    const char *at = b.bytes.data() + b.ends[j];
    const std::size_t n = b.ends[j + 1] - b.ends[j];
    if (!ascii_) return field_object(b, j, false);
    // Two words cover at most 16 bytes; a longer value could differ in the middle and still match.
    if (n <= 1 || n > kLongest || k >= kColumns) return ascii_str(at, n);  // n <= 1: interned
    column &c = columns_[k];
    if (c.skip) {  // a column of unlike values: the table is tried again now and then
        --c.skip;
        return ascii_str(at, n);
    }
    if (c.slots.empty()) c.slots.resize(kSlots);
    const words w = words_of(at, n);
    const std::uint64_t h = (w.head * 0x9E3779B97F4A7C15ull) ^ (w.tail + n) * 0xC2B2AE3D27D4EB4Full;
    slot &s = c.slots[(h >> 40) & (kSlots - 1)];
    // The length must match too: ab and abb give the same two words.
    if (s.str && s.length == n && s.head == w.head && s.tail == w.tail) {
        Py_INCREF(s.str);
        ++c.hits;
    } else {
        PyObject *o = ascii_str(at, n);
        Py_XDECREF(s.str);
        // One reference stays with the slot and one goes to the caller.
        Py_INCREF(o);
        s = slot{o, n, w.head, w.tail};
    }
    if (++c.tries == kWindow) {
        // Fewer than 128 hits in 1024 tries send the column's next 16384 eligible values past the
        // table.
        if (c.hits < kWindow / 8) c.skip = 16 * kWindow;
        c.tries = c.hits = 0;
    }
    return s.str;
}

py::list row_of(const record_batch &b, std::size_t r, bool raw, str_maker &strs) {
    const std::size_t first = b.starting[r], n = b.fields(r);
    py::list row(n);
    for (std::size_t k = 0; k < n; ++k)
        PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(k),
                        raw ? field_object(b, first + k, true) : strs.make(b, first + k, k));
    return row;
}

std::size_t append_columns(const record_batch &b, std::size_t first, column_values &columns,
                           str_maker &strs) {
    strs.start_batch(b);
    const std::size_t width = columns.width();
    for (std::size_t r = first; r < b.size(); ++r) {
        // The width is checked before the record's first push, so a rejected record leaves no
        // fields in the columns.
        if (b.fields(r) != width) return r;
        const std::size_t start = b.starting[r];
        for (std::size_t k = 0; k < width; ++k) columns.push(k, strs.make(b, start + k, k));
    }
    return b.size();
}

column_values::~column_values() {
    for (std::vector<PyObject *> &c : columns_)
        for (PyObject *o : c) Py_DECREF(o);
}

py::array column_values::release() {
    const std::size_t rows = columns_.empty() ? 0 : columns_[0].size();
    py::array out(py::dtype("O"),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(columns_.size()),
                                           static_cast<py::ssize_t>(rows)});
    // numpy zeroes an object array's slots; they take over the references held here.
    PyObject **slots = static_cast<PyObject **>(out.mutable_data());
    // Pointers move without a change of reference counts, and clear forgets them, so the
    // destructor does not release what the array now owns. With 3 columns of 5 rows, column 2
    // starts at slot 10.
    for (std::size_t k = 0; k < columns_.size(); ++k) {
        if (rows) std::memcpy(slots + k * rows, columns_[k].data(), rows * sizeof(PyObject *));
        columns_[k].clear();
    }
    return out;
}

}  // namespace fwpy
