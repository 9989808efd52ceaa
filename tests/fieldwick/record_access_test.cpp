// The accessors of fieldwick::record and fieldwick::owned_record: checked and named access,
// typed conversions at the limits of each type, the conversion error with its place, and owned
// records that outlive later reads and their reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fieldwick.hpp"

namespace {

// Reads the record after the header of `input`, keeping the reader for the record's lifetime.
struct OneRecord {
    // Declared before the record, so it is constructed first and destroyed last.
    fieldwick::reader in;
    fieldwick::record rec;
    // The checks are EXPECT ones because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit OneRecord(std::string_view input) : in(input) {
        EXPECT_TRUE(in.read_header());
        EXPECT_TRUE(in.read(rec));
    }
};

TEST(RecordAccess, CheckedAndNamed) {
    // The header has three names but the record only two fields, so index 2 has a name and no
    // value.
    OneRecord r("id,name,id\n7,Ann\n");
    EXPECT_EQ(r.rec.at(1), "Ann");
    EXPECT_THROW(r.rec.at(2), std::out_of_range);
    EXPECT_EQ(r.rec["name"], "Ann");
    EXPECT_EQ(r.rec["id"], "7");  // the first of two
    EXPECT_THROW(r.rec["nam"], std::out_of_range);  // no such name
    EXPECT_THROW(r.rec.get<int>(2), std::out_of_range);  // past the end
    EXPECT_EQ(r.rec.get<int>("id"), 7);
    // try_get folds a missing field, an unknown name and a failed conversion into one empty
    // result, where get throws a different exception for a missing field than for a failed
    // conversion.
    EXPECT_EQ(r.rec.try_get<int>("name"), std::nullopt);  // does not convert
    EXPECT_EQ(r.rec.try_get<int>(2), std::nullopt);  // past the end
    EXPECT_EQ(r.rec.try_get<int>("nope"), std::nullopt);  // no such name

    // Without read_header there are no names.
    fieldwick::reader bare(std::string_view("a\n"));
    fieldwick::record rec;
    ASSERT_TRUE(bare.read(rec));
    EXPECT_THROW(rec["a"], std::out_of_range);
}

// Checks try_get and get against each other. An empty want means the field must not convert, and
// get must then throw parse_error, not out_of_range, because the field exists.
template <class T>
void expect_converts(const std::string &field, std::optional<T> want) {
    // An empty field is written as a pair of quotes, since a bare empty line would be skipped and
    // leave no record to read.
    OneRecord r("x\n" + (field.empty() ? std::string("\"\"") : field) + "\n");
    const std::optional<T> got = r.rec.try_get<T>(0);
    EXPECT_EQ(got, want) << "field [" << field << "]";
    if (want)
        EXPECT_EQ(r.rec.get<T>(0), *want);
    else
        EXPECT_THROW(r.rec.get<T>(0), fieldwick::parse_error) << "field [" << field << "]";
}

// The decimal digits of n + 1.
std::string plus_one(std::string digits) {
    // Works on the text because the result may not fit any integer type. Trailing nines turn to
    // zeros and the digit before them goes up: "199" becomes "200". The input must be digits only,
    // without a sign.
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    // Every digit was a nine, so the number grows by one place: "99" has become "00" and returns
    // as "100".
    if (i == 0) return "1" + digits;
    ++digits[i - 1];
    return digits;
}

template <class T>
void expect_integer_limits() {
    using L = std::numeric_limits<T>;
    expect_converts<T>(std::to_string(L::max()), L::max());
    expect_converts<T>(std::to_string(L::min()), L::min());
    expect_converts<T>(plus_one(std::to_string(L::max())), std::nullopt);
    // For a signed type the minus sign is cut off before adding one and put back after: -128 gives
    // "128", then "129", then "-129". An unsigned type has 0 as its minimum, so the value just
    // below is -1.
    expect_converts<T>(L::is_signed ? "-" + plus_one(std::to_string(L::min()).substr(1)) : "-1",
                       std::nullopt);
}

TEST(RecordAccess, IntegersAtTheirLimits) {
    // The eight-bit types are character types in C++, so these two also check that the field is
    // read as a number and not as a single character.
    expect_integer_limits<std::int8_t>();
    expect_integer_limits<std::uint8_t>();
    expect_integer_limits<std::int16_t>();
    expect_integer_limits<std::uint16_t>();
    expect_integer_limits<std::int32_t>();
    expect_integer_limits<std::uint32_t>();
    expect_integer_limits<std::int64_t>();
    expect_integer_limits<std::uint64_t>();
}

TEST(RecordAccess, WholeFieldOrNothing) {
    // A valid start is not enough: "1x", "0x10" and "1.5" all begin with digits an integer parse
    // would take, and the rest must make them fail.
    for (const char *field : {"", " 1", "1 ", "+1", "1x", "0x10", "1.5", "--1"})
        expect_converts<int>(field, std::nullopt);
    expect_converts<int>("-0", 0);
    expect_converts<int>("007", 7);
}

TEST(RecordAccess, FloatingPointAtItsLimits) {
    expect_converts<double>("1.7976931348623157e308", std::numeric_limits<double>::max());
    // The smallest subnormal value has to convert; it must not be rejected as an underflow.
    expect_converts<double>("4.9406564584124654e-324", std::numeric_limits<double>::denorm_min());
    // Too large a number is a failed conversion and does not turn into infinity, although the text
    // "inf" does convert, as the end of this test shows.
    expect_converts<double>("1e309", std::nullopt);
    expect_converts<double>("-2.5E-3", -0.0025);
    expect_converts<double>("1e", std::nullopt);
    expect_converts<double>("", std::nullopt);
    expect_converts<double>(" 1.5", std::nullopt);
    expect_converts<float>("3.4028235e38", std::numeric_limits<float>::max());
    // This value fits a double but not a float, so the range that counts is that of the type asked
    // for.
    expect_converts<float>("3.5e38", std::nullopt);
    expect_converts<float>("0.1", 0.1f);
    OneRecord r("x\ninf\n");
    EXPECT_TRUE(std::isinf(r.rec.get<double>(0)));
}

TEST(RecordAccess, TextTakesTheBytesAsTheyAre) {
    // Quotes protect the outer spaces from trimming, and the doubled quote inside stands for one.
    // The second field is empty, which is valid text.
    OneRecord r("a,b\n\" x\"\"y \",\n");
    EXPECT_EQ(r.rec.get<std::string_view>(0), " x\"y ");
    EXPECT_EQ(r.rec.get<std::string>("b"), "");
}

TEST(RecordAccess, ConversionErrorNamesItsPlace) {
    fieldwick::reader in(std::string_view("n,v\n1,2\n\n2,x\n"));
    ASSERT_TRUE(in.read_header());
    fieldwick::record rec;
    ASSERT_TRUE(in.read(rec));
    ASSERT_TRUE(in.read(rec));
    try {
        rec.get<double>("v");
        ADD_FAILURE() << "no throw";
    } catch (const fieldwick::parse_error &e) {
        EXPECT_EQ(e.error().kind, fieldwick::error_kind::conversion);
        EXPECT_EQ(e.error().record, 2u);
        EXPECT_EQ(e.error().line, 4u);
        EXPECT_EQ(e.error().field, 1u);
        // The byte is where the record starts, not the field: the x itself is at byte 11.
        EXPECT_EQ(e.error().byte, 9u);
        // The structured values count record, field and byte from 0 while the text counts them
        // from 1, so 2, 1 and 9 appear as 3, 2 and 10. The line counts from 1 in both.
        EXPECT_STREQ(e.what(),
                     "line 4, field 2: field does not convert to the type asked for (record 3, "
                     "byte 10)");
    }
}

TEST(OwnedRecord, SurvivesLaterReadsAndItsReader) {
    std::vector<fieldwick::owned_record> kept;
    {
        std::string input = "k,v\n";
        for (int i = 0; i < 3000; ++i)
            input += std::to_string(i) + ",\"v " + std::to_string(i) + "\"\n";
        fieldwick::reader in{std::string_view(input)};
        in.set_block_size(7);  // many blocks: the arena is reused under the views
        ASSERT_TRUE(in.read_header());
        fieldwick::record rec;
        // The header is number 0, so row i has number i + 1. The filter keeps numbers 1, 501 and
        // so on up to 2501, which are rows 0, 500 and up to 2500: six records.
        while (in.read(rec))
            if (rec.number() % 500 == 1) kept.emplace_back(rec);
        input.assign(input.size(), '#');  // the bytes the views pointed into are gone
    }
    ASSERT_EQ(kept.size(), 6u);
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const fieldwick::owned_record &o = kept[j];
        // Recovers the row from the position in kept, since every 500th row was stored.
        const int i = static_cast<int>(500 * j);
        EXPECT_EQ(o.size(), 2u);
        // Looking up by name still works here although the reader is gone, so an owned record must
        // carry the names as well as the fields.
        EXPECT_EQ(o.get<int>("k"), i);
        EXPECT_EQ(o["v"], "v " + std::to_string(i));
        EXPECT_EQ(o.number(), static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(o.line(), static_cast<std::uint64_t>(i + 2));
        EXPECT_EQ(std::vector<std::string>(o.begin(), o.end()),
                  (std::vector<std::string>{std::to_string(i), "v " + std::to_string(i)}));
        EXPECT_THROW(o.at(2), std::out_of_range);
    }
    // A default-constructed record has no fields, and asking for one gives an empty result.
    const fieldwick::owned_record empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.try_get<int>(0), std::nullopt);
}

}  // namespace
