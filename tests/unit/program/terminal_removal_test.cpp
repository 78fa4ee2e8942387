// SPDX-License-Identifier: GPL-3.0-or-later
// Removing a paired phone from a terminal (brackwell --remove PHONE), on the simulated
// platform with phones paired through the real controller: the phone named goes from the
// list and its key from the keychain; an unknown, shared or unsaved removal changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flows/flow.h"
#include "program/options.h"
#include "program/terminal_removal.h"

namespace brackwell::program {
namespace {

using flows::Flow;
using flows::keychainHas;
using flows::kRandomA;
using flows::kRandomB;
using flows::kVendorB;

struct Removal {
  int exitCode;
  std::vector<std::string> lines;
};

Removal remove(Flow& f, const std::string& phone) {
  Removal removal{0, {}};
  removal.exitCode =
      removePairedPhone(f.system.platform, phone, [&](const std::string& line) { removal.lines.push_back(line); });
  return removal;
}

// Two phones paired: "Pixel of Ana" (kRandomA) and `second` (kRandomB).
struct TerminalRemovalOfTwoPhones : ::testing::Test {
  void pairBoth(const std::string& second) {
    auto& a = f.addPhone("Pixel of Ana");
    a.waitForPairing();
    ASSERT_TRUE(f.pair(a));
    a.stopAdvertising();
    auto& b = f.addPhone(second, kVendorB, kRandomB);
    b.waitForPairing();
    ASSERT_TRUE(f.pair(b));
    ASSERT_EQ(f.utils().getPairedDevicesArray().size(), 2u);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Device& device : f.utils().getPairedDevicesArray()) out.push_back(device.name());
    return out;
  }
  Flow f;
};

TEST_F(TerminalRemovalOfTwoPhones, ThePhoneNamedGoesWithItsKeyAndTheOtherStays) {
  pairBoth("Fairphone");
  // By name, then by identifier.
  const Removal byName = remove(f, "Fairphone");
  EXPECT_EQ(byName.exitCode, kExitOk);
  EXPECT_EQ(byName.lines, std::vector<std::string>{"Removed Fairphone: it no longer unlocks this computer."});
  EXPECT_EQ(names(), std::vector<std::string>{"Pixel of Ana"});
  EXPECT_FALSE(keychainHas(f, kRandomB));
  EXPECT_TRUE(keychainHas(f, kRandomA));

  const Removal byIdentifier = remove(f, kRandomA);
  EXPECT_EQ(byIdentifier.exitCode, kExitOk);
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(keychainHas(f, kRandomA));
}

TEST_F(TerminalRemovalOfTwoPhones, NothingChangesWhenTheNameAnswersToNoPhoneOrToSeveral) {
  pairBoth("Pixel of Ana");
  const Removal unknown = remove(f, "Nokia");
  EXPECT_EQ(unknown.exitCode, kExitFailed);
  ASSERT_FALSE(unknown.lines.empty());
  EXPECT_EQ(unknown.lines.front(), "No paired phone is named \"Nokia\": nothing was removed. The paired phones:");

  const Removal shared = remove(f, "Pixel of Ana");
  EXPECT_EQ(shared.exitCode, kExitFailed);
  ASSERT_EQ(shared.lines.size(), 3u);  // the refusal, then each phone with its identifier
  const std::string listed = shared.lines[1] + "\n" + shared.lines[2];
  EXPECT_NE(listed.find(kRandomA), std::string::npos) << listed;
  EXPECT_NE(listed.find(kRandomB), std::string::npos) << listed;

  EXPECT_EQ(names().size(), 2u);
  EXPECT_TRUE(keychainHas(f, kRandomA));
  EXPECT_TRUE(keychainHas(f, kRandomB));
}

TEST_F(TerminalRemovalOfTwoPhones, AListThatCannotBeSavedKeepsThePhoneAndItsKey) {
  pairBoth("Fairphone");
  f.system.defaults.setRefusingWrites(true);
  const Removal refused = remove(f, "Fairphone");
  EXPECT_EQ(refused.exitCode, kExitFailed);
  EXPECT_EQ(refused.lines,
            std::vector<std::string>{"Could not remove Fairphone: the list of paired phones could not be saved. It stays paired."});
  f.system.defaults.setRefusingWrites(false);
  EXPECT_EQ(names().size(), 2u);
  EXPECT_TRUE(keychainHas(f, kRandomB));
}

TEST(TerminalRemoval, NoPhonePairedSaysSo) {
  Flow f;
  const Removal removal = remove(f, "Anything");
  EXPECT_EQ(removal.exitCode, kExitFailed);
  EXPECT_EQ(removal.lines, std::vector<std::string>{"No phone is paired: nothing was removed."});
}

}  // namespace
}  // namespace brackwell::program
