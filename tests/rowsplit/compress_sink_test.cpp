// compress_sink: what it gives back, member after member, is read back as the bytes given, by
// the library's decoder and by the tools users have; a file reopened between members included.
#include "publish/compress_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fieldwick.h"
#include "temp_dir.h"

namespace {

std::string lines(unsigned from, unsigned count) {
    std::string s;
    for (unsigned i = from; i < from + count; i++)
        s += std::to_string(i) + ",\"city " + std::to_string(i % 97) + "\",x\n";
    return s;
}

std::string decode_with_library(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    csv_decoder *d = csv_decoder_open(fd, 2);
    std::string out;
    char buf[65536];
    long got;
    while ((got = csv_decoder_read(d, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(got, 0) << csv_decode_strerror(csv_decoder_error(d));
    csv_decoder_close(d);
    close(fd);
    return out;
}

TEST(CompressSink, MembersReadBackAsTheBytesGiven) {
    struct Case {
        compression kind;
        const char *tool;  // decompresses the file named after it to standard output
    };
    const Case cases[] = {{compression::gzip, "gzip -dc"}, {compression::zstd, "zstd -q -dc"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        TempDir dir;
        compress_sink sink(c.kind);
        std::string plain, packed;
        // Three members, as a file closed and reopened twice gets them: one given in odd pieces,
        // one empty, one large enough for many blocks of output.
        const std::string parts[] = {lines(0, 300), "", lines(300, 40000)};
        for (const std::string &part : parts) {
            ASSERT_EQ(sink.begin(), 0);
            for (size_t at = 0; at < part.size();) {
                size_t n = std::min<size_t>(part.size() - at, 1 + at % 7001);
                ASSERT_EQ(sink.add(part.data() + at, n, &packed), 0);
                at += n;
            }
            ASSERT_EQ(sink.end(&packed), 0);
            plain += part;
        }
        EXPECT_LT(packed.size(), plain.size() / 3);  // it compressed
        dir.write("out", packed);
        EXPECT_TRUE(decode_with_library(dir.file("out")) == plain);
        std::string command =
            std::string(c.tool) + " '" + dir.file("out") + "' > '" + dir.file("tool") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_TRUE(dir.read("tool") == plain);
    }
}

TEST(CompressSink, NamesAndSuffixes) {
    compression kind = compression::none;
    EXPECT_TRUE(parse_compression("gzip", &kind));
    EXPECT_EQ(kind, compression::gzip);
    EXPECT_TRUE(parse_compression("zstd", &kind));
    EXPECT_EQ(kind, compression::zstd);
    EXPECT_FALSE(parse_compression("xz", &kind));
    EXPECT_STREQ(compression_suffix(compression::gzip), ".gz");
    EXPECT_STREQ(compression_suffix(compression::zstd), ".zst");
    EXPECT_STREQ(compression_suffix(compression::none), "");
}

}  // namespace
