// SPDX-License-Identifier: GPL-3.0-or-later
// Every way a pairing ends is told as itself: after an earlier pairing that worked, a
// second attempt that does not pair never shows as "Paired with ...", whatever stopped
// it, and the Preferences message keeps its own words.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flows/flow.h"
#include "vault/seal_faults.h"

namespace brackwell::flows {
namespace {

struct PairingEnd {
  const char* name;
  // Makes the second attempt end its way; `second` is the phone that tries to pair.
  std::function<void(Flow&, sim::PhonePeer& second)> beforeIdentity;
  std::function<void(Flow&)> beforeSend;  // absent: the attempt ends before the password view
  std::function<void(Flow&)> afterSend;
  bool sameVendorAsTheFirst;
  const char* status;
  const char* view;  // what the Preferences window shows once it has ended
};

void PrintTo(const PairingEnd& row, std::ostream* out) { *out << row.name; }

const PairingEnd kEnds[] = {
    {"AlreadyPaired", {}, {}, {}, true, "Could not pair: Phone B is already paired",
     "message: This device has already been paired."},
    {"IdentityNotUnderstood",
     [](Flow&, sim::PhonePeer& p) { p.knobs.identityOverride = bytesOf("not an identity"); }, {}, {}, false,
     "Could not pair: the phone's identity was not understood", "pair-new-device"},
    {"ConfirmedBeforeAPassword", [](Flow&, sim::PhonePeer& p) { p.knobs.confirmWithoutWaiting = true; }, {}, {}, false,
     "Could not pair: Phone B confirmed before a password was accepted", "pair-new-device"},
    {"PasswordNotSealed", {}, [](Flow&) { setSealsFailForTesting(true); }, {}, false,
     "Could not pair: the password could not be sealed for the phone",
     "message: The password could not be sealed for the phone: nothing was sent or paired."},
    {"KeyringRefusesTheKey", {}, [](Flow&) {}, [](Flow& f) { f.system.keychain.setRefusingWrites(true); }, false,
     "Could not pair: the keyring refused to store the phone's key",
     "message: The phone could not be paired: the keyring refused to store its key."},
    {"RecordNotSaved", {}, [](Flow&) {}, [](Flow& f) { f.system.defaults.setRefusingWrites(true); }, false,
     "Could not pair: the phone's record could not be saved",
     "message: The phone could not be paired: its record could not be saved."},
};

class PairingEnds : public ::testing::TestWithParam<PairingEnd> {
 protected:
  void TearDown() override { setSealsFailForTesting(false); }
};

TEST_P(PairingEnds, AreToldAsThemselvesNeverAsAPairing) {
  const PairingEnd& row = GetParam();
  Flow f;
  auto& first = f.addPhone("Demo Phone");
  ASSERT_TRUE(f.pair(first));
  ASSERT_EQ(f.status(), "Paired with Demo Phone");

  auto& second = f.addPhone("Phone B", row.sameVendorAsTheFirst ? kVendorA : kVendorB, kRandomB);
  if (row.beforeIdentity) row.beforeIdentity(f, second);
  f.phoneIdentifies(second);  // some rows end before any view changes
  if (row.beforeSend) {
    ASSERT_EQ(f.view(), "password");
    row.beforeSend(f);
    f.typeAndSend(kPassword);
    if (row.afterSend) row.afterSend(f);
  }
  f.system.loop.runFor(2.0);

  EXPECT_EQ(f.status(), row.status);
  EXPECT_EQ(f.view(), row.view);
  EXPECT_FALSE(f.app().isSettingUp);
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 1);
  // No line ever claimed the second phone paired.
  EXPECT_EQ(std::count(f.statusLines.begin(), f.statusLines.end(), "Paired with Phone B"), 0);
  EXPECT_EQ(std::count(f.statusLines.begin(), f.statusLines.end(), "Paired with Demo Phone"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, PairingEnds, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<PairingEnd>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::flows
