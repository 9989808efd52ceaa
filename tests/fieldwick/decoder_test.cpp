// csv_decoder: every format and shape of compressed file decodes to the plain bytes, through a
// file or a pipe, on one thread or several, read in pieces of any size; bad streams fail with
// the reason, and never hand out bytes that are not in the plain data.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fieldwick.h"
#include "format_sniff.h"
#include "member_framing.h"
#include "seeded.h"
#include "temp_dir.h"

namespace {

// Records of the mixed kinds a CSV export holds, from a seed: long enough for several BGZF
// blocks and several of the decoder's units of BGZF blocks (4 MiB each).
std::string make_plain(size_t size) {
    Seeded rng(23);
    std::string s;
    while (s.size() < size) {
        s +=
            std::to_string(rng.below(100000)) + ",\"name " + std::to_string(rng.below(999)) + "\",";
        for (unsigned i = rng.below(40); i > 0; i--) s += static_cast<char>('a' + rng.below(26));
        s += "\n";
    }
    return s;
}

void run_shell(const std::string &command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

// The plain file and its compressed forms, made once for the suite by the tools users have.
class Compressed : public ::testing::Test {
protected:
    static TempDir *dir;
    static std::string plain;
    static std::string slice;  // the start of plain, for the slower formats
    static std::string small;  // one short record: a file of a single small member or frame

    static void SetUpTestSuite() {
        dir = new TempDir;
        plain = make_plain(5u << 20);
        slice = plain.substr(0, 300000);
        small = "id,name\n1,x\n";
        dir->write("plain.csv", plain);
        dir->write("small.csv", small);
        dir->write("slice.csv", slice);
        std::string d = "cd '" + dir->path() + "' && ";
        // Thirds of the files, each compressed alone, for files of many members or frames.
        for (const std::string *whole : {&plain, &slice}) {
            const char *prefix = whole == &plain ? "part" : "slice";
            size_t third = whole->size() / 3;
            for (int i = 0; i < 3; i++)
                dir->write(prefix + std::to_string(i),
                           whole->substr(i * third, i == 2 ? std::string::npos : third));
        }
        // Frames of sizes that rise and fall, more than the decoder queues at once: the buffers
        // of units handed out are reused for later ones, larger and smaller.
        const size_t varied[] = {30000, 700000, 5000, 250000};
        size_t frames = 0;
        for (size_t at = 0; at < plain.size(); at += varied[frames++ % 4])
            dir->write("vpart" + std::to_string(frames), plain.substr(at, varied[frames % 4]));
        run_shell(d + "for i in $(seq 0 " + std::to_string(frames - 1) +
                  "); do zstd -q -c vpart$i; done > varied.zst");
        run_shell(d +
                  "gzip -1 -c plain.csv > one.gz && "
                  "for i in 0 1 2; do gzip -c part$i; done > many.gz && "
                  "bgzip -c plain.csv > bgzf.gz && "
                  "head -c 100000 plain.csv | bgzip -c > part_a.bgz && "
                  "tail -c +100001 plain.csv | gzip -c > part_b.gz && "
                  "cat part_a.bgz part_b.gz > bgzf_then_gzip.gz && "
                  "zstd -q -1 -c plain.csv > one.zst && "
                  "cat plain.csv | zstd -q -1 -c > unsized.zst && "
                  "for i in 0 1 2; do zstd -q -c part$i; done > many.zst && "
                  "pzstd -q -p 4 -c plain.csv > pzstd.zst && "
                  "xz -0 -c slice.csv > one.xz && "
                  "for i in 0 1 2; do xz -0 -c slice$i; done > many.xz && "
                  "bzip2 -1 -c slice.csv > one.bz2 && "
                  "for i in 0 1 2; do bzip2 -1 -c slice$i; done > many.bz2 && "
                  "gzip -c small.csv > small.gz && zstd -q -c small.csv > small.zst && "
                  "xz -c small.csv > small.xz && bzip2 -c small.csv > small.bz2");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
};
TempDir *Compressed::dir = nullptr;
std::string Compressed::plain;
std::string Compressed::slice;
std::string Compressed::small;

struct Decoded {
    std::string bytes;
    int error = CSV_DECODE_OK;
    int format = -1;
    int saved_errno = 0;
    uint64_t consumed = 0;
};

// Reads everything through a decoder, in pieces of sizes from the seed (or all `piece` when
// the seed is 0), until the end or a failure.
Decoded decode_fd(int fd, unsigned threads, size_t piece, unsigned seed) {
    Decoded out;
    csv_decoder *d = csv_decoder_open(fd, threads);
    if (!d) {
        ADD_FAILURE() << "csv_decoder_open: " << strerror(errno);
        return out;
    }
    out.format = csv_decoder_format(d);
    Seeded rng(seed);
    std::vector<char> buf(piece);
    for (;;) {
        size_t n = seed ? 1 + rng.below(static_cast<unsigned>(piece)) : piece;
        long got = csv_decoder_read(d, buf.data(), n);
        if (got < 0) {
            out.saved_errno = errno;
            out.error = csv_decoder_error(d);
            // A failure stays.
            EXPECT_EQ(csv_decoder_read(d, buf.data(), n), -1);
            break;
        }
        if (got == 0) break;
        EXPECT_LE(static_cast<size_t>(got), n);
        out.bytes.append(buf.data(), static_cast<size_t>(got));
    }
    out.consumed = csv_decoder_consumed(d);
    EXPECT_EQ(csv_decoder_produced(d), out.bytes.size());
    csv_decoder_close(d);
    return out;
}

Decoded decode_file(const std::string &path, unsigned threads, size_t piece, unsigned seed) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    Decoded out = decode_fd(fd, threads, piece, seed);
    close(fd);
    return out;
}

// The same through a pipe whose writer hands over a few bytes at a time, so that the first read
// gets fewer bytes than the format's magic.
Decoded decode_pipe(const std::string &bytes, unsigned threads, size_t piece) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0, step = 3;
        while (at < bytes.size()) {
            size_t n = std::min(step, bytes.size() - at);
            ssize_t w = write(fds[1], bytes.data() + at, n);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
            step = 65536;
        }
        close(fds[1]);
    });
    Decoded out = decode_fd(fds[0], threads, piece, 0);
    writer.join();
    close(fds[0]);
    return out;
}

struct Shape {
    const char *file;
    int format;
    bool sliced = false;  // made from the slice, not the whole plain file
};
const Shape shapes[] = {
    {"one.gz", CSV_FORMAT_GZIP},          {"many.gz", CSV_FORMAT_GZIP},
    {"bgzf.gz", CSV_FORMAT_GZIP},         {"bgzf_then_gzip.gz", CSV_FORMAT_GZIP},
    {"one.zst", CSV_FORMAT_ZSTD},         {"unsized.zst", CSV_FORMAT_ZSTD},
    {"many.zst", CSV_FORMAT_ZSTD},        {"pzstd.zst", CSV_FORMAT_ZSTD},
    {"varied.zst", CSV_FORMAT_ZSTD},      {"one.xz", CSV_FORMAT_XZ, true},
    {"many.xz", CSV_FORMAT_XZ, true},     {"one.bz2", CSV_FORMAT_BZIP2, true},
    {"many.bz2", CSV_FORMAT_BZIP2, true}, {"plain.csv", CSV_FORMAT_PLAIN},
};

TEST_F(Compressed, EveryShapeDecodesToThePlainBytes) {
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.file);
        std::string path = dir->file(s.file);
        const std::string &want = s.sliced ? slice : plain;
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Decoded whole = decode_file(path, threads, 1 << 20, 0);
            EXPECT_EQ(whole.format, s.format);
            EXPECT_EQ(whole.error, CSV_DECODE_OK) << csv_decode_strerror(whole.error);
            EXPECT_TRUE(whole.bytes == want) << whole.bytes.size() << " bytes, not " << want.size();
            EXPECT_EQ(whole.consumed, dir->read(s.file).size());
        }
        // Odd piece sizes meet every border between the units handed out.
        Decoded pieces = decode_file(path, 3, 70000, 7);
        EXPECT_EQ(pieces.error, CSV_DECODE_OK);
        EXPECT_TRUE(pieces.bytes == want);
        Decoded piped = decode_pipe(dir->read(s.file), 4, 1 << 16);
        EXPECT_EQ(piped.error, CSV_DECODE_OK);
        EXPECT_TRUE(piped.bytes == want);
    }
}

TEST_F(Compressed, SmallFilesAndTinyReads) {
    for (const char *name : {"small.gz", "small.zst", "small.xz", "small.bz2", "small.csv"}) {
        SCOPED_TRACE(name);
        Decoded byte_at_a_time = decode_file(dir->file(name), 2, 1, 0);
        EXPECT_EQ(byte_at_a_time.error, CSV_DECODE_OK);
        EXPECT_EQ(byte_at_a_time.bytes, small);
        Decoded piped = decode_pipe(dir->read(name), 2, 5);
        EXPECT_EQ(piped.bytes, small);
    }
}

TEST(Decoder, PlainLookalikesAndEmptyInputPassThrough) {
    TempDir dir;
    // Text that starts as a bzip2 or gzip header would, but goes on as text.
    const std::string cases[] = {"", "B", "BZh9,city\n1,Oslo\n", "\x1f\x8b,a\n",
                                 std::string("\x28\xb5\x2f", 3)};
    for (const std::string &text : cases) {
        dir.write("t.csv", text);
        Decoded got = decode_file(dir.file("t.csv"), 2, 4096, 0);
        EXPECT_EQ(got.format, CSV_FORMAT_PLAIN);
        EXPECT_EQ(got.bytes, text);
        EXPECT_EQ(got.error, CSV_DECODE_OK);
    }
}

// A damaged file: what was changed, and the failures a decoder may give for it.
struct Damage {
    const char *file;
    const char *how;  // "cut N": keep N% of the bytes; "cut-1": drop the last byte; "flip N":
        // flip a byte N% into the file; "tail": append bytes that start no member
    std::vector<int> errors;
};

std::string damaged(std::string bytes, const std::string &how) {
    if (how.rfind("cut-", 0) == 0)
        bytes.resize(bytes.size() - std::stoul(how.substr(4)));
    else if (how.rfind("cut ", 0) == 0)
        bytes.resize(bytes.size() * std::stoul(how.substr(4)) / 100);
    else if (how.rfind("flip ", 0) == 0)
        bytes[bytes.size() * std::stoul(how.substr(5)) / 100] ^= 0x55;
    else if (how == "tail")
        bytes += "not compressed\n";
    return bytes;
}

TEST_F(Compressed, DamagedStreamsFailWithTheReason) {
    const int truncated = CSV_DECODE_TRUNCATED, corrupt = CSV_DECODE_CORRUPT,
              checksum = CSV_DECODE_CHECKSUM, trailing = CSV_DECODE_TRAILING;
    const Damage cases[] = {
        {"one.gz", "cut 50", {truncated}},
        {"one.gz", "cut-1", {truncated}},
        {"one.gz", "flip 50", {corrupt, checksum}},
        {"one.gz", "tail", {trailing}},
        {"many.gz", "cut 50", {truncated}},
        {"bgzf.gz", "cut 50", {truncated}},
        {"bgzf.gz", "cut-30", {truncated}},
        {"bgzf.gz", "flip 60", {corrupt, checksum}},
        {"bgzf.gz", "tail", {trailing}},
        {"one.zst", "cut 50", {truncated}},
        {"one.zst", "cut-1", {truncated}},
        {"one.zst", "flip 50", {corrupt, checksum}},
        {"many.zst", "flip 80", {corrupt, checksum}},
        {"pzstd.zst", "cut 70", {truncated}},
        {"pzstd.zst", "tail", {trailing}},
        {"one.xz", "cut 50", {truncated}},
        {"one.xz", "flip 50", {corrupt, checksum}},
        {"one.xz", "tail", {corrupt, trailing}},
        {"one.bz2", "cut 50", {truncated}},
        {"one.bz2", "flip 50", {corrupt, checksum}},
        {"many.bz2", "tail", {trailing}},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.how);
        dir->write("damaged", damaged(dir->read(c.file), c.how));
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Decoded got = decode_file(dir->file("damaged"), threads, 1 << 16, 0);
            EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), got.error), c.errors.end())
                << "error " << got.error << ": " << csv_decode_strerror(got.error);
            EXPECT_EQ(got.saved_errno, EIO);
        }
    }
}

// Which members go to the workers: the decoding above equals the plain bytes either way, so this
// is where a framing that sent nothing to the workers, or cut a member wrongly, shows.
TEST_F(Compressed, MembersOfKnownSizeGoToWorkers) {
    struct Case {
        const char *file;
        std::vector<frame_kind> kinds;  // of the first members, in order
    };
    const Case cases[] = {
        {"bgzf.gz", {FRAME_UNIT, FRAME_UNIT, FRAME_UNIT}},
        {"bgzf_then_gzip.gz", {FRAME_UNIT, FRAME_UNIT}},
        {"one.gz", {FRAME_STREAM}},
        {"many.zst", {FRAME_UNIT, FRAME_UNIT, FRAME_UNIT}},
        {"pzstd.zst", {FRAME_SKIP, FRAME_UNIT}},
        // One frame of unknown size bound by its blocks; one of 5 MiB that states it.
        {"unsized.zst", {FRAME_UNIT}},
        {"one.zst", {FRAME_UNIT}},
        {"one.xz", {FRAME_STREAM}},
        {"one.bz2", {FRAME_STREAM}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = dir->read(c.file);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
        int format = sniff_format(p, bytes.size());
        size_t at = 0;
        for (frame_kind want : c.kinds) {
            ASSERT_LT(at, bytes.size());
            frame_info f = frame_member(format, p + at, bytes.size() - at, 1);
            ASSERT_EQ(f.kind, want) << "member at " << at;
            if (f.kind == FRAME_STREAM) break;
            // A unit's length ends where the next member starts.
            at += f.length;
            if (at < bytes.size()) {
                EXPECT_NE(frame_member(format, p + at, bytes.size() - at, 1).kind,
                          FRAME_NOT_MEMBER);
            }
        }
        // Cut short, the first member asks for more bytes instead of being framed.
        if (c.kinds[0] == FRAME_UNIT) {
            EXPECT_EQ(frame_member(format, p, 100, 0).kind, FRAME_NEED_MORE);
        }
    }
}

TEST(Decoder, ReadFailureKeepsTheSystemReason) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // A descriptor open for writing only cannot be read: open fails at its first read.
    errno = 0;
    EXPECT_EQ(csv_decoder_open(fds[1], 1), nullptr);
    EXPECT_EQ(errno, EBADF);
    close(fds[1]);
}

TEST(Decoder, MessagesAndNames) {
    EXPECT_STREQ(csv_decode_strerror(CSV_DECODE_TRUNCATED), "compressed data ends early");
    EXPECT_STREQ(csv_decode_strerror(99), "invalid status code");
    EXPECT_STREQ(csv_format_name(CSV_FORMAT_ZSTD), "zstd");
    EXPECT_STREQ(csv_format_name(-1), "unknown");
}

}  // namespace
