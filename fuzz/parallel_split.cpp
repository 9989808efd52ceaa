// The parallel operations must give one pass's answers. For an input, its settings and block
// sizes taken from the fuzz bytes:
//  - the split points into n ranges: each begins at a record boundary of one pass, and every
//    range read alone with csv_parse_range, the deliveries concatenated, is one pass;
//  - the summaries of blocks of random sizes, combined: each block's bounds are one pass's
//    boundaries and counts, and the partitions read alone are one pass;
//  - csv_count_fd on two or three threads with tiny blocks: one pass's counts, status and
//    failing byte.
//
// Input layout:
//   byte 0  bits 0-2 option bits (strict, all newlines, strict end); bits 3-7 n - 1 (1 to 32)
//   byte 1  delimiter selector, byte 2 quote selector (as parse_split's pick_byte)
//   byte 3  k, the number of block sizes that follow; then k bytes, each a block size (mod 64,
//           0 an empty block), used in turn until the data is covered
//   rest    the data
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldwick.h"
#include "one_pass.h"

namespace {

const unsigned char kSpecial[] = {',', '"', ' ', '\t', '\r', '\n', ';', '\'', 0, 0xFF, 'a', '|'};

unsigned char pick_byte(unsigned char sel) {
    return sel < 0x40 ? kSpecial[sel % sizeof kSpecial] : sel;
}

using fieldwick_reference::one_pass;
using Pass = fieldwick_reference::one_pass_result;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
}

void expect_one_pass(int fd, const std::vector<csv_byte_range> &ranges, const csv_settings &s,
                     const Pass &want, const char *what) {
    int status;
    const std::string events = fieldwick_reference::read_ranges(fd, ranges, s, &status);
    if (events != want.events || status != want.status) fail(what);
}

bool is_boundary(const Pass &want, uint64_t at) {
    for (uint64_t b : want.boundaries)
        if (b == at) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const csv_settings s{static_cast<unsigned char>(data[0] & 7), pick_byte(data[1]),
                         pick_byte(data[2])};
    const size_t n = 1 + (data[0] >> 3);
    size_t k = data[3];
    if (4 + k > size) k = size - 4;
    const std::vector<uint8_t> cuts(data + 4, data + 4 + k);
    const std::string bytes(reinterpret_cast<const char *>(data + 4 + k), size - 4 - k);
    const Pass want = one_pass(bytes, s);

    const int fd = memfd_create("parallel_split", 0);
    if (fd < 0) return 0;
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    // Split points.
    std::vector<csv_byte_range> ranges(n);
    size_t got = csv_split_points(path.c_str(), n, &s, ranges.data());
    if (got == static_cast<size_t>(-1) || got > n) fail("split points failed");
    ranges.resize(got);
    uint64_t at = 0;
    for (const csv_byte_range &r : ranges) {
        if (r.begin != at || r.end <= r.begin || !is_boundary(want, r.begin)) fail("a range");
        at = r.end;
    }
    if (at != bytes.size()) fail("ranges do not cover the input");
    expect_one_pass(fd, ranges, s, want, "split ranges read alone");

    // Summaries of blocks of the sizes given, combined.
    std::vector<uint64_t> offsets{0};
    for (size_t i = 0; offsets.back() < bytes.size(); i++) {
        size_t step = cuts.empty() ? 7 : cuts[i % cuts.size()] % 64;
        if (cuts.size() == 1 && step == 0) step = 1;  // else no block would ever end
        offsets.push_back(std::min<uint64_t>(bytes.size(), offsets.back() + step));
        if (offsets.size() > 4 * bytes.size() + 8) break;
    }
    if (offsets.back() != bytes.size()) offsets.push_back(bytes.size());
    std::vector<csv_block_summary> sums(offsets.size() - 1);
    for (size_t i = 0; i + 1 < offsets.size(); i++)
        if (csv_summarize_block(bytes.data() + offsets[i], offsets[i + 1] - offsets[i], offsets[i],
                                &s, &sums[i]) != 0)
            fail("summary failed");
    std::vector<csv_block_bounds> bounds(sums.size());
    if (csv_combine_summaries(sums.data(), sums.size(), bounds.data()) != 0) fail("combine");
    std::vector<csv_byte_range> parts;
    for (size_t i = 0; i < bounds.size(); i++) {
        size_t b = 0;
        while (b < want.boundaries.size() && want.boundaries[b] < offsets[i]) b++;
        const bool after_failure = want.status == CSV_STATUS_PARSE && b < want.boundaries.size() &&
                                   want.boundaries[b] > want.error_offset;
        if (b < want.boundaries.size() && !after_failure) {
            if (bounds[i].begin != want.boundaries[b]) fail("a block's begin");
            if (bounds[i].records_before != want.records_at[b]) fail("records before a begin");
            uint64_t lines = 0;
            for (uint64_t j = 0; j < bounds[i].begin; j++) lines += bytes[j] == '\n';
            if (bounds[i].lines_before != lines) fail("lines before a begin");
        } else if (bounds[i].begin != bytes.size()) {
            fail("a block with no boundary of its own");
        }
        if (bounds[i].end != (i + 1 < bounds.size() ? bounds[i + 1].begin : bytes.size()))
            fail("a block's end");
        if (bounds[i].begin < bounds[i].end) parts.push_back({bounds[i].begin, bounds[i].end});
    }
    expect_one_pass(fd, parts, s, want, "partitions read alone");

    // Counting on threads with tiny blocks.
    csv_plan plan = {2u + static_cast<unsigned>(k % 2),
                     1 + k % 13,
                     1 + size_t{data[3]} % 5,
                     nullptr,
                     nullptr,
                     nullptr,
                     0};
    csv_file_counts c;
    if (lseek(fd, 0, SEEK_SET) != 0 || csv_count_fd(fd, &s, &plan, &c) != 0) fail("count failed");
    if (c.records != want.records || c.fields != want.fields || c.status != want.status ||
        (want.status != 0 && c.error_offset != want.error_offset))
        fail("counts");
    close(fd);
    return 0;
}
