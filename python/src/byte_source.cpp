/*
 * Gives the parser its next block of bytes through one call, whether they come from a descriptor,
 * a decoder over one, memory or a Python object's read method. open_path chooses between the first
 * two by the file's first bytes, and may move the descriptor from a file_source into a
 * decoded_source. A failing source records the failure and returns zero bytes, so callers must
 * check failed() to tell an error from the end.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "python_errors.h"

namespace py = pybind11;

namespace fwpy {

file_source::file_source(const std::string &path, std::uint64_t offset) : at_(offset) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a directory read-only succeeds, so it is refused here, with errno set after the
    // close, which could change it; the error then takes the same path as a failed open.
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
    // With -1 stored, a second close, such as the destructor's after an explicit one, does
    // nothing.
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
        // Only a read from offset 0 may switch to streaming: at offset 4096, say, a pipe would
        // deliver its first bytes as if they were later ones, so there ESPIPE stays a failure. The
        // flag is kept, because at_ is no longer 0 after the first block.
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

decoded_source::~decoded_source() { close(); }

void decoded_source::close() {
    // The decoder reads from fd_, so it goes before the descriptor is closed.
    csv_decoder_close(decoder_);
    decoder_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void decoded_source::next(const unsigned char *&bytes, std::size_t &n, std::size_t most) {
    n = 0;
    if (!decoder_) return;
    if (block_.size() < most) block_.resize(most);
    const long got = csv_decoder_read(decoder_, block_.data(), most);
    if (got < 0) {
        failed_ = true;
        const int code = csv_decoder_error(decoder_);
        // A system error keeps its own errno; a decoding error has none, so it becomes EIO and
        // reason_ carries the explanation.
        errno_ = code == CSV_DECODE_SYSTEM ? csv_decoder_errno(decoder_) : EIO;
        if (code != CSV_DECODE_SYSTEM) reason_ = csv_decode_strerror(code);
        return;
    }
    n = static_cast<std::size_t>(got);
    bytes = block_.data();
}

std::unique_ptr<byte_source> open_path(const std::string &path, std::uint64_t begin, bool ranged) {
    auto file = std::make_unique<file_source>(path, begin);
    struct stat st;
    const bool regular = ::fstat(file->descriptor(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        unsigned char head[CSV_SNIFF_BYTES];
        ssize_t got;
        // The look is at offset 0 even when begin is, say, 1000, since the format shows only at
        // the start; pread leaves the descriptor's position alone.
        do got = ::pread(file->descriptor(), head, sizeof head, 0);
        while (got < 0 && errno == EINTR);
        // A failed look is left to the first read, which reports it.
        if (got < 0 || csv_sniff_format(head, static_cast<std::size_t>(got)) == CSV_FORMAT_PLAIN)
            return file;
    }
    // A range cannot be read from a pipe either: its plain reads report that.
    if (ranged || begin != 0) {
        if (!regular) return file;
        throw pybind11::value_error(path + ": a byte range cannot be read from a compressed file");
    }
    // It reads the first bytes, which from a pipe may wait for a writer that needs the GIL.
    csv_decoder *decoder;
    {
        pybind11::gil_scoped_release unlocked;
        decoder = csv_decoder_open(file->descriptor(), 0);
    }
    if (!decoder) raise_errno(errno, path);
    // Ownership moves only once the decoder exists: if opening it failed, file still holds the
    // descriptor and closes it as the exception unwinds.
    const int fd = file->release_descriptor();
    return std::make_unique<decoded_source>(fd, decoder);
}

void memory_source::next(const unsigned char *&bytes, std::size_t &n, std::size_t most) {
    // Blocks point into the owner's memory without a copy. With 10 bytes, at_ 8 and most 4, this
    // gives 2, and the next call gives 0; at_ never passes n_, so the subtraction cannot wrap.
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
            // The exception is built but not raised, since the caller raises it later; a text
            // stream's str lands here because it offers no buffer.
            python_error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
                PyExc_TypeError, "s", "the file object must be opened in binary mode"));
            failed_ = true;
            return;
        }
        py::buffer_info view = py::reinterpret_borrow<py::buffer>(got).request();
        n = static_cast<std::size_t>(view.size * view.itemsize);
        // The bytes are copied because the view and the object behind it are released when this
        // block ends.
        block_.assign(static_cast<const unsigned char *>(view.ptr),
                      static_cast<const unsigned char *>(view.ptr) + n);
    } catch (py::error_already_set &e) {
        python_error = py::reinterpret_borrow<py::object>(e.value());
        failed_ = true;
        n = 0;
        return;
    }
    // An empty read is final, so read() is not called again after it.
    if (n == 0) ended_ = true;
    bytes = block_.data();
}

}  // namespace fwpy
