// fieldwick::reader when memory runs out: with the k-th realloc refused, for every k until none
// is, the records handed out are the first records of the input exactly (fields, offsets and
// lines), and then the reader says CSV_STATUS_NOMEM. realloc is replaced in this program alone,
// refusing only while a test asks it to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fieldwick.hpp"
#include "sanitizers.h"

#ifndef BRINDLE_UNDER_ASAN
extern "C" void *__libc_realloc(void *block, size_t size);

namespace {
long reallocs_left = -1;  // below 0: none refused
}

extern "C" void *realloc(void *block, size_t size) {
    if (reallocs_left == 0) return nullptr;
    if (reallocs_left > 0) reallocs_left--;
    return __libc_realloc(block, size);
}
#endif

namespace {

struct Rec {
    std::vector<std::string> fields;
    std::uint64_t offset, line;
    bool operator==(const Rec &o) const {
        return fields == o.fields && offset == o.offset && line == o.line;
    }
};

// Reads the input in blocks of `block` bytes; with `refuse_after` at 0 or more, the realloc
// after that many is refused (the test's own containers allocate with operator new, not
// realloc). *status is the reader's status at the end.
std::vector<Rec> read_all(const std::string &input, std::size_t block, long refuse_after,
                          int *status) {
    std::vector<Rec> out;
#ifndef BRINDLE_UNDER_ASAN
    reallocs_left = refuse_after;
#else
    (void)refuse_after;
#endif
    {
        fieldwick::reader r{std::string_view(input)};
        r.set_block_size(block);
        fieldwick::record rec;
        while (r.read(rec)) {
            Rec x{{}, rec.byte_offset(), rec.line()};
            for (std::string_view f : rec) x.fields.emplace_back(f);
            out.push_back(std::move(x));
        }
        *status = r.status();
    }
#ifndef BRINDLE_UNDER_ASAN
    reallocs_left = -1;
#endif
    return out;
}

TEST(ReaderOutOfMemory, HandsOutOnlyTheTrueFirstRecordsAndThenSaysSo) {
#ifdef BRINDLE_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer owns realloc";
#endif
    // Quoted line feeds in some records, so that a block's terminators are not all closings
    // and placing its records needs memory of its own.
    std::string input;
    for (int i = 0; i < 400; i++)
        input += i % 3 == 0 ? "\"a\nb" + std::to_string(i) + "\",x\n"
                            : "k" + std::to_string(i) + ",\"y\"\n";
    for (std::size_t block : {64, 1000, 1 << 16}) {
        int status = 0;
        const std::vector<Rec> all = read_all(input, block, -1, &status);
        ASSERT_EQ(status, CSV_STATUS_OK);
        ASSERT_EQ(all.size(), 400u);
        int refused = 0;
        for (long k = 0; k < 200; k++) {
            const std::vector<Rec> got = read_all(input, block, k, &status);
            if (status == CSV_STATUS_OK) {
                EXPECT_EQ(got, all);
                continue;
            }
            refused++;
            EXPECT_EQ(status, CSV_STATUS_NOMEM) << "block " << block << " refusal " << k;
            ASSERT_LE(got.size(), all.size());
            for (std::size_t i = 0; i < got.size(); i++)
                ASSERT_EQ(got[i], all[i])
                    << "block " << block << " refusal " << k << ": record " << i;
        }
        EXPECT_GT(refused, 0) << "block " << block << ": no realloc was refused";
    }
}

}  // namespace
