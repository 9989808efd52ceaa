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

#include "byte_source.h"
#include "core_reader.h"
#include "field_writer.h"
#include "fieldwick_parallel.hpp"
#include "file_blocks.h"
#include "parse_settings.h"
#include "python_errors.h"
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

// Raises the failure that a count of the whole file met, with its place: the library's
// summaries of blocks, combined, give the bounds of the partition that holds it (it runs to the
// end), and the reader finds it there.
// Whether the file's first bytes tell a compressed format.
bool compressed_at_start(file_source &file) {
    unsigned char head[CSV_SNIFF_BYTES];
    ssize_t got = pread(file.descriptor(), head, sizeof head, 0);
    return got > 0 && csv_sniff_format(head, static_cast<std::size_t>(got)) != CSV_FORMAT_PLAIN;
}

[[noreturn]] void raise_counted_failure(const std::string &path, const fieldwick::options &s,
                                        std::size_t threads) {
    file_source file(path, 0);
    std::vector<csv_block_summary> summaries;
    std::vector<csv_block_bounds> bounds;
    int err;
    {
        py::gil_scoped_release unlocked;
        err = summarize_file(file.descriptor(), file.size(), 4 << 20, threads, c_settings(s),
                             summaries);
        bounds.resize(summaries.size());
        if (!err && csv_combine_summaries(summaries.data(), summaries.size(), bounds.data()) != 0)
            err = errno;
    }
    if (err) raise_errno(err, path);
    std::size_t i = bounds.size() - 1;
    while (i > 0 && bounds[i].begin == bounds[i].end) --i;
    const csv_block_bounds &b = bounds[i];
    file_source from(path, b.begin);
    record_parse parse(from, s, start_place{b.begin, b.records_before, b.lines_before});
    record_batch batch;
    {
        py::gil_scoped_release unlocked;
        while (parse.parse(batch)) {}
    }
    raise_failure(parse.failure(), from, path);
    throw std::runtime_error(path + ": the count failed where a read of the file does not");
}

std::size_t threads_or_cores(py::object threads) {
    if (!threads.is_none()) return threads.cast<std::size_t>();
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace

// The keyword arguments of fieldwick::options, as the package passes them.
#define SETTINGS_ARGS \
    py::arg("delimiter"), py::arg("quote"), py::arg("strict"), py::arg("trim"), py::arg("keep_bom")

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
                     source_of(kind, source, begin, begin != 0 || end != UINT64_MAX), s,
                     start_place{begin, records_before, lines_before}, end, raw, std::move(name));
                 r->set_block_size(block_size);
                 return r;
             }),
             py::arg("kind"), py::arg("source"), SETTINGS_ARGS, py::arg("raw"), py::arg("begin"),
             py::arg("end"), py::arg("records_before"), py::arg("lines_before"), py::arg("name"),
             py::arg("block_size") = 256 * 1024)
        .def("__iter__", &rows_of)
        .def("skip_all", &core_reader::skip_all)
        .def("columns", &core_reader::columns)
        .def("close", &core_reader::close);

    m.def(
        "count",
        [](const std::string &path, py::object threads, unsigned char delimiter,
           unsigned char quote, bool strict, bool trim, bool keep_bom) {
            const fieldwick::options s = settings_of(delimiter, quote, strict, trim, keep_bom);
            const std::size_t t = threads_or_cores(threads);
            const bool compressed = [&] {
                file_source file(path, 0);
                return compressed_at_start(file);
            }();
            // The library counts as the reader reads: past a byte-order mark it drops, and a
            // compressed file decoded.
            fieldwick::counts c{};
            try {
                py::gil_scoped_release unlocked;
                c = fieldwick::count(path, s, static_cast<unsigned>(t));
            } catch (const std::system_error &e) {
                raise_errno(e.code().value(), path);
            }
            if (c.status == CSV_STATUS_NOMEM || c.status == CSV_STATUS_TOOBIG)
                throw std::bad_alloc();
            // A compressed file's failure is placed by a reader in the Python layer (None); a
            // plain file's by its block summaries.
            if (c.status != CSV_STATUS_OK && compressed) return py::object(py::none());
            if (c.status != CSV_STATUS_OK) raise_counted_failure(path, s, t);
            return py::object(py::make_tuple(c.records, c.fields));
        },
        py::arg("path"), py::arg("threads"), SETTINGS_ARGS);

    m.def(
        "split_points",
        [](const std::string &path, std::size_t n, unsigned char delimiter, unsigned char quote,
           bool strict, bool trim, bool keep_bom) {
            const csv_settings cs =
                c_settings(settings_of(delimiter, quote, strict, trim, keep_bom));
            {
                file_source file(path, 0);
                if (compressed_at_start(file))
                    throw py::value_error(path +
                                          ": a byte range cannot be read from a compressed file");
            }
            std::vector<csv_byte_range> ranges(n);
            std::size_t got;
            {
                py::gil_scoped_release unlocked;
                got = csv_split_points(path.c_str(), n, &cs, ranges.data());
            }
            if (got == static_cast<std::size_t>(-1)) raise_errno(errno, path);
            py::list out;
            for (std::size_t i = 0; i < got; ++i)
                out.append(py::make_tuple(ranges[i].begin, ranges[i].end));
            return out;
        },
        py::arg("path"), py::arg("n"), SETTINGS_ARGS);

    // A block's summary as bytes, from its own bytes alone: it travels between processes.
    m.def(
        "summarize_block",
        [](const std::string &path, std::uint64_t begin, std::uint64_t end, unsigned char delimiter,
           unsigned char quote, bool strict, bool trim, bool keep_bom) {
            const csv_settings cs =
                c_settings(settings_of(delimiter, quote, strict, trim, keep_bom));
            file_source file(path, 0);
            csv_block_summary b;
            std::vector<unsigned char> buf;
            int err;
            {
                py::gil_scoped_release unlocked;
                err = summarize_range(file.descriptor(), begin, end, cs, buf, b);
            }
            if (err) raise_errno(err, path);
            return py::bytes(reinterpret_cast<const char *>(&b), sizeof b);
        },
        py::arg("path"), py::arg("begin"), py::arg("end"), SETTINGS_ARGS);

    // The bounds (begin, end, records_before, lines_before) of each block's partition.
    m.def("combine_summaries", [](const std::vector<std::string> &summaries) {
        std::vector<csv_block_summary> blocks(summaries.size());
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            if (summaries[i].size() != sizeof(csv_block_summary))
                throw py::value_error("not a block summary");
            std::memcpy(&blocks[i], summaries[i].data(), sizeof(csv_block_summary));
        }
        std::vector<csv_block_bounds> bounds(blocks.size());
        if (csv_combine_summaries(blocks.data(), blocks.size(), bounds.data()) != 0)
            throw py::value_error("the summaries are not of consecutive blocks from offset 0");
        py::list out;
        for (const csv_block_bounds &b : bounds)
            out.append(py::make_tuple(b.begin, b.end, b.records_before, b.lines_before));
        return out;
    });

    py::class_<field_writer>(m, "FieldWriter")
        .def(py::init<py::object, unsigned char, unsigned char, bool, std::string>())
        .def("writerow", &field_writer::writerow)
        .def("writerows", &field_writer::writerows);
}
