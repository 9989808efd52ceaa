// The decoder's front end on any bytes: a truncated, flipped or made-up stream never crashes,
// never loops, and never reads or writes out of bounds. Each input is decoded twice, once
// streamed on one thread and once with workers, in pieces whose sizes come from the input; a read
// returns at most the bytes asked for, a failure stays, and when both decodings succeed they
// hand out the same bytes.
//
// Input layout:
//   byte 0  the read size, 1 + byte * 37 bytes
//   rest    the stream, given to the decoder through a memory file descriptor
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fieldwick.h"

namespace {

struct Outcome {
    std::string bytes;
    int error;
};

Outcome decode(const uint8_t *data, size_t size, unsigned threads, size_t piece) {
    int fd = memfd_create("stream", 0);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    lseek(fd, 0, SEEK_SET);
    csv_decoder *d = csv_decoder_open(fd, threads);
    if (!d) abort();  // only a failed read or allocation may refuse, and neither happens here
    Outcome out{std::string(), CSV_DECODE_OK};
    std::vector<char> buf(piece);
    for (;;) {
        long got = csv_decoder_read(d, buf.data(), piece);
        if (got < 0) {
            out.error = csv_decoder_error(d);
            if (out.error == CSV_DECODE_OK || csv_decoder_read(d, buf.data(), piece) != -1) abort();
            break;
        }
        if (static_cast<size_t>(got) > piece) abort();
        if (got == 0) break;
        out.bytes.append(buf.data(), static_cast<size_t>(got));
    }
    if (csv_decoder_produced(d) != out.bytes.size() || csv_decoder_consumed(d) > size) abort();
    csv_decoder_close(d);
    close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + static_cast<size_t>(data[0]) * 37;
    Outcome streamed = decode(data + 1, size - 1, 1, piece);
    Outcome parallel = decode(data + 1, size - 1, 3, piece);
    if (streamed.error == CSV_DECODE_OK && parallel.error == CSV_DECODE_OK &&
        streamed.bytes != parallel.bytes)
        abort();
    return 0;
}
