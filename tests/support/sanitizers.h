// Whether the test is built with a sanitizer, for the tests whose limits or sizes a
// sanitizer's own memory, address space or slowness would upset. Both spellings: clang answers
// __has_feature, gcc defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__.
#ifndef BRINDLE_TEST_SANITIZERS_H
#define BRINDLE_TEST_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define BRINDLE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLE_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define BRINDLE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRINDLE_UNDER_TSAN 1
#endif
#endif

#ifdef BRINDLE_UNDER_TSAN
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

#if defined(BRINDLE_UNDER_ASAN) || defined(BRINDLE_UNDER_TSAN)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

#endif
