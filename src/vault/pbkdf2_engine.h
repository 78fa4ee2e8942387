// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which engine computes PBKDF2, for the benchmark and the tests that compare the engines.
// Production code never includes this: it always gets the fastest engine of the CPU.
//
//   {
//     const ScopedPbkdf2Engine portable(Pbkdf2Engine::Portable);
//     ... every derivation in the process, envelopes included, runs on the portable engine
//   }  // back to the engine before

namespace brackwell {

enum class Pbkdf2Engine {
  Automatic,      // the fastest engine this CPU supports
  Portable,       // standard C++ only
  ShaExtensions,  // the x86 SHA instructions; the portable code on a CPU without them
  Reference,      // libcrypto's PKCS5_PBKDF2_HMAC, one request after the other
};

// True when this CPU (and this build) can run the SHA-extensions engine.
bool pbkdf2HasShaExtensions();

// The engine of every derivation from now on, process-wide; returns the one before.
Pbkdf2Engine setPbkdf2Engine(Pbkdf2Engine engine);

// Pins an engine for its lifetime, then restores the one before.
class ScopedPbkdf2Engine {
 public:
  explicit ScopedPbkdf2Engine(Pbkdf2Engine engine) : previous_(setPbkdf2Engine(engine)) {}
  ScopedPbkdf2Engine(const ScopedPbkdf2Engine&) = delete;
  ScopedPbkdf2Engine& operator=(const ScopedPbkdf2Engine&) = delete;
  ~ScopedPbkdf2Engine() { setPbkdf2Engine(previous_); }

 private:
  Pbkdf2Engine previous_;
};

}  // namespace brackwell
