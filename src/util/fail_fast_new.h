#pragma once

// Whether this build replaces the global allocation functions so that a refused
// allocation ends the process at once with "memory allocation of <size> bytes
// failed". Sanitizer builds keep their runtime's own, which report a refused
// allocation themselves and check every delete against its new.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UTIL_FAIL_FAST_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define UTIL_FAIL_FAST_NEW 0
#endif
#endif
#ifndef UTIL_FAIL_FAST_NEW
#define UTIL_FAIL_FAST_NEW 1
#endif

namespace util {

inline constexpr bool FAIL_FAST_NEW = UTIL_FAIL_FAST_NEW != 0;

}  // namespace util
