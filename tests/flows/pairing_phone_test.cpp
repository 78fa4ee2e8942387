// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing the right phone: the password view says which phone will receive the password
// (its name and the start of its random UUID, which the phone shows too), a second phone
// that offers to pair at the same time stops the pairing, and the name a phone gives
// itself is shown and logged cleaned and cut short, while it is stored whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flows/flow.h"

namespace brackwell::flows {
namespace {

TEST(PairingPhone, ThePasswordViewNamesThePhoneAndTheStartOfItsRandomUUID) {
  Flow f;
  auto& phone = f.addPhone("Pixel 8");
  ASSERT_TRUE(f.phoneIdentifies(phone));
  ASSERT_EQ(f.view(), "password");
  EXPECT_EQ(f.system.preferences().labelPairingPhone->stringValue(),
            "Pairing with \"Pixel 8\", code 0A1B2C3D. Check that your phone shows the same code.");
  EXPECT_TRUE(sim::isShown(*f.system.preferences().labelPairingPhone));
  // The view is at rest again once the pairing ends.
  f.system.preferences().buttonMessageOkOutlet->performClick();
  f.app().switchToSetupView();
  EXPECT_EQ(f.system.preferences().labelPairingPhone->stringValue(), "");
}

// A second device that advertises the setup service within 2 s of the first stops the
// pairing before any password is asked for; one that comes later is never looked at.
struct SecondPhoneRow {
  const char* name;
  double secondAfter;  // seconds after the first phone, or < 0 for no second phone
  bool stopped;
};

void PrintTo(const SecondPhoneRow& row, std::ostream* out) { *out << row.name; }

class SecondPhone : public ::testing::TestWithParam<SecondPhoneRow> {};

TEST_P(SecondPhone, WithinTwoSecondsStopsThePairingWithoutChoosing) {
  const SecondPhoneRow& row = GetParam();
  Flow f;
  auto& first = f.addPhone("Pixel", kVendorA, kRandomA);
  auto& second = f.addPhone("Pixel", kVendorB, kRandomB);  // a look-alike
  first.waitForPairing();
  f.pressPair();
  if (row.secondAfter >= 0) {
    f.system.loop.runFor(row.secondAfter);
    second.waitForPairing();
  }
  ASSERT_TRUE(f.runUntil([&] { return f.view() != "pair-new-device"; }, 6.0));
  if (row.stopped) {
    EXPECT_EQ(f.view(), "message: More than one phone is waiting to pair");
    EXPECT_EQ(f.status(), "Could not pair: more than one phone is waiting to pair");
    EXPECT_TRUE(f.system.log.contains("More than one phone is waiting to pair; pairing stopped"));
    EXPECT_FALSE(f.app().isSettingUp);
    EXPECT_FALSE(f.system.radio.isScanning());
    // Nobody can be sent a password now.
    f.typeAndSend(kPassword);
    f.system.loop.runFor(3.0);
    EXPECT_EQ(sentToPhone(first), 0u);
    EXPECT_EQ(sentToPhone(second), 0u);
    EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
  } else {
    EXPECT_EQ(f.view(), "password");
    f.typeAndSend(kPassword);
    EXPECT_TRUE(f.runUntil([&] { return first.isPaired() && !f.app().isSettingUp; }));
    EXPECT_EQ(sentToPhone(second), 0u);
    EXPECT_EQ(f.utils().getPairedDevicesArray(), (std::vector<Device>{Device(kRandomA, "Pixel")}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SecondPhone,
                         ::testing::Values(SecondPhoneRow{"AtTheSameTime", 0.0, true},
                                           SecondPhoneRow{"OneAndAHalfSecondsLater", 1.5, true},
                                           SecondPhoneRow{"ThreeSecondsLater", 3.0, false},
                                           SecondPhoneRow{"NoSecondPhone", -1.0, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Names from the air ---------------------------------------------------------------

// A name that would forge a log line, reverse the text around it and fill the screen.
const std::string kHostileName = "Evil\nDicovered Fake at -1\r\x1B[2J\xE2\x80\xAEgnp.exe\xE2\x80\xAC" + std::string(100, 'x');
// What is shown and logged of it: no control or bidirectional character, 64 characters.
const std::string kShownName = "EvilDicovered Fake at -1[2Jgnp.exe" + std::string(29, 'x') + "\xE2\x80\xA6";

TEST(NamesFromTheAir, AreShownAndLoggedCleanedAndCutAndStoredWhole) {
  Flow f;
  auto& phone = f.addPhone(kHostileName);
  ASSERT_TRUE(f.pair(phone));

  // Stored whole, as the phone sent it.
  EXPECT_EQ(f.utils().getPairedDevicesArray(), (std::vector<Device>{Device(kRandomA, kHostileName)}));
  // Shown cleaned: the device list, the removal question, the status.
  EXPECT_EQ(f.system.preferences().tableViewPairedDevices->rowTexts(), std::vector<std::string>{kShownName});
  EXPECT_EQ(f.status(), "Paired with " + kShownName);
  ASSERT_TRUE(f.system.preferences().tableViewPairedDevices->pressRemoveButton(0));
  ASSERT_NE(f.system.application.showingAlert(), nullptr);
  EXPECT_EQ(f.system.application.showingAlert()->messageText(),
            "Are you sure you want to remove this device?\n\n" + kShownName);
  f.system.application.showingAlert()->pressButton(1);

  // Logged cleaned: the identity entry keeps its own three lines, and no other entry
  // holds a line break or a control character.
  EXPECT_TRUE(f.system.log.contains(std::string("vendorUUID: ") + kVendorA + "\nrandomUUID: " + kRandomA +
                                    "\nName: " + kShownName));
  EXPECT_TRUE(f.system.log.containsFragment("Dicovered " + kShownName + " at "));
  for (const std::string& line : f.system.log.lines()) {
    if (line.starts_with("vendorUUID: ")) continue;
    for (const char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << line;
    EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
  }
  for (const std::string& line : f.statusLines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
}  // namespace brackwell::flows
