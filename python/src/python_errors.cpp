/*
 * Turns the failure of a finished parse into a Python exception and throws error_already_set,
 * which pybind11 passes on to the Python caller. raise_failure picks the exception by the
 * failure's kind and asks the source for details when a read failed. Python objects are touched
 * throughout, so the GIL must be held.
 */
#include "python_errors.h"

#include <cerrno>
#include <new>

namespace py = pybind11;

namespace fwpy {

[[noreturn]] void raise_parse_error(const std::string &name, const char *kind, std::uint64_t byte,
                                    std::uint64_t line, std::uint64_t record, std::uint64_t field,
                                    py::object want) {
    py::object e = py::module_::import("fieldwick._errors")
                       .attr("make")(name, kind, byte, line, record, field, want);
    // make returns the exception instance itself, so the type to raise is read from it.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
}

// PyErr_SetFromErrnoWithFilename reads the global errno, so err is stored there first; an empty
// name gives an OSError without a filename.
[[noreturn]] void raise_errno(int err, const std::string &name) {
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.empty() ? nullptr : name.c_str());
    throw py::error_already_set();
}

void raise_failure(const parse_failure &f, byte_source &source, const std::string &name) {
    switch (f.kind) {
        case failure_kind::none: return;
        case failure_kind::read_failed:
            // A stored Python exception comes first and is raised as the same object, keeping its
            // type and attributes.
            if (source.python_error) {
                PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(source.python_error.ptr())),
                                source.python_error.ptr());
                throw py::error_already_set();
            }
            if (source.reason()) {
                // OSError(EIO, the decoder's words, the path), as a failed read would be.
                PyErr_SetObject(PyExc_OSError,
                                py::make_tuple(source.err(), source.reason(), name).ptr());
                throw py::error_already_set();
            }
            raise_errno(source.err(), name);
        case failure_kind::no_memory:
        case failure_kind::too_big: throw std::bad_alloc();
        default: raise_parse_error(name, kind_name(f.kind), f.byte, f.line, f.record, f.field);
    }
}

}  // namespace fwpy
