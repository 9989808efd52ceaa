#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace py = pybind11;

namespace fwpy {

file_source::file_source(const std::string &path, std::uint64_t offset) : at_(offset) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        errno = EISDIR;
    }
    if (fd_ < 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

file_source::~file_source() { close(); }

void file_source::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void file_source::next(const unsigned char *&bytes, std::size_t &n, std::size_t most) {
    n = 0;
    if (fd_ < 0) return;
    if (block_.size() < most) block_.resize(most);
    for (;;) {
        // A pipe cannot be read at an offset: from its start it is read as it comes.
        const ssize_t got = streamed_ ? ::read(fd_, block_.data(), most)
                                      : ::pread(fd_, block_.data(), most, static_cast<off_t>(at_));
        if (got < 0 && errno == ESPIPE && !streamed_ && at_ == 0) {
            streamed_ = true;
            continue;
        }
        if (got >= 0) {
            n = static_cast<std::size_t>(got);
            break;
        }
        if (errno != EINTR) {
            failed_ = true;
            errno_ = errno;
            return;
        }
    }
    at_ += n;
    bytes = block_.data();
}

void memory_source::next(const unsigned char *&bytes, std::size_t &n, std::size_t most) {
    n = n_ - at_ < most ? n_ - at_ : most;
    bytes = bytes_ + at_;
    at_ += n;
}

void python_file_source::next(const unsigned char *&bytes, std::size_t &n, std::size_t most) {
    n = 0;
    if (ended_) return;
    py::gil_scoped_acquire gil;
    try {
        py::object got = file_.attr("read")(most);
        if (got.is_none()) return;  // a non-blocking stream with nothing yet: taken as the end
        if (!PyObject_CheckBuffer(got.ptr())) {
            python_error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
                PyExc_TypeError, "s", "the file object must be opened in binary mode"));
            failed_ = true;
            return;
        }
        py::buffer_info view = py::reinterpret_borrow<py::buffer>(got).request();
        n = static_cast<std::size_t>(view.size * view.itemsize);
        block_.assign(static_cast<const unsigned char *>(view.ptr),
                      static_cast<const unsigned char *>(view.ptr) + n);
    } catch (py::error_already_set &e) {
        python_error = py::reinterpret_borrow<py::object>(e.value());
        failed_ = true;
        n = 0;
        return;
    }
    if (n == 0) ended_ = true;
    bytes = block_.data();
}

}  // namespace fwpy
