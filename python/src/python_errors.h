// The Python exceptions a parse ends with: fieldwick.ParseError with its place, OSError with
// the system's reason and the path, a file object's own error, MemoryError.
#ifndef FIELDWICK_PYTHON_PYTHON_ERRORS_H
#define FIELDWICK_PYTHON_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "byte_source.h"
#include "record_parse.h"

namespace fwpy {

// want: the width expected, for a "width" error.
[[noreturn]] void raise_parse_error(const std::string &name, const char *kind, std::uint64_t byte,
                                    std::uint64_t line, std::uint64_t record, std::uint64_t field,
                                    pybind11::object want = pybind11::none());
[[noreturn]] void raise_errno(int err, const std::string &name);
// Raises what stopped a parse, where something did; returns when nothing did.
void raise_failure(const parse_failure &f, byte_source &source, const std::string &name);

}  // namespace fwpy

#endif
