// Python objects from parsed records, built with the GIL held: a row is a list of str (UTF-8,
// strictly decoded) or of bytes.
#ifndef FIELDWICK_PYTHON_PYTHON_RECORDS_H
#define FIELDWICK_PYTHON_PYTHON_RECORDS_H

#include <pybind11/pybind11.h>

#include <vector>

#include "record_parse.h"

namespace fwpy {

// A new reference to field j of the batch, as str or bytes; raises on bad UTF-8.
PyObject *field_object(const record_batch &b, std::size_t j, bool raw);

// The batch's records as a list of lists.
pybind11::list rows_of(const record_batch &b, bool raw);

// Appends the fields of records first.. of the batch to the columns, one list per column.
// Returns the number of the first record whose width is not columns.size(), or b.size().
std::size_t append_columns(const record_batch &b, std::size_t first,
                           std::vector<pybind11::list> &columns);

}  // namespace fwpy

#endif
