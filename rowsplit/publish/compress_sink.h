// An output file's bytes compressed on their way out (rowsplit -z): a transform with no I/O of
// its own, so that the file table writes what it gives back exactly as it writes plain lines.
//
// 1. Bytes added between begin and end become one gzip member or one zstd frame; a file that is
//    closed and reopened gets a new one, and every reader takes the members one after another.
// 2. Nothing is held back across end: after end, everything given was returned compressed.
// 3. Errors come back as errno values (ENOMEM, or EINVAL for a library failure); nothing is
//    printed.
#ifndef ROWSPLIT_COMPRESS_SINK_H
#define ROWSPLIT_COMPRESS_SINK_H

#include <cstddef>
#include <string>

enum class compression { none, gzip, zstd };

// The suffix of an output compressed so: "", ".gz" or ".zst".
const char *compression_suffix(compression kind);

// Reads a -z / --compress argument: "gzip" or "zstd"; false for anything else.
bool parse_compression(const char *arg, compression *kind);

class compress_sink {
public:
    explicit compress_sink(compression kind);
    ~compress_sink();
    compress_sink(const compress_sink &) = delete;
    compress_sink &operator=(const compress_sink &) = delete;

    // Starts a member or frame.
    int begin();
    // Compresses n bytes, appending what comes out to *out (maybe nothing yet).
    int add(const char *bytes, size_t n, std::string *out);
    // Ends the member or frame, appending the rest of it to *out.
    int end(std::string *out);

private:
    int run(const char *bytes, size_t n, bool last, std::string *out);
    compression kind_;
    void *state_ = nullptr;  // ISA-L's isal_zstream or a ZSTD_CCtx
    unsigned char *level_buf_ = nullptr;
};

#endif
