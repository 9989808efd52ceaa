// The in-memory tables of rowsplit, in-process: the values with their counts, the identities of
// files, and the record's line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/file_identity.h"
#include "record_buffers.h"
#include "value_table.h"

namespace {

using namespace std::string_literals;

// Returns the entry number of the field's value, or no_entry. The length handed to find_value is
// the n that hash_value reports, not field.size(), because the bytes from the first NUL on are not
// part of the value.
size_t find(const value_table *t, const std::string &field) {
    size_t n = 0;
    uint64_t hash = hash_value(field.data(), field.size(), &n);
    return find_value(t, field.data(), n, hash);
}

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. The entry
// starts as no_entry, so a failed add that leaves it alone cannot pass for entry 0 in the caller.
size_t add(value_table *t, const std::string &field) {
    size_t n = 0;
    uint64_t hash = hash_value(field.data(), field.size(), &n);
    size_t entry = no_entry;
    EXPECT_EQ(add_value(t, field.data(), n, hash, &entry).code, SPLIT_OK);
    return entry;
}

// Which fields are one value: exactly those equal up to their first NUL byte.
TEST(ValueTable, ValuesAreTheBytesUpToTheFirstNul) {
    struct Case {
        std::string first, second;
        bool same;
    };
    // The s suffix matters wherever a NUL is meant: a plain literal turned into std::string would
    // stop at it, and "a\0b" would silently become "a". The empty value is an ordinary one, equal
    // to any field that starts with a NUL.
    const Case cases[] = {
        {"oslo", "oslo", true},
        {"oslo", "Oslo", false},
        {"oslo", "oslo ", false},
        {"", "", true},
        {"", "\0x"s, true},
        {"a\0b"s, "a\0c"s, true},
        {"a\0b"s, "a", true},
        {"abcdefgh", "abcdefgh", true},  // the 8 bytes read as one number
        {"abcdefgh", "abcdefg", false},
        {"abcdefghij", "abcdefghik", false},
        {"abcdefghij", "abcdefghij\0zz"s, true},
    };
    for (const Case &c : cases) {
        value_table t;
        size_t entry = add(&t, c.first);
        EXPECT_EQ(entry, 0u);
        EXPECT_EQ(find(&t, c.second), c.same ? 0 : no_entry) << c.first << " / " << c.second;
        free_value_table(&t);
    }
}

TEST(ValueTable, ManyValuesKeepTheirNumbersAndCounts) {
    value_table t;
    const size_t count = 20000;  // past many doublings of the table and its index
    for (size_t i = 0; i < count; i++) ASSERT_EQ(add(&t, "v" + std::to_string(i)), i);
    // A new value starts with a count of 1 and a lookup does not change it, so the increment by
    // hand brings every seventh entry to 2: entry 7 has 2 and its neighbour 8 still has 1.
    for (size_t i = 0; i < count; i += 7) {
        const size_t e = find(&t, "v" + std::to_string(i));
        ASSERT_EQ(e, i);
        t.values[e].count++;
    }
    EXPECT_EQ(find(&t, "v" + std::to_string(count)), no_entry);
    EXPECT_EQ(t.values[7].count, 2u);
    EXPECT_EQ(t.values[8].count, 1u);
    EXPECT_STREQ(t.values[123].value, "v123");
    free_value_table(&t);
    EXPECT_EQ(t.size, 0u);
}

TEST(FileIdentity, FindsTheOutputOfEachFile) {
    identity_index ix;
    EXPECT_EQ(find_identity(&ix, 1, 2), no_entry);
    // File i is on device i % 3 with inode i and belongs to output i * 2. Inode 4 is therefore on
    // device 4 % 3 = 1 with output 8, and inode 4998 on device 0 with output 9996.
    for (size_t i = 0; i < 5000; i++)
        ASSERT_TRUE(add_identity(&ix, static_cast<dev_t>(i % 3), static_cast<ino_t>(i), i * 2));
    EXPECT_EQ(find_identity(&ix, 1, 4), 8u);
    EXPECT_EQ(find_identity(&ix, 2, 4), no_entry);  // same inode, another device
    EXPECT_EQ(find_identity(&ix, 0, 4998), 9996u);
    free_identities(&ix);
}

// The record's line: fields quoted and joined, the break field left out under -r.
TEST(RecordBuffers, LinesAsTheyAreWritten) {
    struct Case {
        std::vector<std::string> fields;
        // Position of the field to drop, counted from 1; 0 keeps them all. Dropping the first
        // field must leave no leading delimiter, and dropping the only one leaves just the line
        // feed.
        unsigned long left_out;
        unsigned char delimiter, quote;
        std::string line;
    };
    const Case cases[] = {
        {{"a", "b\"c", ""}, 0, ',', '"', "\"a\",\"b\"\"c\",\"\"\n"},
        {{"a", "b", "c"}, 1, ',', '"', "\"b\",\"c\"\n"},
        {{"a", "b", "c"}, 3, ',', '"', "\"a\",\"b\"\n"},
        {{"k"}, 1, ',', '"', "\n"},
        {{"a", "'"}, 0, ';', '\'', "'a';''''\n"},
        {{"x\r\ny", "\0"s}, 0, ',', '"', "\"x\r\ny\",\"\0\"\n"s},
    };
    for (const Case &c : cases) {
        record_buffers r;
        // A longer record first: its bytes must not show in the next line.
        for (const char *f : {"old1", "old2", "old3", "old4"}) {
            ASSERT_TRUE(store_field(&r, 0, ',', '"', f, 4));
            r.current_field++;
        }
        reset_record(&r);
        for (const std::string &f : c.fields) {
            ASSERT_TRUE(store_field(&r, c.left_out, c.delimiter, c.quote, f.data(), f.size()));
            r.current_field++;
        }
        ASSERT_TRUE(finish_record_line(&r));
        EXPECT_EQ(std::string(r.record_line.data, r.record_line.length), c.line);
        free_record_buffers(&r);
    }
}

// Field 2, the break field, is dropped, so only "name" remains. The header is made before
// reset_record, which empties the record's line, and must outlive that reset.
TEST(RecordBuffers, HeaderIsTheFirstRecordsLine) {
    record_buffers r;
    for (const char *f : {"name", "city"}) {
        ASSERT_TRUE(store_field(&r, 2, ',', '"', f, strlen(f)));
        r.current_field++;
    }
    ASSERT_TRUE(make_header(&r));
    reset_record(&r);
    EXPECT_EQ(std::string(r.header_line.data, r.header_line.length), "\"name\"\n");
    EXPECT_EQ(r.record_line.length, 0u);
    free_record_buffers(&r);
}

}  // namespace
