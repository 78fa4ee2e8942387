// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A secure random source that fails, for the paths that must make nothing without one.
// libcrypto lets a program replace its random method only through a call marked
// deprecated since 3.0, so a file that includes this must include it before any other
// libcrypto header.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

namespace brackwell::testing {

// Every RAND_bytes call fails for as long as the object lives.
class FailingRandomSource {
 public:
  FailingRandomSource() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&kFailing); }
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;
  ~FailingRandomSource() { RAND_set_rand_method(previous_); }

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int status() { return 0; }
  static constexpr RAND_METHOD kFailing = {nullptr, fail, nullptr, nullptr, fail, status};
  const RAND_METHOD* previous_;
};

}  // namespace brackwell::testing
