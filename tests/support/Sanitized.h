#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRL_BUILT_WITH_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIRL_BUILT_WITH_SANITIZERS 1
#endif
#endif
#ifndef MIRL_BUILT_WITH_SANITIZERS
#define MIRL_BUILT_WITH_SANITIZERS 0
#endif

namespace mirl::test
{
// The plug-in is built as the tests are: with the sanitizers, a host that is not (lv2file, jalv) cannot load
// it.
inline constexpr bool builtWithSanitizers = MIRL_BUILT_WITH_SANITIZERS != 0;
} // namespace mirl::test
