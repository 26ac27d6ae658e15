#pragma once
// Test engines that record what they are handed allocate while they do so.
// That bookkeeping is the test's own, not the audio path under test, so it is
// exempt from the realtime sanitizer (in every other build this is nothing).

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
#define TEST_RECORDING_EXEMPT const __rtsan::ScopedDisabler testRecordingExempt;
#endif
#endif
#ifndef TEST_RECORDING_EXEMPT
#define TEST_RECORDING_EXEMPT
#endif
