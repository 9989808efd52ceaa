#include "python_records.h"

namespace py = pybind11;

namespace fwpy {

PyObject *field_object(const record_batch &b, std::size_t j, bool raw) {
    const char *at = b.bytes.data() + b.ends[j];
    const Py_ssize_t n = static_cast<Py_ssize_t>(b.ends[j + 1] - b.ends[j]);
    PyObject *o = raw ? PyBytes_FromStringAndSize(at, n) : PyUnicode_DecodeUTF8(at, n, nullptr);
    if (!o) throw py::error_already_set();
    return o;
}

py::list rows_of(const record_batch &b, bool raw) {
    py::list rows(b.size());
    for (std::size_t r = 0; r < b.size(); ++r) {
        const std::size_t first = b.starting[r], n = b.fields(r);
        py::list row(n);
        for (std::size_t k = 0; k < n; ++k)
            PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(k), field_object(b, first + k, raw));
        PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(r), row.release().ptr());
    }
    return rows;
}

std::size_t append_columns(const record_batch &b, std::size_t first,
                           std::vector<py::list> &columns) {
    for (std::size_t r = first; r < b.size(); ++r) {
        if (b.fields(r) != columns.size()) return r;
        const std::size_t start = b.starting[r];
        for (std::size_t k = 0; k < columns.size(); ++k) {
            PyObject *o = field_object(b, start + k, false);
            const int failed = PyList_Append(columns[k].ptr(), o);
            Py_DECREF(o);
            if (failed) throw py::error_already_set();
        }
    }
    return b.size();
}

}  // namespace fwpy
