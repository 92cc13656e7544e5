// Whether the engine is built for AddressSanitizer. The engine's own pools of memory step aside
// then, so that every allocation is checked as its own.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SUMRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUMRA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SUMRA_ADDRESS_SANITIZER
#define SUMRA_ADDRESS_SANITIZER 0
#endif
