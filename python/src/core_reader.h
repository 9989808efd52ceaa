// core_reader: the records of one source for the Python reader and the Dask partitions, parsed
// a batch at a time with the GIL released; and the C iterator type that hands them out.
#ifndef FIELDWICK_PYTHON_CORE_READER_H
#define FIELDWICK_PYTHON_CORE_READER_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "byte_source.h"
#include "python_errors.h"
#include "python_records.h"
#include "record_parse.h"

namespace fwpy {

namespace py = pybind11;

// The records of one source, a batch at a time.
class core_reader {
public:
    core_reader(std::unique_ptr<byte_source> source, const fieldwick::options &s, start_place place,
                std::uint64_t end, bool raw, std::string name)
        : source_(std::move(source)),
          parse_(*source_, s, place, end),
          raw_(raw),
          name_(std::move(name)),
          settings_(s),
          place_(place) {}

    // The next record as a list; StopIteration at the end. A record is made only when it is
    // asked for, so that it dies young, as the garbage collector likes: a batch of lists held
    // at once would be moved to its older generations.
    // nullptr at the end.
    PyObject *next_row() {
        check_idle();
        if (row_ == batch_.size() && !refill()) return nullptr;
        return row_of(batch_, row_++, raw_, strs_).release().ptr();
    }

    // The number of records left, read to the end (for error places).
    std::uint64_t skip_all() {
        check_idle();
        std::uint64_t n = batch_.size() - row_;
        for (row_ = batch_.size(); refill(); row_ = batch_.size()) n += batch_.size();
        return n;
    }

    // The fields of every record as a (width, records) array of str; a record of another
    // width is a ParseError.
    py::array columns(std::size_t width, bool skip_first) {
        check_idle();
        column_values cols(width);
        for (bool first = skip_first; refill(); first = false) {
            const std::size_t from = first ? 1 : 0;
            if (first || records_ == 0) {
                // The range's records, guessed from the first batch's share of its bytes.
                const std::uint64_t done = parse_.position() - place_.begin;
                if (parse_.end() != record_parse::no_end && done)
                    cols.reserve(static_cast<std::size_t>(
                        static_cast<double>(batch_.size()) * 1.05 *
                            static_cast<double>(parse_.end() - place_.begin) /
                            static_cast<double>(done) +
                        16));
            }
            const std::size_t bad = append_columns(batch_, from, cols, strs_);
            if (bad != batch_.size())
                width_error(records_ + bad + (skip_first ? 1 : 0) - from, batch_.fields(bad),
                            width);
            records_ += batch_.size() - from;
        }
        return cols.release();
    }

    void close() {
        check_idle();
        source_->close();
    }

    // Another thread of the program is inside refill(), with the GIL released: the batch is
    // its until it is back.
    void check_idle() const {
        if (parsing_) throw std::runtime_error("the reader is in use by another thread");
    }

    // Parses the next batch; false at the end, raising what stopped the parse.
    bool refill() {
        bool got;
        parsing_ = true;
        try {
            py::gil_scoped_release unlocked;
            got = parse_.parse(batch_);
        } catch (...) {
            parsing_ = false;
            throw;
        }
        parsing_ = false;
        row_ = 0;
        if (got) {
            if (!raw_) strs_.start_batch(batch_);
            return true;
        }
        raise_failure(parse_.failure(), *source_, name_);
        return false;
    }
    // Bytes read, or taken from memory, at a time: small ones let the tests cut everywhere.
    void set_block_size(std::size_t n) { parse_.set_block_size(n); }

private:
    // The record's place comes from a second look at the range, up to that record.
    [[noreturn]] void width_error(std::uint64_t k, std::size_t got, std::size_t want) {
        // A compressed file is decoded again: its records have no byte range to start from.
        std::unique_ptr<byte_source> again = open_path(name_, place_.begin, false);
        std::pair<std::uint64_t, std::uint64_t> at;
        {
            py::gil_scoped_release unlocked;
            at = locate_record(*again, settings_, place_.begin, k);
        }
        raise_parse_error(name_, "width", at.first, place_.lines_before + at.second + 1,
                          place_.records_before + k, got, py::int_(want));
    }

    std::unique_ptr<byte_source> source_;
    record_parse parse_;
    record_batch batch_;
    std::size_t row_ = 0;  // the next record of the batch that next_row gives
    bool parsing_ = false;
    str_maker strs_;
    bool raw_;
    std::string name_;
    fieldwick::options settings_;
    start_place place_;
    std::uint64_t records_ = 0;  // records given by columns()
};

// The source of a given kind: "path" (from begin on, decoded where it is compressed; ranged:
// only a byte range is wanted), "bytes" or "file" (a binary file object).
std::unique_ptr<byte_source> source_of(const std::string &kind, py::object source,
                                       std::uint64_t begin, bool ranged);
// Made once, at the module's import.
void make_row_iterator_type();
// An iterator over the records of the core_reader that owner holds.
py::object rows_of(py::object owner);

}  // namespace fwpy

#endif
