// fieldwick._fieldwick: the extension under the Python package. The package's own Python files
// (fieldwick/__init__.py, dask.py) check arguments and hold the documented API; this file binds
// the reading (core_reader.h), counting, splitting and writing to them.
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
#include "core_reader.h"
#include "field_writer.h"
#include "python_errors.h"
#include "record_parse.h"

namespace py = pybind11;
using namespace fwpy;

namespace {

fieldwick::options settings_of(unsigned char delimiter, unsigned char quote, bool strict,
                               bool trim, bool keep_bom) {
    fieldwick::options s;
    s.delimiter = delimiter;
    s.quote = quote;
    s.strict = strict;
    s.trim = trim;
    s.keep_bom = keep_bom;
    return s;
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
