// fieldwick::writer on each target (stream, descriptor, std::string, std::ostream) writing the
// same bytes, large fields included; row() with numbers that read back as the same values; and
// each target on a full device, with the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "fieldwick.hpp"

namespace {

// Records of every kind the writer treats apart: short plain fields, fields that need quotes,
// a lone empty field, one far larger than the writer's buffer, and a row of numbers.
void write_sample(fieldwick::writer &w) {
    EXPECT_EQ(w.record({"name", "note"}), 0);
    EXPECT_EQ(w.record({"Ann", " says \"hi\", leaves"}), 0);
    EXPECT_EQ(w.record({""}), 0);
    const std::string big(200000, 'q');
    EXPECT_EQ(w.record({"big", big + "\n" + big}), 0);
    EXPECT_EQ(w.row("n", 42, -7, 0.5, std::numeric_limits<std::uint64_t>::max()), 0);
}

const char *const kBigHead = "name,note\nAnn,\" says \"\"hi\"\", leaves\"\n\"\"\nbig,\"";

// Writes the sample through the stream writer into memory: what every target must hold.
std::string through_stream() {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    {
        fieldwick::writer w(out);
        write_sample(w);
        EXPECT_EQ(w.flush(), 0);
    }
    std::fclose(out);
    std::string bytes(text, size);
    std::free(text);
    return bytes;
}

TEST(WriterTargets, EveryTargetHoldsTheSameBytes) {
    const std::string want = through_stream();
    ASSERT_EQ(want.compare(0, std::strlen(kBigHead), kBigHead), 0);
    ASSERT_EQ(want.substr(want.size() - 33), "n,42,-7,0.5,18446744073709551615\n");

    std::string appended = "kept:";
    {
        fieldwick::writer w(appended);
        write_sample(w);
    }  // handed over when the writer goes
    EXPECT_EQ(appended, "kept:" + want);

    std::ostringstream os;
    {
        fieldwick::writer w(os);
        write_sample(w);
        EXPECT_EQ(w.flush(), 0);
    }
    EXPECT_EQ(os.str(), want);

    std::FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    {
        fieldwick::writer w(fileno(tmp));
        write_sample(w);
        EXPECT_EQ(w.flush(), 0);
        EXPECT_FALSE(w.error());
    }
    std::string from_fd(want.size() + 1, '\0');
    ASSERT_EQ(pread(fileno(tmp), &from_fd[0], from_fd.size(), 0),
              static_cast<ssize_t>(want.size()));
    from_fd.resize(want.size());
    EXPECT_EQ(from_fd, want);
    std::fclose(tmp);
}

TEST(WriterTargets, NumbersReadBackAsTheSameValues) {
    const double doubles[] = {
        0.1, 1.0 / 3, -0.0, 1e300, 5e-324, 123456789.125, std::numeric_limits<double>::max()};
    std::string out;
    {
        fieldwick::writer w(out);
        for (double d : doubles)
            EXPECT_EQ(w.row(d, static_cast<float>(d), std::numeric_limits<std::int64_t>::min(),
                            static_cast<unsigned char>(200)),
                      0);
    }
    fieldwick::reader in{std::string_view(out)};
    fieldwick::record rec;
    for (double d : doubles) {
        ASSERT_TRUE(in.read(rec));
        EXPECT_EQ(rec.get<double>(0), d);
        EXPECT_EQ(std::signbit(rec.get<double>(0)), std::signbit(d));
        EXPECT_EQ(rec.get<float>(1), static_cast<float>(d));
        EXPECT_EQ(rec.get<std::int64_t>(2), std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(rec[3], "200");  // a number, not a character
    }
    EXPECT_FALSE(in.read(rec));
    EXPECT_FALSE(in.error());
}

// On a full device every target fails at the hand-over, keeps the system's reason, and stays
// failed.
TEST(WriterTargets, FullDeviceGivesTheSystemsReason) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    std::FILE *stream = std::fopen("/dev/full", "w");
    const int fd = open("/dev/full", O_WRONLY);
    std::ofstream file("/dev/full");
    ASSERT_TRUE(stream && fd >= 0 && file);
    struct Case {
        const char *name;
        std::function<fieldwick::writer *()> make;
        bool errno_known;  // an ostream need not leave errno behind
    } cases[] = {
        {"stream", [&] { return new fieldwick::writer(stream); }, true},
        {"descriptor", [&] { return new fieldwick::writer(fd); }, true},
        {"ostream", [&] { return new fieldwick::writer(file); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fieldwick::writer> w(c.make());
        EXPECT_EQ(w->record({"a", "b"}), 0);  // held in the buffer so far
        EXPECT_EQ(w->flush(), EOF);
        EXPECT_FALSE(w->usable());
        EXPECT_EQ(w->error().kind, fieldwick::error_kind::write_failed);
        if (c.errno_known || w->error().system_errno) {
            EXPECT_EQ(w->error().system_errno, ENOSPC);
            EXPECT_STREQ(w->error().message(), std::strerror(ENOSPC));
        }
        EXPECT_EQ(w->row(1), EOF);
    }
    std::fclose(stream);
    close(fd);
}

TEST(WriterTargets, UnusableSetupsSayWhy) {
    fieldwick::writer null_stream(static_cast<std::FILE *>(nullptr));
    EXPECT_EQ(null_stream.error().kind, fieldwick::error_kind::write_failed);
    EXPECT_EQ(null_stream.error().system_errno, EBADF);
    fieldwick::writer bad_fd(-1);
    EXPECT_EQ(bad_fd.error().system_errno, EBADF);
    std::string out;
    fieldwick::writer same_bytes(out, fieldwick::quote_style::as_needed, ',', ',');
    EXPECT_EQ(same_bytes.error().kind, fieldwick::error_kind::bad_setup);
    EXPECT_EQ(same_bytes.row("x"), EOF);
    EXPECT_EQ(out, "");
    fieldwick::writer fine(out);
    EXPECT_FALSE(fine.error());
    EXPECT_TRUE(fine.usable());
}

}  // namespace
