// SPDX-License-Identifier: GPL-3.0-or-later
// Whole pairings and unlocks, one named row per scenario.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "flows/flow.h"
#include "vault/base64.h"

namespace brackwell::flows {
namespace {

using sim::Direction;
using sim::PhoneKnobs;

std::vector<std::string> tagsFrom(const sim::PhonePeer& phone, Direction direction) {
  std::vector<std::string> tags;
  for (const auto& m : phone.messages())
    if (m.direction == direction) tags.push_back(m.tag);
  return tags;
}

// Nothing of a pairing is stored: no phone, no key, no local copy.
void expectNothingStored(Flow& f) {
  EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(keychainHas(f, kRandomA));
  EXPECT_FALSE(keychainHas(f, "defaultKey"));
  EXPECT_FALSE(keychainHas(f, "defaultPass"));
}

void expectRefusedWithoutUnlock(Flow& f, sim::PhonePeer& phone) {
  ASSERT_FALSE(phone.answers().empty());
  EXPECT_EQ(phone.answers().back(), "EOPC");
  EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
  EXPECT_EQ(f.system.power.activityCount(), 0);
  EXPECT_TRUE(f.overlayShowing());
  EXPECT_FALSE(phone.peripheral().isConnected());
}

// A paired phone that misbehaves at the next unlock is refused, and nothing unlocks.
std::function<void(Flow&)> refusedWhenThePhone(void (*misbehave)(PhoneKnobs&)) {
  return [misbehave](Flow& f) {
    auto& phone = f.addPhone();
    ASSERT_TRUE(f.pair(phone));
    misbehave(phone.knobs);
    ASSERT_TRUE(f.lockWithPhoneNear(phone));
    expectRefusedWithoutUnlock(f, phone);
  };
}

// The same after the phone has unlocked once, so that it holds an earlier login key and
// payload.
std::function<void(Flow&)> refusedAfterAnUnlockWhenThePhone(void (*misbehave)(PhoneKnobs&)) {
  return [misbehave](Flow& f) {
    auto& phone = f.addPhone();
    ASSERT_TRUE(f.pair(phone));
    ASSERT_TRUE(f.lockWithPhoneNear(phone));
    ASSERT_EQ(phone.answers().back(), "EOLW");
    f.system.unlockScreen();
    f.system.scripts.clear();
    misbehave(phone.knobs);
    ASSERT_TRUE(f.lockWithPhoneNear(phone));
    EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOLW", "EOPC"}));
    EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
    EXPECT_EQ(f.system.power.activityCount(), 1);
    EXPECT_TRUE(f.overlayShowing());
  };
}

struct Scenario {
  const char* name;
  std::function<void(Flow&)> run;
};

const Scenario kScenarios[] = {
    {"PairThenUnlock",
     [](Flow& f) {
       auto& phone = f.addPhone("Work phone");
       ASSERT_TRUE(f.pair(phone));
       EXPECT_EQ(tagsFrom(phone, Direction::PhoneToComputer), (std::vector<std::string>{"EOD", "EOS"}));
       EXPECT_EQ(tagsFrom(phone, Direction::ComputerToPhone),
                 (std::vector<std::string>{"EOP", "EON", "EOT", "EOI", "EOV", "EOM"}));
       EXPECT_EQ(phone.hostName(), "Brackwell Simulator");
       EXPECT_EQ(phone.model(), "Brackwell Simulator\n");
       EXPECT_EQ(phone.version(), BRACKWELL_VERSION_STRING);
       ASSERT_GE(phone.picture().size(), 2u);
       EXPECT_EQ(phone.picture()[0], 0xFF);
       EXPECT_EQ(phone.picture()[1], 0xD8);
       EXPECT_EQ(f.utils().getPairedDevicesArray(), (std::vector<Device>{Device(kRandomA, "Work phone")}));
       EXPECT_EQ(f.system.preferences().tableViewPairedDevices->rowTexts(), (std::vector<std::string>{"Work phone"}));
       EXPECT_EQ(f.utils().retrieveFromKeyChain(kRandomA)->size(), 15u);
       // No copy of the account password is kept on this side.
       EXPECT_FALSE(f.utils().retrieveDefaultPassFromKeyChain().has_value());
       EXPECT_FALSE(keychainHas(f, "defaultKey"));
       // The envelope the phone keeps opens with the key kept for it, and only with that.
       EXPECT_EQ(f.utils().decryptData(*phone.passwordEnvelope(), f.utils().retrieveFromKeyChain(kRandomA)->view()),
                 kPassword);

       ASSERT_TRUE(f.lockWithPhoneNear(phone));
       EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOLW"}));
       EXPECT_TRUE(f.system.log.contains("Scanning for 1 login services..."));
       EXPECT_FALSE(f.overlayShowing());
       EXPECT_EQ(f.system.power.activityCount(), 1);
       const auto scripts = f.system.scripts.executedSources();
       ASSERT_EQ(scripts.size(), 4u);
       EXPECT_EQ(scripts[2], R"(tell application "System Events" to keystroke "Tr0ub4dor & \"3\" \\o/")");
       EXPECT_FALSE(phone.peripheral().isConnected());
       // The login key went out as ten characters and is spent.
       const auto& messages = phone.messages();
       const auto key = std::find_if(messages.begin(), messages.end(), [](const sim::LinkMessage& m) {
         return m.direction == Direction::ComputerToPhone && m.tag == "EOUR";
       });
       ASSERT_NE(key, messages.end());
       EXPECT_EQ(key->payloadSize, 10u);
       EXPECT_FALSE(f.app().loginRandomEncryptionKey);

       f.system.unlockScreen();
       EXPECT_FALSE(f.system.radio.isScanning());
     }},

    {"WrongPasswordThenRight",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.phoneIdentifies(phone));
       f.typeAndSend("wrong password");
       f.system.loop.runFor(1.0);
       const auto state = sim::preferencesState(f.system.preferences());
       EXPECT_TRUE(state.labelInvalidPasswordShown);
       EXPECT_TRUE(state.viewTypePasswordShown);
       EXPECT_TRUE(state.buttonSendPasswordOutletEnabled);
       EXPECT_TRUE(tagsFrom(phone, Direction::ComputerToPhone).empty());
       // The user corrects the password and sends again.
       f.system.preferences().textFieldPassword->clear();
       f.typeAndSend(kPassword);
       EXPECT_TRUE(f.runUntil([&] { return phone.isPaired() && f.utils().amountOfPairedDevices() == 1; }));
     }},

    {"PhoneAlreadyPaired",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       const auto keyBefore = f.utils().retrieveFromKeyChain(kRandomA);
       auto& again = f.addPhone("Same phone, new identity", kVendorA, kRandomB);
       ASSERT_TRUE(f.phoneIdentifies(again));
       EXPECT_EQ(f.view(), "message: This device has already been paired.");
       EXPECT_FALSE(f.app().isSettingUp);
       f.system.loop.runFor(1.0);
       EXPECT_FALSE(again.peripheral().isConnected());
       EXPECT_TRUE(tagsFrom(again, Direction::ComputerToPhone).empty());
       EXPECT_EQ(f.utils().getPairedDevicesArray(), (std::vector<Device>{Device(kRandomA, "Test Phone")}));
       EXPECT_EQ(f.utils().retrieveFromKeyChain(kRandomA), keyBefore);
       f.system.preferences().buttonMessageOkOutlet->performClick();
       EXPECT_EQ(f.view(), "pair-new-device");
     }},

    {"PhoneCancelsAfterIdentity",
     [](Flow& f) {
       auto& phone = f.addPhone();
       phone.knobs.cancelAt = PhoneKnobs::CancelAt::AfterIdentity;
       phone.waitForPairing();
       f.pressPair();
       f.system.loop.runFor(2.0);
       EXPECT_EQ(f.view(), "pair-new-device");
       EXPECT_FALSE(f.app().isSettingUp);
       EXPECT_FALSE(phone.peripheral().isConnected());
       expectNothingStored(f);
     }},

    {"PhoneCancelsAfterReplySeries",
     [](Flow& f) {
       auto& phone = f.addPhone();
       phone.knobs.cancelAt = PhoneKnobs::CancelAt::AfterReplySeries;
       ASSERT_TRUE(f.phoneIdentifies(phone));
       f.app().data = bytesOf("left over");
       f.typeAndSend(kPassword);
       EXPECT_TRUE(f.runUntil([&] { return f.view() == "pair-new-device"; }));
       EXPECT_EQ(tagsFrom(phone, Direction::ComputerToPhone).size(), 6u);
       expectNothingStored(f);
       EXPECT_FALSE(f.app().userPassword);
       EXPECT_FALSE(f.app().randomKey);
     }},

    {"NothingFoundEndsAfterTenSeconds",
     [](Flow& f) {
       const double start = f.system.loop.now();
       f.pressPair();
       EXPECT_TRUE(f.app().isSettingUp);
       EXPECT_TRUE(f.system.log.contains("Scanning for service AA507C51-F0E2-4C2F-911A-5CAA36525718..."));
       f.system.loop.runFor(9.9);
       EXPECT_TRUE(f.app().isSettingUp);
       EXPECT_FALSE(sim::preferencesState(f.system.preferences()).buttonPairNewDeviceOutletEnabled);
       EXPECT_TRUE(f.runUntil([&] { return !f.app().isSettingUp; }, 1.0));
       EXPECT_NEAR(f.system.loop.now() - start, 10.0, 1e-9);
       EXPECT_EQ(f.view(), "pair-new-device");
       EXPECT_FALSE(f.system.radio.isScanning());
     }},

    {"SubscriptionAtThreeSecondsOutlivesTheTimer",
     [](Flow& f) {
       auto& phone = f.addPhone();
       f.pressPair();
       f.system.loop.runFor(3.0);
       phone.waitForPairing();
       ASSERT_TRUE(f.runUntil([&] { return f.view() == "password"; }));
       f.system.loop.runFor(20.0);
       EXPECT_EQ(f.view(), "password");
       EXPECT_TRUE(f.app().isSettingUp);
       f.typeAndSend(kPassword);
       EXPECT_TRUE(f.runUntil([&] { return phone.isPaired(); }));
     }},

    {"DisconnectionInSetupModeCancelsThePairing",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.phoneIdentifies(phone));
       phone.peripheral().disconnect();
       EXPECT_TRUE(f.runUntil([&] { return f.view() == "pair-new-device"; }));
       EXPECT_FALSE(f.app().isSettingUp);
       EXPECT_TRUE(f.system.log.contains("Disconnected from peripheral"));
       expectNothingStored(f);
     }},

    {"ConfirmationWithoutAPasswordStoresNothing",
     [](Flow& f) {
       // An earlier attempt accepted a password, then the phone abandoned it.
       auto& first = f.addPhone();
       first.knobs.cancelAt = PhoneKnobs::CancelAt::AfterReplySeries;
       ASSERT_TRUE(f.phoneIdentifies(first));
       f.typeAndSend(kPassword);
       ASSERT_TRUE(f.runUntil([&] { return f.view() == "pair-new-device"; }));
       first.stopAdvertising();
       f.system.loop.runFor(1.0);
       // Another phone identifies itself and confirms at once.
       auto& rogue = f.addPhone("Rogue", kVendorB, kRandomB);
       rogue.knobs.confirmWithoutWaiting = true;
       rogue.waitForPairing();
       f.pressPair();
       f.system.loop.runFor(3.0);
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
       EXPECT_FALSE(keychainHas(f, kRandomB));
       EXPECT_TRUE(f.system.log.contains("Pairing confirmed before a password was accepted; nothing stored"));
       EXPECT_EQ(f.view(), "pair-new-device");
     }},

    {"IdentitiesThatAreNotUnderstoodEndTheAttempt",
     [](Flow& f) {
       const Bytes notAUuid = bytesOf(std::string(kVendorB) + "this text is thirty-six chars long!!" + "Name");
       for (const Bytes& identity : {bytesOf("too short"), Bytes{0xFF, 0xFE, 0xFD}, notAUuid}) {
         auto& phone = f.addPhone("Odd", kVendorB, kRandomB);
         phone.knobs.identityOverride = identity;
         phone.waitForPairing();
         f.pressPair();
         f.system.loop.runFor(2.0);
         EXPECT_EQ(f.view(), "pair-new-device");
         EXPECT_FALSE(f.app().isSettingUp);
         EXPECT_FALSE(phone.peripheral().isConnected());
         phone.stopAdvertising();
       }
       EXPECT_EQ(f.system.log.count("Received an identity that is not understood; pairing cancelled"), 3u);
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
     }},

    {"IdentityWithNonAsciiNameAndValuesOfOddSizes",
     [](Flow& f) {
       auto& phone = f.addPhone("Zoë’s phone 📱");
       phone.knobs.valueSize = 7;
       ASSERT_TRUE(f.pair(phone));
       EXPECT_EQ(f.utils().getPairedDevicesArray().at(0).name(), "Zoë’s phone 📱");
       phone.knobs.valueSize = 1;
       ASSERT_TRUE(f.lockWithPhoneNear(phone));
       EXPECT_EQ(phone.answers().back(), "EOLW");
     }},

    {"KeyringRefusesTheKeyAtConfirmation",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.phoneIdentifies(phone));
       f.system.keychain.setRefusingWrites(true);
       f.typeAndSend(kPassword);
       ASSERT_TRUE(f.runUntil([&] { return f.view().rfind("message: ", 0) == 0; }));
       EXPECT_EQ(f.view(), "message: The phone could not be paired: the keyring refused to store its key.");
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
     }},

    {"TwoUnlockRequestsBeforeThePayload", refusedWhenThePhone([](PhoneKnobs& k) { k.askTwice = true; })},

    {"EmptyLoginPayload", refusedWhenThePhone([](PhoneKnobs& k) { k.emptyLoginPayload = true; })},

    {"WrongEnvelopeInsideTheLoginPayload", refusedWhenThePhone([](PhoneKnobs& k) { k.wrapWrongEnvelope = true; })},

    {"LoginPayloadThatIsNotBase64", refusedWhenThePhone([](PhoneKnobs& k) { k.loginPayloadNotBase64 = true; })},

    {"OldLoginKeyCannotBeUsedAgain", refusedAfterAnUnlockWhenThePhone([](PhoneKnobs& k) { k.reuseOldLoginKey = true; })},

    // The next link skips the request and sends the payload that unlocked before.
    {"RecordedLoginPayloadCannotBePlayedBack",
     refusedAfterAnUnlockWhenThePhone([](PhoneKnobs& k) { k.replayWithoutAsking = true; })},

    {"GarbageInFrontOfTheTagsIsDropped",
     [](Flow& f) {
       auto& phone = f.addPhone();
       phone.knobs.garbageBeforeTags = bytesOf("\x01noise before the tag\xff");
       ASSERT_TRUE(f.pair(phone));
       ASSERT_TRUE(f.lockWithPhoneNear(phone));
       EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOLW"}));
     }},

    {"PhoneDisconnectsInTheMiddleOfItsIdentity",
     [](Flow& f) {
       auto& phone = f.addPhone();
       phone.knobs.disconnectMidMessage = true;
       phone.waitForPairing();
       f.pressPair();
       EXPECT_TRUE(f.runUntil([&] { return f.system.log.contains("Disconnected from peripheral"); }));
       EXPECT_EQ(f.view(), "pair-new-device");
       EXPECT_FALSE(f.app().isSettingUp);
       expectNothingStored(f);
     }},

    {"PhoneDisconnectsInTheMiddleOfItsLoginPayload",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       phone.knobs.disconnectMidMessage = true;
       phone.waitForUnlock();
       f.system.lockScreen();
       EXPECT_TRUE(f.runUntil([&] { return f.system.log.count("Disconnected from peripheral") == 2; }));
       f.system.loop.runFor(1.0);
       EXPECT_TRUE(phone.answers().empty());
       EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
       EXPECT_TRUE(f.overlayShowing());
       // The half payload stays collected, as nothing empties the buffer but a tag.
       EXPECT_FALSE(f.app().data.empty());
     }},

    {"LoginPayloadWithoutAnyKeyIssued",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       // The phone skips its request and sends a payload straight away, while the
       // session is locked (an unlocked one answers nobody).
       f.system.lockScreen();
       f.app().loginRandomEncryptionKey.reset();
       f.app().LOGIN_SERVICE_UUID = bt::UUID::fromString(kRandomA);
       f.app().data = bytesOf("anything");
       f.app().receivedLoginPayload();
       EXPECT_FALSE(f.system.typedPasswordIntoLoginWindow());
       EXPECT_TRUE(f.system.out.contains("Sent packages:1 for EOPC"));
     }},

    {"PasswordChangedAfterPairing",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       f.system.identity.setPassword(sim::SimulatedProduct::kUserId, "a new password");
       ASSERT_TRUE(f.lockWithPhoneNear(phone));
       expectRefusedWithoutUnlock(f, phone);
       // Nothing of the pairing is deleted.
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 1);
       EXPECT_TRUE(keychainHas(f, kRandomA));
     }},

    {"PhoneRemovedWhileConnected",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       phone.waitForUnlock();
       f.system.lockScreen();
       ASSERT_TRUE(f.runUntil([&] { return f.app().LOGIN_SERVICE_UUID.has_value(); }));
       f.utils().removePairedDevice(kRandomA);
       EXPECT_TRUE(f.runUntil([&] { return !phone.answers().empty(); }));
       f.system.loop.runFor(0.5);
       expectRefusedWithoutUnlock(f, phone);
     }},

    {"LockDuringAPairingKeepsSetupMode",
     [](Flow& f) {
       auto& paired = f.addPhone();
       ASSERT_TRUE(f.pair(paired));
       f.pressPair();
       ASSERT_TRUE(f.app().isSettingUp);
       f.system.lockScreen();
       EXPECT_TRUE(f.overlayShowing());
       EXPECT_EQ(f.system.log.count("Scanning for service AA507C51-F0E2-4C2F-911A-5CAA36525718..."), 3u);
       f.system.loop.runFor(10.5);
       EXPECT_FALSE(f.app().isSettingUp);
       EXPECT_FALSE(f.system.radio.isScanning());
     }},

    {"ResetReplacesTheManager",
     [](Flow& f) {
       auto* before = f.app().centralManager.get();
       f.system.radio.reset();
       f.system.loop.runFor(2.0);
       EXPECT_NE(f.app().centralManager.get(), before);
       EXPECT_EQ(f.app().centralManager->state(), bt::ManagerState::PoweredOn);
       EXPECT_EQ(f.system.radio.liveManagerCount(), 1u);
       EXPECT_FALSE(f.system.radio.isScanning());
     }},

    {"PhoneWithoutServicesRestartsTheScanOnce",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       // The phone advertises its login service but holds nothing.
       phone.waitForUnlock();
       phone.peripheral().setServices({});
       f.system.lockScreen();
       ASSERT_TRUE(f.runUntil([&] { return f.app().shouldRestartScan; }));
       EXPECT_TRUE(f.system.log.contains("Discovered 0 services"));
       const std::size_t scans = f.system.radio.scanRequests().size();
       // The phone comes back with its service; Bluetooth goes off and on again.
       phone.waitForUnlock();
       f.system.radio.powerOff();
       f.system.loop.runFor(0.5);
       f.system.radio.powerOn();
       EXPECT_TRUE(f.runUntil([&] { return !phone.answers().empty(); }));
       EXPECT_EQ(phone.answers().back(), "EOLW");
       EXPECT_FALSE(f.app().shouldRestartScan);
       EXPECT_EQ(f.system.radio.scanRequests().size(), scans + 1);
       f.system.radio.powerOff();
       f.system.loop.runFor(0.5);
       f.system.radio.powerOn();
       f.system.loop.runFor(0.5);
       EXPECT_EQ(f.system.radio.scanRequests().size(), scans + 1);
     }},

    {"TwoPhonesInLoginMode",
     [](Flow& f) {
       auto& first = f.addPhone("First");
       ASSERT_TRUE(f.pair(first));
       auto& second = f.addPhone("Second", kVendorB, kRandomB);
       ASSERT_TRUE(f.pair(second));
       EXPECT_EQ(f.system.preferences().tableViewPairedDevices->rowTexts().size(), 2u);
       // Each phone opens the screen with its own key, whichever comes.
       ASSERT_TRUE(f.lockWithPhoneNear(second));
       EXPECT_TRUE(f.system.log.contains("Scanning for 2 login services..."));
       EXPECT_EQ(second.answers(), (std::vector<std::string>{"EOLW"}));
       EXPECT_EQ(f.app().LOGIN_SERVICE_UUID, bt::UUID::fromString(kRandomB));
       second.stopAdvertising();
       f.system.unlockScreen();
       ASSERT_TRUE(f.lockWithPhoneNear(first));
       EXPECT_EQ(first.answers(), (std::vector<std::string>{"EOLW"}));
       EXPECT_EQ(f.system.scripts.executedSources().size(), 8u);
     }},

    {"TwoPhonesNearAtOnce",
     [](Flow& f) {
       auto& first = f.addPhone("First");
       ASSERT_TRUE(f.pair(first));
       auto& second = f.addPhone("Second", kVendorB, kRandomB);
       ASSERT_TRUE(f.pair(second));
       // Both are found; the link to the first is closed when the second replaces it,
       // so only the phone of the current link talks and unlocks.
       first.waitForUnlock();
       second.waitForUnlock();
       f.system.lockScreen();
       ASSERT_TRUE(f.runUntil([&] { return f.system.typedPasswordIntoLoginWindow(); }));
       f.system.loop.runFor(2.0);
       EXPECT_EQ(f.system.log.count("Subscribing to login characteristic"), 1u);
       EXPECT_EQ(first.answers().size() + second.answers().size(), 1u);
       EXPECT_EQ(f.system.scripts.executedSources().size(), 4u);
       EXPECT_FALSE(f.overlayShowing());
     }},

    {"RemovingAPhone",
     [](Flow& f) {
       auto& phone = f.addPhone("Work phone");
       ASSERT_TRUE(f.pair(phone));
       auto& table = *f.system.preferences().tableViewPairedDevices;
       ASSERT_TRUE(table.pressRemoveButton(0));
       auto* sheet = f.system.application.showingAlert();
       ASSERT_NE(sheet, nullptr);
       EXPECT_EQ(sheet->messageText(), "Are you sure you want to remove this device?\n\nWork phone");
       EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Yes", "No"}));
       sheet->pressButton(1);  // "No"
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 1);

       ASSERT_TRUE(table.pressRemoveButton(0));
       f.system.application.showingAlert()->pressButton(0);  // "Yes"
       EXPECT_EQ(f.utils().amountOfPairedDevices(), 0);
       EXPECT_TRUE(table.rowTexts().empty());
       EXPECT_FALSE(keychainHas(f, kRandomA));
       EXPECT_EQ(f.system.keychain.itemCount(), 0u);  // nothing of the phone, no password copy
       // Later locks show no overlay and look for nothing.
       f.system.lockScreen();
       EXPECT_FALSE(f.overlayShowing());
       EXPECT_FALSE(f.system.radio.isScanning());
     }},

    {"RemoveButtonDuringAPairingIsIgnored",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.pair(phone));
       f.pressPair();
       ASSERT_TRUE(f.system.preferences().tableViewPairedDevices->pressRemoveButton(0));
       EXPECT_EQ(f.system.application.showingAlert(), nullptr);
     }},

    {"MenuAndActivationPolicy",
     [](Flow& f) {
       auto& item = *f.system.application.statusItems().at(0);
       EXPECT_NE(item.image(), nullptr);
       auto& menu = *item.simMenu();
       ASSERT_EQ(menu.numberOfItems(), 6u);
       EXPECT_FALSE(menu.itemWithTitle("Auto Launch")->state());
       menu.chooseItem("Preferences");
       EXPECT_EQ(f.system.application.activationPolicy(), ActivationPolicy::Regular);
       EXPECT_TRUE(f.system.preferences().window->isVisible());
       f.system.preferences().window->close();
       EXPECT_EQ(f.system.application.activationPolicy(), ActivationPolicy::Accessory);
       menu.chooseItem("Preferences");
       EXPECT_EQ(f.system.application.activationPolicy(), ActivationPolicy::Regular);

       menu.chooseItem("Auto Launch");
       EXPECT_TRUE(menu.itemWithTitle("Auto Launch")->state());
       menu.chooseItem("Auto Launch");
       EXPECT_FALSE(menu.itemWithTitle("Auto Launch")->state());
       ASSERT_EQ(f.system.services.calls().size(), 2u);
       EXPECT_TRUE(f.system.services.calls()[0].enabled);
       EXPECT_FALSE(f.system.services.calls()[1].enabled);
     }},

    // The menu's "Pair new device…" opens Preferences and starts a pairing there, also over a
    // message left from the last attempt.
    {"PairNewDeviceFromTheMenu",
     [](Flow& f) {
       auto& menu = *f.system.application.statusItems().at(0)->simMenu();
       f.app().switchToMessageView("This device has already been paired.");
       ASSERT_TRUE(menu.chooseItem("Pair new device\u2026"));
       EXPECT_TRUE(f.system.preferences().window->isVisible());
       EXPECT_EQ(f.system.application.activationPolicy(), ActivationPolicy::Regular);
       EXPECT_TRUE(f.app().isSettingUp);
       EXPECT_EQ(f.app().status().phase, Status::Phase::Pairing);
       EXPECT_TRUE(f.system.preferences().viewMessage->isHidden());
     }},

    {"QuitWithAConnectedPhoneCancelsTheConnection",
     [](Flow& f) {
       auto& phone = f.addPhone();
       ASSERT_TRUE(f.phoneIdentifies(phone));
       ASSERT_TRUE(phone.peripheral().isConnected());
       f.system.application.statusItems().at(0)->simMenu()->chooseItem("Close");
       EXPECT_TRUE(f.system.application.terminateRequested());
       f.system.loop.runFor(0.5);
       EXPECT_FALSE(phone.peripheral().isConnected());
     }},

    {"QuitWithoutAConnectedPhone",
     [](Flow& f) {
       f.system.application.statusItems().at(0)->simMenu()->chooseItem("Close");
       EXPECT_TRUE(f.system.application.terminateRequested());
       EXPECT_FALSE(f.app().discoveredPeripheral);
     }},

    {"BluetoothOff",
     [](Flow& f) {
       f.system.radio.powerOff();
       f.system.loop.runFor(0.5);
       f.pressPair();
       EXPECT_EQ(f.view(), "message: Sorry, Bluetooth 4.0 is either unavailble or switched off.");
       EXPECT_FALSE(f.app().isSettingUp);
       f.system.preferences().buttonMessageOkOutlet->performClick();
       EXPECT_EQ(f.view(), "pair-new-device");
     }},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, Runs) {
  Flow flow;
  GetParam().run(flow);
  if (HasFailure()) {
    std::string transcript;
    for (const auto& line : flow.system.log.lines()) transcript += "  " + line + "\n";
    ADD_FAILURE() << "system log:\n" << transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, ScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::flows
