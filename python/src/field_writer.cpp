/*
 * Turns rows of Python values into delimited bytes in one buffer and passes them to a file's write
 * method. add_row builds a line from the output of add_field, and flush hands over what has
 * gathered. writerow flushes after its row, while writerows lets rows gather first.
 */
#include "field_writer.h"

#include "fieldwick.h"

namespace py = pybind11;

namespace fwpy {

field_writer::field_writer(py::object file, unsigned char delimiter, unsigned char quote,
                           bool quote_all, std::string line_end)
    : write_(file.attr("write")),
      delimiter_(delimiter),
      quote_(quote),
      quote_all_(quote_all),
      line_end_(std::move(line_end)) {
    // Decided once here: flush must give a text file str and any other file bytes.
    text_ = py::isinstance(file, py::module_::import("io").attr("TextIOBase"));
}

void field_writer::add_field(py::handle value) {
    // None keeps this empty, non-null src, so a null below means that the conversion to UTF-8
    // failed with a Python error set, as for a lone surrogate.
    const char *src = "";
    Py_ssize_t n = 0;
    py::object text;  // keeps str(value) alive while its bytes are read
    if (PyUnicode_Check(value.ptr())) {
        src = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    } else if (PyBytes_Check(value.ptr())) {
        src = PyBytes_AS_STRING(value.ptr());
        n = PyBytes_GET_SIZE(value.ptr());
    } else if (!value.is_none()) {
        text = py::str(value);
        src = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    }
    if (!src) throw py::error_already_set();
    const std::size_t len = static_cast<std::size_t>(n), had = buffer_.size();
    // The quoted form is at most two quote bytes and every byte doubled.
    buffer_.resize(had + 2 * len + 2);
    const std::size_t wrote =
        quote_all_ ? csv_write2(&buffer_[had], 2 * len + 2, src, len, quote_)
                   : csv_write_needed(&buffer_[had], 2 * len + 2, src, len, delimiter_, quote_);
    // Cuts the reserved space to what was written: a"b with quote " has 8 bytes reserved and
    // becomes "a""b", which takes 6.
    buffer_.resize(had + wrote);
}

void field_writer::add_row(py::handle row) {
    const std::size_t had = buffer_.size();
    std::size_t fields = 0;
    try {
        for (py::handle value : py::iter(row)) {
            if (fields++) buffer_.push_back(static_cast<char>(delimiter_));
            add_field(value);
        }
    } catch (...) {
        // Takes back the fields already added, so that the buffer again ends at a whole row.
        buffer_.resize(had);
        throw;
    }
    if (fields == 1 && buffer_.size() == had) buffer_.append(2, static_cast<char>(quote_));
    buffer_ += line_end_;
}

void field_writer::flush() {
    if (buffer_.empty()) return;
    py::object chunk;
    if (text_) {
        // Bytes values may not be valid UTF-8; surrogateescape turns each undecodable byte into a
        // lone surrogate instead of failing.
        PyObject *s = PyUnicode_DecodeUTF8(buffer_.data(), static_cast<Py_ssize_t>(buffer_.size()),
                                           "surrogateescape");
        if (!s) throw py::error_already_set();
        chunk = py::reinterpret_steal<py::object>(s);
    } else {
        chunk = py::bytes(buffer_);
    }
    // Cleared before the write, so rows whose write raised are not sent again by a later flush.
    buffer_.clear();
    write_(chunk);
}

void field_writer::writerow(py::handle row) {
    add_row(row);
    flush();
}

void field_writer::writerows(py::handle rows) {
    for (py::handle row : py::iter(rows)) {
        try {
            add_row(row);
        } catch (...) {
            flush();  // the rows before the bad one, which add_row took back
            throw;
        }
        // Checked between rows, so a chunk never ends inside one and may exceed 64 KiB by part of
        // a row.
        if (buffer_.size() >= 64 * 1024) flush();
    }
    flush();
}

}  // namespace fwpy
