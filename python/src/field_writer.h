// field_writer: rows to a Python file object, each field through the library's quoting writers:
// as needed (csv_write_needed) or always (csv_write2).
//
// Design note:
// 1. A row is built whole in a byte buffer, then handed to the file's write() as one str (text
//    files) or bytes: a failed write leaves no half row from this writer in the buffer.
// 2. Values: str is written as UTF-8, bytes as they are, None as an empty field, anything else
//    as str(value), as Python's csv module does.
// 3. A row of one empty field is written as two quote bytes: written as nothing it would read
//    back as an empty line, which the reader skips.
#ifndef FIELDWICK_PYTHON_FIELD_WRITER_H
#define FIELDWICK_PYTHON_FIELD_WRITER_H

#include <pybind11/pybind11.h>

#include <string>

namespace fwpy {

class field_writer {
public:
    field_writer(pybind11::object file, unsigned char delimiter, unsigned char quote,
                 bool quote_all, std::string line_end);
    void writerow(pybind11::handle row);
    void writerows(pybind11::handle rows);

private:
    void add_row(pybind11::handle row);
    void add_field(pybind11::handle value);
    void flush();

    pybind11::object write_;
    bool text_;
    unsigned char delimiter_, quote_;
    bool quote_all_;
    std::string line_end_;
    std::string buffer_;
};

}  // namespace fwpy

#endif
