// fieldwick._fieldwick: the extension under the Python package. The package's own Python files
// (fieldwick/__init__.py, dask.py) check arguments and hold the documented API; this file binds
// the parsing, counting, splitting and writing to them.
//
// Design note:
// 1. The GIL is released while the library parses; Python objects are built after, with it held.
// 2. Failures of a parse become fieldwick.ParseError, with the place in the whole file; failed
//    reads become OSError with the system's reason and the path.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "block_summary.h"
#include "byte_source.h"
#include "field_writer.h"
#include "python_records.h"
#include "record_parse.h"

namespace py = pybind11;
using namespace fwpy;

namespace {

fieldwick::options settings_of(unsigned char delimiter, unsigned char quote, bool strict, bool trim,
                           bool keep_bom) {
    fieldwick::options s;
    s.delimiter = delimiter;
    s.quote = quote;
    s.strict = strict;
    s.trim = trim;
    s.keep_bom = keep_bom;
    return s;
}

[[noreturn]] void raise_parse_error(const std::string &name, const char *kind, std::uint64_t byte,
                                   std::uint64_t line, std::uint64_t record, std::uint64_t field,
                                   py::object want = py::none()) {
    py::object e = py::module_::import("fieldwick._errors")
                       .attr("make")(name, kind, byte, line, record, field, want);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
}

[[noreturn]] void raise_errno(int err, const std::string &name) {
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.empty() ? nullptr : name.c_str());
    throw py::error_already_set();
}

// Raises what stopped a parse, where something did.
void raise_failure(const parse_failure &f, byte_source &source, const std::string &name) {
    switch (f.kind) {
    case failure_kind::none: return;
    case failure_kind::read_failed:
        if (source.python_error) {
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(source.python_error.ptr())),
                            source.python_error.ptr());
            throw py::error_already_set();
        }
        raise_errno(source.err(), name);
    case failure_kind::no_memory:
    case failure_kind::too_big: throw std::bad_alloc();
    default: raise_parse_error(name, kind_name(f.kind), f.byte, f.line, f.record, f.field);
    }
}

// The records of one source, a batch at a time.
class core_reader {
public:
    core_reader(std::unique_ptr<byte_source> source, const fieldwick::options &s,
                start_place place, std::uint64_t end, bool raw, std::string name)
        : source_(std::move(source)), parse_(*source_, s, place, end), raw_(raw),
          name_(std::move(name)), settings_(s), place_(place) {}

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
                            static_cast<double>(done) + 16));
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
        file_source again(name_, place_.begin);
        std::pair<std::uint64_t, std::uint64_t> at;
        {
            py::gil_scoped_release unlocked;
            at = locate_record(again, settings_, place_.begin, k);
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

// The records of a core_reader as a plain C iterator type: pybind11's call of a bound __next__
// (argument casts, a type lookup) cost as much as making the record's list.
struct row_iterator {
    PyObject_HEAD
    core_reader *reader;
    PyObject *owner;  // the Python object holding the reader
};

PyObject *row_iterator_next(PyObject *self) {
    row_iterator &it = *reinterpret_cast<row_iterator *>(self);
    try {
        return it.reader->next_row();
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

void row_iterator_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<row_iterator *>(self)->owner);
    PyObject_Free(self);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyTypeObject *row_iterator_type = nullptr;  // made at the module's import

void make_row_iterator_type() {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void *>(row_iterator_dealloc)},
        {Py_tp_iter, reinterpret_cast<void *>(PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void *>(row_iterator_next)},
        {0, nullptr}};
    static PyType_Spec spec = {"fieldwick._fieldwick.RowIterator",
                               static_cast<int>(sizeof(row_iterator)), 0, Py_TPFLAGS_DEFAULT,
                               slots};
    row_iterator_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&spec));
    if (!row_iterator_type) throw py::error_already_set();
}

py::object rows_of(py::object owner) {
    row_iterator *it = PyObject_New(row_iterator, row_iterator_type);
    if (!it) throw py::error_already_set();
    it->reader = &owner.cast<core_reader &>();
    it->owner = owner.release().ptr();
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(it));
}

std::unique_ptr<byte_source> source_of(const std::string &kind, py::object source,
                                       std::uint64_t begin) {
    if (kind == "path") return std::make_unique<file_source>(source.cast<std::string>(), begin);
    if (kind == "bytes") {
        char *at = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(source.ptr(), &at, &n) != 0) throw py::error_already_set();
        return std::make_unique<memory_source>(source, reinterpret_cast<const unsigned char *>(at),
                                               static_cast<std::size_t>(n));
    }
    return std::make_unique<python_file_source>(source);
}

// Summaries of a whole file on threads, combined; a failure is raised from a parse of the
// block that holds it, which gives its place.
combined combined_file(const std::string &path, std::size_t blocks, std::size_t threads,
                       const fieldwick::options &s) {
    file_source file(path, 0);
    const std::uint64_t size = file.size();
    combined c;
    {
        py::gil_scoped_release unlocked;
        c = combine_summaries(summarize_file(file.descriptor(), size, blocks, threads, s), size);
    }
    if (c.failed) {
        std::size_t i = c.failed_block;
        while (i > 0 && c.bounds[i].begin == c.bounds[i].end) --i;
        const block_bounds &b = c.bounds[i];
        file_source from(path, b.begin);
        record_parse parse(from, s, start_place{b.begin, b.records_before, b.lines_before});
        record_batch batch;
        {
            py::gil_scoped_release unlocked;
            while (parse.parse(batch)) {}
        }
        raise_failure(parse.failure(), from, path);
    }
    return c;
}

std::uint64_t file_size(const std::string &path) { return file_source(path, 0).size(); }

std::size_t blocks_for(std::uint64_t size, std::size_t wanted) {
    const std::uint64_t least = 4 << 20;  // a block smaller than this costs more than it saves
    const std::uint64_t most = size / least + 1;
    return wanted < most ? wanted : static_cast<std::size_t>(most);
}

std::size_t threads_or_cores(py::object threads) {
    if (!threads.is_none()) return threads.cast<std::size_t>();
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace

// The keyword arguments of fieldwick::options, as the package passes them.
#define SETTINGS_ARGS                                                                         \
    py::arg("delimiter"), py::arg("quote"), py::arg("strict"), py::arg("trim"),              \
        py::arg("keep_bom")

PYBIND11_MODULE(_fieldwick, m) {
    m.doc() = "The parsing, counting and splitting under the fieldwick package.";
    make_row_iterator_type();

    py::class_<core_reader>(m, "CoreReader")
        .def(py::init([](const std::string &kind, py::object source, unsigned char delimiter,
                         unsigned char quote, bool strict, bool trim, bool keep_bom, bool raw,
                         std::uint64_t begin, std::uint64_t end, std::uint64_t records_before,
                         std::uint64_t lines_before, std::string name, std::size_t block_size) {
                 fieldwick::options s = settings_of(delimiter, quote, strict, trim, keep_bom);
                 auto r = std::make_unique<core_reader>(
                     source_of(kind, source, begin), s,
                     start_place{begin, records_before, lines_before}, end, raw, std::move(name));
                 r->set_block_size(block_size);
                 return r;
             }),
             py::arg("kind"), py::arg("source"), SETTINGS_ARGS, py::arg("raw"),
             py::arg("begin"), py::arg("end"), py::arg("records_before"),
             py::arg("lines_before"), py::arg("name"), py::arg("block_size") = 256 * 1024)
        .def("__iter__", &rows_of)
        .def("skip_all", &core_reader::skip_all)
        .def("columns", &core_reader::columns)
        .def("close", &core_reader::close);

    m.def("count", [](const std::string &path, py::object threads, unsigned char delimiter,
                      unsigned char quote, bool strict, bool trim, bool keep_bom) {
        const fieldwick::options s = settings_of(delimiter, quote, strict, trim, keep_bom);
        const std::size_t t = threads_or_cores(threads);
        const combined c = combined_file(path, blocks_for(file_size(path), t), t, s);
        return py::make_tuple(c.records, c.fields);
    }, py::arg("path"), py::arg("threads"), SETTINGS_ARGS);

    m.def("split_points", [](const std::string &path, std::size_t n, unsigned char delimiter,
                             unsigned char quote, bool strict, bool trim, bool keep_bom) {
        const fieldwick::options s = settings_of(delimiter, quote, strict, trim, keep_bom);
        const std::uint64_t size = file_size(path);
        // A thread for each MiB at most: starting one costs more than summarising less.
        const std::size_t cores = threads_or_cores(py::none());
        const std::uint64_t useful = size / (1 << 20) + 1;
        const combined c = combined_file(path, n ? n : 1, useful < cores ? useful : cores, s);
        py::list out;
        std::uint64_t at = 0;
        for (const block_bounds &b : c.bounds) {
            if (b.end <= at) continue;
            out.append(py::make_tuple(at, b.end));
            at = b.end;
        }
        if (at < size || out.size() == 0) out.append(py::make_tuple(at, size));
        return out;
    }, py::arg("path"), py::arg("n"), SETTINGS_ARGS);

    m.def("summarize_block", [](const std::string &path, std::uint64_t nominal_begin,
                                std::uint64_t nominal_end, unsigned char delimiter,
                                unsigned char quote, bool strict, bool trim, bool keep_bom) {
        const fieldwick::options s = settings_of(delimiter, quote, strict, trim, keep_bom);
        file_source file(path, 0);
        block_summary b;
        {
            py::gil_scoped_release unlocked;
            b = summarize_block(file.descriptor(), file.size(), nominal_begin, nominal_end, s);
        }
        if (b.read_failed) raise_errno(static_cast<int>(b.read_errno), path);
        return py::bytes(reinterpret_cast<const char *>(&b), sizeof b);
    }, py::arg("path"), py::arg("nominal_begin"), py::arg("nominal_end"), SETTINGS_ARGS);

    m.def("combine_summaries", [](const std::vector<std::string> &summaries, std::uint64_t size) {
        std::vector<block_summary> blocks(summaries.size());
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (summaries[i].size() != sizeof(block_summary))
                throw py::value_error("not a block summary");
            std::memcpy(&blocks[i], summaries[i].data(), sizeof(block_summary));
        }
        const combined c = combine_summaries(blocks, size);
        py::list out;
        for (const block_bounds &b : c.bounds)
            out.append(py::make_tuple(b.begin, b.end, b.records_before, b.lines_before));
        return out;
    });

    py::class_<field_writer>(m, "FieldWriter")
        .def(py::init<py::object, unsigned char, unsigned char, bool, std::string>())
        .def("writerow", &field_writer::writerow)
        .def("writerows", &field_writer::writerows);
}
