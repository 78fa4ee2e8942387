// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The part of the simulated platform the vault and the registry use, wired into a
// Platform record.

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/sim/identity.h"
#include "platform/sim/keychain.h"
#include "platform/sim/run_loop.h"
#include "platform/sim/user_defaults.h"
#include "vault/brackwell_utils.h"

namespace brackwell::testing {

// Only the real user id matters to the vault.
class FixedUserHostInfo final : public HostInfo {
 public:
  std::optional<std::string> localizedName() const override { return std::nullopt; }
  OperatingSystemVersion operatingSystemVersion() const override { return {}; }
  unsigned realUserId() const override { return uid; }
  std::optional<std::string> modelName() const override { return std::nullopt; }
  unsigned uid = 501;
};

class VaultTest : public ::testing::Test {
 protected:
  VaultTest() {
    platform.keychain = &keychain;
    platform.userDefaults = &defaults;
    platform.identityAuthority = &identities;
    platform.hostInfo = &host;
    platform.runLoop = &loop;
  }
  BrackwellUtils utils() { return BrackwellUtils(platform); }

  // The answer of a password check, which must come from the run loop and only from it.
  bool valid(std::string_view password) {
    std::optional<bool> answer;
    utils().validatePassword(password, [&](PasswordCheck check) { answer = check == PasswordCheck::Accepted; });
    EXPECT_FALSE(answer.has_value()) << "answered inside the call";
    loop.runFor(0.01);
    EXPECT_TRUE(answer.has_value()) << "never answered";
    return answer.value_or(false);
  }

  sim::RunLoop loop;
  sim::Keychain keychain;
  sim::UserDefaults defaults;
  sim::IdentityAuthority identities{loop};
  FixedUserHostInfo host;
  Platform platform;
};

}  // namespace brackwell::testing
