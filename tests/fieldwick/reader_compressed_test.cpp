// fieldwick::reader::open on compressed files: each format reads the records of the plain file,
// with the same offsets and lines (positions in the decoded bytes), from a regular file or a
// named pipe; a truncated or corrupt stream fails with the decoder's words after the records
// before it; a range of a compressed file is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fieldwick.hpp"
#include "seeded.h"
#include "temp_dir.h"

namespace {

// What a reader gave: each record's fields, offset and line, then its error.
struct Read {
    std::vector<std::string> records;  // fields joined by '|', then "@offset:line"
    fieldwick::error error;
    std::string message;
};

Read read_all(fieldwick::reader in) {
    Read out;
    fieldwick::record rec;
    while (in.read(rec)) {
        std::string s;
        for (std::string_view f : rec) (s += f) += '|';
        out.records.push_back(s + "@" + std::to_string(rec.byte_offset()) + ":" +
                              std::to_string(rec.line()));
    }
    out.error = in.error();
    out.message = in.message();
    return out;
}

Read read_path(const std::string &path) { return read_all(fieldwick::reader::open(path)); }

// A byte-order mark, then records with quoted fields that hold line breaks and delimiters,
// long enough for many of the reader's blocks and several BGZF blocks.
std::string make_plain() {
    Seeded rng(7);
    std::string s = "\xEF\xBB\xBFid,name,note\n";
    for (int i = 0; s.size() < (1u << 20); i++) {
        s += std::to_string(i) + ",\"name " + std::to_string(rng.below(999)) + "\",";
        if (rng.below(5) == 0)
            s += "\"two\nlines, \"\"quoted\"\"\"";
        else
            s += std::string(rng.below(30), static_cast<char>('a' + rng.below(26)));
        s += rng.below(3) == 0 ? "\r\n" : "\n";
    }
    return s;
}

class ReaderCompressed : public ::testing::Test {
protected:
    static TempDir *dir;
    static Read plain;

    static void SetUpTestSuite() {
        dir = new TempDir;
        const std::string bytes = make_plain();
        dir->write("plain.csv", bytes);
        const std::string third = std::to_string(bytes.size() / 3);
        const std::string command =
            "cd '" + dir->path() +
            "' && gzip -c plain.csv > one.gz && bgzip -c plain.csv > "
            "bgzf.gz && zstd -q -c plain.csv > one.zst && split -b " +
            third +
            " plain.csv part && for p in part*; do zstd -q -c $p; done > many.zst && "
            "xz -0 -c plain.csv > one.xz && bzip2 -1 -c plain.csv > one.bz2";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        plain = read_path(dir->file("plain.csv"));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // name, with its last `cut` bytes dropped and, if flip_at is not 0, the byte that many
    // before its end changed.
    static std::string damaged(const std::string &name, std::size_t cut, std::size_t flip_at) {
        std::string bytes = dir->read(name);
        bytes.resize(bytes.size() - cut);
        if (flip_at) bytes[bytes.size() - flip_at] ^= 0x55;
        const std::string out = "damaged_" + name;
        dir->write(out, bytes);
        return dir->file(out);
    }
};
TempDir *ReaderCompressed::dir = nullptr;
Read ReaderCompressed::plain;

TEST_F(ReaderCompressed, EveryFormatReadsThePlainRecordsAndPlaces) {
    ASSERT_FALSE(plain.error);
    ASSERT_GT(plain.records.size(), 10000u);
    // The mark was skipped and counted: the header starts at byte 3.
    EXPECT_EQ(plain.records[0], "id|name|note|@3:1");
    for (const char *name : {"one.gz", "bgzf.gz", "one.zst", "many.zst", "one.xz", "one.bz2"}) {
        SCOPED_TRACE(name);
        const Read got = read_path(dir->file(name));
        EXPECT_FALSE(got.error) << got.message;
        EXPECT_EQ(got.records, plain.records);
    }
}

// A named pipe cannot be looked at in place: it goes through the decoder, which hands plain
// bytes on unchanged.
TEST_F(ReaderCompressed, NamedPipeIsToldByItsFirstBytes) {
    for (const char *name : {"one.gz", "plain.csv"}) {
        SCOPED_TRACE(name);
        const std::string fifo = dir->file(std::string("fifo_") + name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string bytes = dir->read(name);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
                const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            if (fd >= 0) ::close(fd);
        });
        const Read got = read_path(fifo);
        writer.join();
        EXPECT_FALSE(got.error) << got.message;
        EXPECT_EQ(got.records, plain.records);
    }
}

// Bad streams: the records wholly decoded before the failure are read, each as in the plain
// file, then a read_failed error in the decoder's words, placed in the decoded bytes. A single
// stream hands out its bytes before its checksum is seen, so bad data in it can reach the parser
// as CSV first; its checksum is damaged instead, and BGZF's data, which is checked block by block.
TEST_F(ReaderCompressed, BadStreamFailsWithTheDecodersWordsAfterTheRecordsBeforeIt) {
    struct Case {
        const char *name;
        std::size_t cut;
        std::size_t flip_at;
        std::vector<int> codes;  // the decoder's failures that fit (a flipped byte may be
            // caught as bad data or by the checksum)
    };
    const std::size_t middle = dir->read("bgzf.gz").size() / 2, gzip_crc = 8;
    const Case cases[] = {
        {"one.gz", 100, 0, {CSV_DECODE_TRUNCATED}},
        {"one.zst", 100, 0, {CSV_DECODE_TRUNCATED}},
        {"one.xz", 100, 0, {CSV_DECODE_TRUNCATED}},
        {"one.bz2", 100, 0, {CSV_DECODE_TRUNCATED}},
        {"bgzf.gz", 0, middle, {CSV_DECODE_CORRUPT, CSV_DECODE_CHECKSUM}},
        {"one.gz", 0, gzip_crc, {CSV_DECODE_CHECKSUM}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flip_at ? " flipped" : " cut"));
        const std::string path = damaged(c.name, c.cut, c.flip_at);
        const Read got = read_path(path);
        ASSERT_EQ(got.error.kind, fieldwick::error_kind::read_failed);
        bool known = false;
        for (int code : c.codes) known |= got.message == csv_decode_strerror(code);
        EXPECT_TRUE(known) << got.message;
        EXPECT_STREQ(got.error.message(), got.message.c_str());
        ASSERT_LT(got.records.size(), plain.records.size());
        EXPECT_TRUE(std::equal(got.records.begin(), got.records.end(), plain.records.begin()));
        // The failure lies past the last record read, inside the plain file's bytes.
        EXPECT_LE(got.error.byte, dir->read("plain.csv").size());
        if (!got.records.empty()) {
            const std::string &last = got.records.back();
            const std::uint64_t offset = std::stoull(last.substr(last.rfind('@') + 1));
            EXPECT_GT(got.error.byte, offset);
        }
        // The range-for throws it with the same words.
        fieldwick::reader in = fieldwick::reader::open(path);
        try {
            for (const fieldwick::record &rec : in) (void)rec;
            ADD_FAILURE() << "no exception";
        } catch (const fieldwick::parse_error &e) {
            EXPECT_NE(std::string(e.what()).find(got.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(ReaderCompressed, RangeOfACompressedFileIsRefused) {
    const Read got = read_all(fieldwick::reader::open(dir->file("one.gz"), fieldwick::options{},
                                                      fieldwick::byte_range{0, 1000}));
    EXPECT_TRUE(got.records.empty());
    EXPECT_EQ(got.error.kind, fieldwick::error_kind::bad_range);
    EXPECT_EQ(got.message, "a byte range cannot be read from a compressed file");
    // The plain file's same range reads.
    const Read range = read_all(fieldwick::reader::open(
        dir->file("plain.csv"), fieldwick::options{}, fieldwick::byte_range{0, 1000}));
    EXPECT_FALSE(range.error);
    EXPECT_FALSE(range.records.empty());
}

}  // namespace
