/*
 * Checks the string, digit and allocation helpers from helper.h. Plain results are compared in the
 * test process, while calls that may end the program run in a child whose exit status and standard
 * error are matched. With BRINDLE_WRAPPED_ALLOCATOR defined, malloc and realloc go through the
 * wrappers below, and the last death tests set a flag to make them return null.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "helper.h"

#ifdef BRINDLE_WRAPPED_ALLOCATOR
// What the allocator should pretend; the death tests set these in the child only.
static bool zero_size_gives_null;
static bool allocation_fails;

// GNU ld's --wrap option binds the __real_ names to the allocator itself and turns references to
// malloc and realloc into the __wrap_ names.
extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_realloc(void *block, size_t size);

extern "C" void *__wrap_malloc(size_t size) {
    if (allocation_fails || (size == 0 && zero_size_gives_null)) return nullptr;
    return __real_malloc(size);
}

extern "C" void *__wrap_realloc(void *block, size_t size) {
    // A refused nonzero request leaves block allocated and still owned by the caller, as a failed
    // realloc must.
    if (allocation_fails || (size == 0 && zero_size_gives_null)) {
        // glibc's realloc(p, 0) frees p and gives null; behave the same.
        if (size == 0) free(block);
        return nullptr;
    }
    return __real_realloc(block, size);
}
#endif

namespace {

struct NumericCase {
    const char *s;
    int expected;
};

TEST(IsNumeric, DigitsOnly) {
    // The empty string counts as numeric. '/' and ':' are the ASCII neighbours of '0' and '9', and
    // the 30 digits would overflow a 64-bit conversion.
    const NumericCase cases[] = {
        {"", 1},    {"0", 1},    {"007", 1},   {"123456789012345678901234567890", 1},
        {"12a", 0}, {"a12", 0},  {"-1", 0},    {"+1", 0},
        {" 1", 0},  {"1 ", 0},   {"1.5", 0},   {"/", 0},
        {":", 0},   {"\xb2", 0}, {"1\xb3", 0}, {"\xd9\xa3", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(Is_numeric(c.s), c.expected) << '"' << c.s << '"';
}

TEST(Strndup, CopiesExactlyNBytesAndAddsNul) {
    // Four bytes (a, NUL, b, NUL) plus the added NUL make five; comparing them as a C string would
    // stop after the a.
    char *p = Strndup("a\0b\0c", 4);
    EXPECT_EQ(std::string(p, 5), std::string("a\0b\0\0", 5));
    free(p);

    const char unterminated[3] = {'x', 'y', 'z'};
    p = Strndup(unterminated, 2);
    EXPECT_STREQ(p, "xy");
    free(p);

    p = Strndup("abc", 0);
    EXPECT_EQ(p[0], '\0');
    free(p);
}

TEST(Strdup, MakesAnIndependentCopy) {
    char src[] = "field name";
    char *p = Strdup(src);
    EXPECT_NE(p, src);
    src[0] = 'F';
    EXPECT_STREQ(p, "field name");
    free(p);
}

TEST(Strupper, ChangesOnlyLowerCaseAsciiLetters) {
    // '`' and '{' sit just outside 'a' to 'z', and 0xe1 is 'a' with its top bit set.
    char s[] = "`abc xyz{019-ABC\xe1\xff";
    Strupper(s);
    EXPECT_STREQ(s, "`ABC XYZ{019-ABC\xe1\xff");
}

TEST(Xrealloc, NullBlockAllocatesAndGrowthKeepsTheBytes) {
    char *p = static_cast<char *>(xrealloc(nullptr, 4));
    memcpy(p, "abcd", 4);
    p = static_cast<char *>(xrealloc(p, 1 << 20));
    EXPECT_EQ(std::string(p, 4), "abcd");
    p[(1 << 20) - 1] = 'z';
    free(p);
}

// glibc's realloc(p, 0) frees p and returns null, which must not pass for running out of memory.
TEST(XreallocDeathTest, ZeroSizeIsNoFailure) {
    EXPECT_EXIT(
        {
            void *p = xrealloc(xmalloc(16), 0);
            free(p);
            exit(p != nullptr ? 0 : 2);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(ErrDeathTest, PrintsTheMessageUnchangedAndRunsExitHandlers) {
    // The percent signs would be misread if the message served as a printf format, and the
    // handler's line appears only if the process ends through exit.
    EXPECT_EXIT(
        {
            atexit([] { fputs("handler ran\n", stderr); });
            err("bad %s input: 100%");
        },
        testing::ExitedWithCode(1), "^bad %s input: 100%\nhandler ran\n$");
}

#ifdef BRINDLE_WRAPPED_ALLOCATOR
TEST(XmallocDeathTest, ZeroSizeIsNoFailureWhereMallocZeroGivesNull) {
    // Status 3 means the wrapper did not answer null, 2 that a helper passed a null on.
    EXPECT_EXIT(
        {
            zero_size_gives_null = true;
            volatile size_t zero = 0;
            // The wrapped allocator really answers zero with null here (volatile, so the
            // compiler cannot fold the test away).
            void *volatile direct = malloc(zero);
            if (direct != nullptr) exit(3);
            void *p = xmalloc(zero);
            void *q = xrealloc(nullptr, zero);
            exit(p != nullptr && q != nullptr ? 0 : 2);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST(XmallocDeathTest, NullFromTheAllocatorIsOutOfMemory) {
    EXPECT_EXIT(
        {
            allocation_fails = true;
            xmalloc(10);
        },
        testing::ExitedWithCode(1), "^Out of memory\n$");
    // The block is obtained before the flag is set, so the failure is xrealloc's own.
    EXPECT_EXIT(
        {
            void *p = xmalloc(10);
            allocation_fails = true;
            xrealloc(p, 20);
        },
        testing::ExitedWithCode(1), "^Out of memory\n$");
    EXPECT_EXIT(
        {
            allocation_fails = true;
            Strndup("abc", 3);
        },
        testing::ExitedWithCode(1), "^Out of memory\n$");
}
#endif

}  // namespace
