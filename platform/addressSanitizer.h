// TESSAVIEW_ADDRESS_SANITIZER is defined in a build under AddressSanitizer, by g++ or clang.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TESSAVIEW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSAVIEW_ADDRESS_SANITIZER 1
#endif
#endif
