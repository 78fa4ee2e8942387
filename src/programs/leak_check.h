// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The leak check of sanitizer builds, run before exit while every thread is alive and idle.
//
// QtDBus's thread and the thread pool's threads end during static destruction. One still in
// its last steps when LeakSanitizer stops the world at exit now and then crashes the checker's
// own tracer ("Tracer caught signal 11"), so a run where everything passed fails. Checking
// earlier, from main, avoids that window; the checker then does not run again at exit.
// In other builds this does nothing.

#if defined(__SANITIZE_ADDRESS__)
#define BRACKWELL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define BRACKWELL_LEAK_CHECK 1
#endif
#endif
#ifdef BRACKWELL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace brackwell::programs {

inline void checkLeaksBeforeExit() {
#ifdef BRACKWELL_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace brackwell::programs
