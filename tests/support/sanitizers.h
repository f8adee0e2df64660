// Which sanitizer a test binary was built with, for the few tests whose expectations differ
// under one. GCC announces ThreadSanitizer with __SANITIZE_THREAD__, clang through
// __has_feature(thread_sanitizer).
#ifndef CRATEWAY_TESTS_SUPPORT_SANITIZERS_H
#define CRATEWAY_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_THREAD__)
#define CRATEWAY_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CRATEWAY_TEST_UNDER_TSAN 1
#endif
#endif
#ifndef CRATEWAY_TEST_UNDER_TSAN
#define CRATEWAY_TEST_UNDER_TSAN 0
#endif

#endif  // CRATEWAY_TESTS_SUPPORT_SANITIZERS_H
