#pragma once

// TENDWELL_SANITIZED is defined in builds under AddressSanitizer or ThreadSanitizer, where memory figures are the
// sanitizer's own and large volumes run many times slower. gcc tells with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TENDWELL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TENDWELL_SANITIZED 1
#endif
#endif
