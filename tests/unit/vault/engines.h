// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tests run on every PBKDF2 engine: the fixture pins the engine of its parameter for the
// test's lifetime, so every derivation in the test (envelopes included) runs on it.

#include <gtest/gtest.h>

#include <string>

#include "vault/pbkdf2_engine.h"

namespace brackwell::testing {

class EngineTest : public ::testing::TestWithParam<Pbkdf2Engine> {
 private:
  ScopedPbkdf2Engine engine_{GetParam()};
};

inline std::string engineName(const ::testing::TestParamInfo<Pbkdf2Engine>& info) {
  switch (info.param) {
    case Pbkdf2Engine::Automatic: return "Automatic";
    case Pbkdf2Engine::Portable: return "Portable";
    case Pbkdf2Engine::ShaExtensions: return "ShaExtensions";
    case Pbkdf2Engine::Reference: return "Reference";
  }
  return "Unknown";
}

inline auto allEngines() {
  return ::testing::Values(Pbkdf2Engine::Automatic, Pbkdf2Engine::Portable, Pbkdf2Engine::ShaExtensions,
                           Pbkdf2Engine::Reference);
}

}  // namespace brackwell::testing
