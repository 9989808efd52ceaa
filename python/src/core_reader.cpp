#include "core_reader.h"

namespace fwpy {

namespace {

// The records of a core_reader as a plain C iterator type: pybind11's call of a bound __next__
// (argument casts, a type lookup) cost as much as making the record's list.
struct row_iterator {
    PyObject_HEAD core_reader *reader;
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

}  // namespace

void make_row_iterator_type() {
    static PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void *>(row_iterator_dealloc)},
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
                                       std::uint64_t begin, bool ranged) {
    if (kind == "path") return open_path(source.cast<std::string>(), begin, ranged);
    if (kind == "bytes") {
        char *at = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(source.ptr(), &at, &n) != 0) throw py::error_already_set();
        return std::make_unique<memory_source>(source, reinterpret_cast<const unsigned char *>(at),
                                               static_cast<std::size_t>(n));
    }
    return std::make_unique<python_file_source>(source);
}

}  // namespace fwpy
