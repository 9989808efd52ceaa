// The quoting writer that puts rowsplit's lines together, against the library's own writer of
// the quoted form (csv_write2): the same bytes for every field, short ones (the block copy) and
// long ones (runs between quote bytes copied whole) alike, appended after what the line holds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include "fieldwick.h"
#include "line_buffer.h"

namespace {

std::string reference(const std::string &field, unsigned char quote) {
    std::string out(2 * field.size() + 2, '\0');
    size_t n = csv_write2(&out[0], out.size(), field.data(), field.size(), quote);
    out.resize(n);
    return out;
}

TEST(LineBuffer, QuotedFieldsMatchTheLibraryWriter) {
    std::mt19937 rng(7);
    for (unsigned char quote : {'"', '\'', '\0', '\xff'}) {
        line_buffer line = {nullptr, 0, 0};
        std::string expected;
        for (int i = 0; i < 2000; i++) {
            // Lengths around every step of the block copy, and past the switch to the long path.
            size_t length = i % 10 == 0 ? rng() % 9000 : rng() % 70;
            std::string field;
            for (size_t j = 0; j < length; j++) {
                unsigned pick = rng() % 8;
                field += pick == 0   ? static_cast<char>(quote)
                         : pick == 1 ? static_cast<char>(rng() % 256)
                                     : 'a' + rng() % 26;
            }
            // Every third field goes in after a delimiter, the way a record's later fields do.
            if (i % 3 == 0) {
                line_append_field(&line, true, ';', field.data(), field.size(), quote);
                expected += ';';
            } else {
                line_append_quoted(&line, field.data(), field.size(), quote);
            }
            expected += reference(field, quote);
            ASSERT_EQ(std::string(line.data, line.length), expected)
                << "quote " << int(quote) << ", field " << i << " of length " << length;
            if (i % 100 == 99) {
                line.length = 0;
                expected.clear();
            }
        }
        line_release(&line);
        EXPECT_EQ(line.data, nullptr);
        EXPECT_EQ(line.length, 0u);
    }
}

// A field that ends just before an unreadable page: the block copy must not read its last bytes
// as a block reaching into that page. Every length up to 40, each ending at the page's end.
TEST(LineBuffer, FieldAtTheEndOfAPageIsReadOnlyWithinIt) {
    long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *end = static_cast<char *>(map) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    for (size_t length = 0; length <= 40; length++) {
        char *field = end - length;
        for (size_t j = 0; j < length; j++)
            field[j] = j % 3 == 0 ? '"' : static_cast<char>('a' + j);
        line_buffer line = {nullptr, 0, 0};
        line_append_quoted(&line, field, length, '"');
        EXPECT_EQ(std::string(line.data, line.length), reference(std::string(field, length), '"'))
            << "length " << length;
        line_release(&line);
    }
    munmap(map, 2 * page);
}

TEST(LineBuffer, EmptyFieldIsTwoQuoteBytes) {
    line_buffer line = {nullptr, 0, 0};
    line_append_quoted(&line, nullptr, 0, '"');
    line_append_byte(&line, ',');
    line_append_quoted(&line, "", 0, '"');
    EXPECT_EQ(std::string(line.data, line.length), "\"\",\"\"");
    line_release(&line);
}

}  // namespace

namespace {

// Memory that cannot be had is answered, not fatal, and leaves the line as it was: the run that
// asked still has to take back its files.
TEST(LineBuffer, RefusedGrowthLeavesTheLineAsItWas) {
    line_buffer line = {nullptr, 0, 0};
    ASSERT_TRUE(line_append(&line, "abc", 3));
    const size_t huge = static_cast<size_t>(-1) - 1;
    EXPECT_FALSE(line_reserve(&line, huge));
    EXPECT_FALSE(line_append_quoted_long(&line, "x", huge / 2, '"'));
    EXPECT_FALSE(line_append_field(&line, true, ',', "x", huge / 2, '"'));
    EXPECT_EQ(std::string(line.data, line.length), "abc");
    line_release(&line);
}

}  // namespace
