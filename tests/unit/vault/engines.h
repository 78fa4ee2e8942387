#pragma once
// Readable names for tests run on every PBKDF2 engine.

#include <gtest/gtest.h>

#include <string>

#include "vault/pbkdf2.h"

namespace brackwell::testing {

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
