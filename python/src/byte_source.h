// Where the reader's bytes come from: a file it opened (read with pread from a given offset),
// decoded where it is compressed, bytes held in memory, or a Python binary file object.
//
// Design note:
// 1. next() is called with the GIL released. Only the file-object source takes the GIL, for the
//    time of its read() call, and copies what it got.
// 2. A block stays valid until the next call of next().
// 3. A failed read is kept (failed(), err()): the reader reports it, the source never throws
//    from next() but for the Python errors of a file object's read(), which it keeps as well.
// 4. A file's format is told by its first bytes, never by its name: a regular file's are looked
//    at in place, so that a plain one is read with pread as before; any other (a named pipe)
//    goes through the decoder, which hands plain bytes on as they are.
#ifndef FIELDWICK_PYTHON_BYTE_SOURCE_H
#define FIELDWICK_PYTHON_BYTE_SOURCE_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fieldwick.h"

namespace fwpy {

class byte_source {
public:
    virtual ~byte_source() = default;
    // The next block of at most `most` bytes; n == 0 at the end of the input or on a failure.
    virtual void next(const unsigned char *&bytes, std::size_t &n, std::size_t most) = 0;
    // Releases what the source holds (a descriptor); later reads give the end.
    virtual void close() {}
    bool failed() const { return failed_; }
    int err() const { return errno_; }
    // The decoder's words for a compressed input it could not decode, else null.
    const char *reason() const { return reason_; }
    // The Python error of a file object's read, to be raised again by the caller.
    pybind11::object python_error;

protected:
    bool failed_ = false;
    int errno_ = 0;
    const char *reason_ = nullptr;  // static text
};

// A file, from `offset` on (a pipe only from 0). The constructor raises OSError (with the path)
// when it cannot open.
class file_source : public byte_source {
public:
    file_source(const std::string &path, std::uint64_t offset);
    ~file_source() override;
    void next(const unsigned char *&bytes, std::size_t &n, std::size_t most) override;
    void close() override;
    // The file's size when opened.
    std::uint64_t size() const { return size_; }
    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller, who closes it; the source then reads nothing.
    int release_descriptor() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
    std::uint64_t at_;
    std::uint64_t size_ = 0;
    bool streamed_ = false;  // a pipe or terminal: read(), not pread()
    std::vector<unsigned char> block_;
};

// A compressed file decoded by the library's decoder, which reads the descriptor this owns.
class decoded_source : public byte_source {
public:
    decoded_source(int fd, csv_decoder *decoder) : fd_(fd), decoder_(decoder) {}
    ~decoded_source() override;
    void next(const unsigned char *&bytes, std::size_t &n, std::size_t most) override;
    void close() override;

private:
    int fd_;
    csv_decoder *decoder_;
    std::vector<unsigned char> block_;
};

// The file at path from `begin` on, decoded where it is compressed (design note 4). ranged: only
// a byte range of it is wanted, which a compressed file cannot give (ValueError). Raises
// OSError (with the path) when it cannot open.
std::unique_ptr<byte_source> open_path(const std::string &path, std::uint64_t begin, bool ranged);

// Bytes in memory, kept alive by `owner` (a bytes object, or a copy of another buffer).
class memory_source : public byte_source {
public:
    memory_source(pybind11::object owner, const unsigned char *bytes, std::size_t n)
        : owner_(std::move(owner)), bytes_(bytes), n_(n) {}
    void next(const unsigned char *&bytes, std::size_t &n, std::size_t most) override;

private:
    pybind11::object owner_;
    const unsigned char *bytes_;
    std::size_t n_, at_ = 0;
};

// A binary file object: its read(n) is called under the GIL.
class python_file_source : public byte_source {
public:
    explicit python_file_source(pybind11::object file) : file_(std::move(file)) {}
    void next(const unsigned char *&bytes, std::size_t &n, std::size_t most) override;

private:
    pybind11::object file_;
    std::vector<unsigned char> block_;
    bool ended_ = false;
};

}  // namespace fwpy

#endif
