// SPDX-License-Identifier: GPL-3.0-or-later
#include "demo/demo.h"

#include <cmath>
#include <cstdio>

#include "app/status.h"
#include "vault/brackwell_utils.h"

namespace brackwell::sim {

namespace {

// Two identities, each a vendor and a random string. alreadyPaired mixes them: it joins
// kDemoVendor to kSecondRandom, so the returning phone differs from the paired one in its random
// part alone. kDemoRandom is also the name under which phoneCancels looks for a stored key.
constexpr const char* kDemoVendor = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
constexpr const char* kDemoRandom = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr const char* kSecondVendor = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSecondRandom = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
// The longest stretch, in seconds of the loop's clock, that runUntil lets pass before it looks at
// the Preferences view again. A larger value would print view changes later and could miss a view
// that shows only briefly.
constexpr double kSlice = 0.01;

// How many messages the computer sent the phone.
std::size_t sentTo(const PhonePeer& phone) {
  std::size_t count = 0;
  for (const auto& m : phone.messages()) count += m.direction == Direction::ComputerToPhone ? 1 : 0;
  return count;
}

// Only exactly one takes the singular: 0 gives "0 checks", 1 gives "1 check".
std::string checks(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " check" : " checks");
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the pointers that
// findScenario hands out stay valid. A new scenario needs its row here: run finds the method to
// play through this table alone.
const std::vector<DemoScenario>& Demo::scenarios() {
  static const std::vector<DemoScenario> kScenarios = {
      {"pair-and-unlock", "\"Demo Phone\" pairs, the screen locks, the phone unlocks it", &Demo::pairAndUnlock},
      {"wrong-password", "the user first types a wrong password, then the right one", &Demo::wrongPassword},
      {"already-paired", "a phone that is paired already is refused", &Demo::alreadyPaired},
      {"phone-cancels", "the phone abandons the pairing after the reply series; nothing is stored",
       &Demo::phoneCancels},
      {"password-changed", "the account password changes after pairing; the unlock is refused",
       &Demo::passwordChanged},
      {"two-phones", "two phones are paired; each unlocks with its own key, then both are near at once",
       &Demo::twoPhones},
      {"no-phone", "nobody answers the pairing scan; the attempt ends after 10 seconds", &Demo::noPhone},
      {"bluetooth-off", "Bluetooth is off; pairing is refused with a message", &Demo::bluetoothOff},
      {"second-advertiser", "a second phone offers to pair within 2 seconds of the first; the pairing stops",
       &Demo::secondAdvertiser},
      {"stale-phone", "the account password changes; the phone is refused at two locks, the account asked once",
       &Demo::stalePhone},
      {"keyring-locked", "the keyring is locked when the screen locks; the unlock waits until the keyring opens",
       &Demo::keyringLocked},
      {"session-background", "the locked session goes to the background during the unlock; the phone gets no answer",
       &Demo::sessionBackground},
  };
  return kScenarios;
}

// The name must match a row exactly, case included; an unknown name gives nullptr, which run turns
// into a failed outcome.
const DemoScenario* Demo::findScenario(std::string_view name) {
  for (const auto& s : scenarios())
    if (s.name == name) return &s;
  return nullptr;
}

bool Demo::isScenario(std::string_view name) { return findScenario(name) != nullptr; }

// Wires the simulated product to the transcript before run launches it, so that what is said
// during the launch is printed too. The parameter has been moved away by the time system_ is made,
// which is why system_ takes the member password_; that member must be initialised first. The
// callbacks capture this, so the object has to stay at one address while they are set.
Demo::Demo(std::string accountPassword, std::function<void(std::string_view line)> print)
    : password_(std::move(accountPassword)), print_(std::move(print)),
      system_(std::make_unique<SimulatedProduct>(password_)) {
  // The scripts do their waiting through this object's runUntil, so a view that changes while they
  // wait is printed as well.
  scripts_ = std::make_unique<OpeningScripts>(
      *system_, [this](const std::function<bool()>& predicate, double limit) { return runUntil(predicate, limit); },
      [this](std::string_view who, std::string_view text) {
        noteView();
        say(who, text);
      });
  // Observers hear of every published status, but two that differ in some field may read the same.
  // Only a changed sentence is printed.
  system_->app->addStatusObserver([this](const Status& status) {
    std::string text = statusText(status);
    if (text == lastStatus_) return;
    lastStatus_ = std::move(text);
    noteView();
    say("status", lastStatus_);
  });
  // Each listener calls noteView before it speaks, so a view that has changed already is printed
  // ahead of the line that arrives after it.
  system_->log.setListener([this](std::string_view entry) {
    noteView();
    // A log entry may span lines: the continuation lines are indented under the first.
    std::string text;
    for (const char c : entry) {
      text.push_back(c);
      if (c == '\n') text += "                   ";
    }
    say("log", text);
  });
  system_->out.setListener([this](std::string_view line) {
    noteView();
    say("stdout", line);
  });
  // The scripts that drive the login window; the one that types the password is shown
  // without it.
  system_->scripts.onMake = [this](const std::string& source) {
    // A script that begins like this types text, which may be the password. The select-all
    // keystroke begins the same way and is let through by comparing the whole script, so a
    // password that starts with "a" is still hidden.
    static constexpr std::string_view kTypePrefix = "tell application \"System Events\" to keystroke \"";
    const bool typesPassword = source.rfind(kTypePrefix, 0) == 0 &&
                               source != "tell application \"System Events\" to keystroke \"a\" using command down";
    say("script", typesPassword ? std::string(kTypePrefix) + "...\" (the password, not shown)" : source);
  };
}

// The listeners go first, so that nothing logged during the teardown reaches the transcript. The
// phones were built on system_->radio and are destroyed before the system that owns it.
Demo::~Demo() {
  system_->scripts.onMake = nullptr;
  system_->log.setListener(nullptr);
  system_->out.setListener(nullptr);
  phones_.clear();
  system_.reset();
}

// Puts the loop's time and a padded label before the text: at 12.5 seconds, "log" gives "[
// 12.500] log      ". snprintf cuts a label too long for the buffer, and the text is joined
// outside the buffer, so its length does not matter.
void Demo::say(std::string_view what, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%8.3f] %-8s ", system_->loop.now(), std::string(what).c_str());
  print_(std::string(stamp) + std::string(text));
}

std::string Demo::view() const { return scripts_->view(); }

// Prints the view only when it differs from the last one printed, so it may be called as often as
// wanted. It has to run before a caller's own line to keep the transcript in order.
void Demo::noteView() {
  const std::string now = view();
  if (now != lastView_) {
    lastView_ = now;
    say("prefs", "Preferences shows: " + now);
  }
}

// The vector holds pointers, so the returned reference and the one in the listener stay valid when
// further phones are added; twoPhones keeps using its first phone after adding the second. Both
// end with the destructor's phones_.clear().
PhonePeer& Demo::addPhone(std::string name, std::string vendor, std::string random) {
  phones_.push_back(std::make_unique<PhonePeer>(system_->radio, std::move(name), std::move(vendor), std::move(random)));
  PhonePeer& phone = *phones_.back();
  phone.setMessageListener([this, &phone](const LinkMessage& m) { tellMessage(phone, m); });
  return phone;
}

// Prints the direction, the tag and the payload's size, but none of the payload's bytes.
void Demo::tellMessage(const PhonePeer& phone, const LinkMessage& m) {
  noteView();
  const bool fromPhone = m.direction == Direction::PhoneToComputer;
  std::string line = fromPhone ? phone.name() + " -> computer  " : "computer -> " + phone.name() + "  ";
  line += m.tag;
  line += m.payloadSize == 0   ? std::string(" (no payload)")
          : m.payloadSize == 1 ? std::string(" (1 byte)")
                               : " (" + std::to_string(m.payloadSize) + " bytes)";
  say("link", line);
}

// Returns true as soon as the predicate holds, without running the loop if it holds at the start,
// and false once the limit has passed. The predicate is tested before the time left, so something
// that happens in the very last slice still counts.
bool Demo::runUntil(const std::function<bool()>& predicate, double limitSeconds) {
  const double end = system_->loop.now() + limitSeconds;
  while (!predicate()) {
    const double left = end - system_->loop.now();
    // Adding up slices leaves rounding errors; without this margin a remainder too small to matter
    // would cost another turn of the loop.
    if (left <= 1e-9) return false;
    // The last slice is cut to fit: with 0.004 seconds left the loop runs for 0.004, not 0.01.
    system_->loop.runUntil(predicate, std::min(kSlice, left));
    noteView();
  }
  return true;
}

// The predicate never holds, so the whole time passes; the false that runUntil returns is expected
// here and dropped.
void Demo::runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

// Keeps the first reason and ignores later ones, so the cause nearest the trouble is reported. If
// Second Phone gets no answer in twoPhones, lockWithPhoneNear has already noted that, and the
// scenario's own "did not unlock" changes nothing. Returning false lets callers write "return
// fail(...)".
bool Demo::fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  return false;
}

bool Demo::phoneIdentifies(PhonePeer& phone) {
  if (!scripts_->phoneIdentifies(phone, 15.0)) return fail("the phone never identified itself");
  return true;
}

// The true says nothing about the password: whether it was accepted shows only after the loop has
// run, and the caller has to look.
bool Demo::typePassword(const std::string& password) {
  scripts_->typeAndSend(password);
  noteView();
  return true;
}

// Types password_, which stays as it was when a scenario changes the account's password. Scenarios
// that need a phone with an outdated password therefore pair first and change it afterwards.
bool Demo::pair(PhonePeer& phone) {
  if (!scripts_->pair(phone, password_, 15.0)) {
    return fail(phone.name() + " was not paired (Preferences shows " + view() + ")");
  }
  say("result", phone.name() + " is paired");
  return true;
}

// True means that the phone got an answer, not that the screen unlocked: a refusal with "EOPC"
// counts too, so callers look at the answer themselves. The phone stops advertising in either
// case, so that it does not take part in the next lock or pairing.
bool Demo::lockWithPhoneNear(PhonePeer& phone) {
  const bool answered = scripts_->lockWithPhoneNear(phone, 15.0);
  phone.stopAdvertising();
  if (system_->interfaces.lockScreen() != nullptr) {
    say("overlay", scripts_->overlayShowing() ? "the overlay still shows" : "the overlay has closed");
  }
  if (!answered) return fail(phone.name() + " got no answer");
  return true;
}

// Plays the desktop's report that the session is unlocked, then gives the app 0.2 seconds to react
// before a scenario locks the screen again.
void Demo::unlockNotification() {
  say("system", "the screen is unlocked");
  system_->unlockScreen();
  runFor(0.2);
}

// Judged by what was typed into the login window, not by the state of the session. keyringLocked
// and sessionBackground also check that no unlock was requested from the session.
bool Demo::unlocked() const { return system_->typedPasswordIntoLoginWindow(); }

bool Demo::overlayShowing() const { return scripts_->overlayShowing(); }

long Demo::amountOfPairedDevices() const { return BrackwellUtils(system_->platform).amountOfPairedDevices(); }

std::string Demo::status() const { return statusText(system_->app->status()); }

// Launches the product, plays one scenario and words its result. failure_ is cleared, but phones_
// is not: phones from an earlier run on the same object stay. An unknown name still launches the
// product and then ends as a failure.
DemoOutcome Demo::run(std::string_view scenario) {
  say("demo", "scenario " + std::string(scenario));
  system_->launch();
  noteView();
  failure_.clear();
  std::string verdict;
  const DemoScenario* found = findScenario(scenario);
  const bool ok = found != nullptr ? (this->*found->play)(verdict)
                                   : fail("there is no scenario " + std::string(scenario));

  DemoOutcome outcome;
  outcome.asExpected = ok;
  // Reasons given to fail carry no full stop, since it is added here; a verdict brings its own.
  outcome.verdict = ok ? verdict : "Not as it should be: " + failure_ + ".";
  say("outcome", outcome.verdict);
  return outcome;
}

// --- the scenarios ---------------------------------------------------------------------

bool Demo::pairAndUnlock(std::string& verdict) {
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone) || !lockWithPhoneNear(phone)) return false;
  if (phone.answers().back() != "EOLW") return fail("the unlock was refused");
  if (!unlocked()) return fail("the password was not typed into the login window");
  // Checked before unlockNotification, so the overlay must have closed because of the unlock
  // itself and not because of the report that follows.
  if (overlayShowing()) return fail("the overlay is still showing");
  say("result", "the login window received the password: the screen unlocks");
  unlockNotification();
  verdict = "Demo Phone was paired and unlocked the screen.";
  return true;
}

bool Demo::wrongPassword(std::string& verdict) {
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!phoneIdentifies(phone)) return false;
  // Adding to the right password gives a wrong one whatever password the demo was started with.
  typePassword(password_ + " (wrong)");
  runFor(0.5);
  if (!preferencesState(system_->preferences()).labelInvalidPasswordShown) {
    return fail("the wrong password was not refused");
  }
  say("prefs", "the invalid-password label shows; nothing was sent");
  typePassword(password_);
  // Both sides must be done: the phone counts itself as paired and Preferences is back at its
  // first view.
  if (!runUntil([&] { return phone.isPaired() && view() == "pair-new-device"; }, 10.0)) {
    return fail("the right password did not pair the phone");
  }
  verdict = "The wrong password was refused; the right one paired the phone.";
  return true;
}

bool Demo::alreadyPaired(std::string& verdict) {
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone)) return false;
  auto& again = addPhone("Demo Phone (again)", kDemoVendor, kSecondRandom);
  if (!phoneIdentifies(again)) return false;
  if (view() != "message: This device has already been paired.") return fail("the phone was not refused");
  runFor(0.5);
  say("user", "presses \"OK\"");
  system_->preferences().buttonMessageOkOutlet->performClick();
  noteView();
  if (amountOfPairedDevices() != 1) return fail("the registry changed");
  verdict = "The phone that was paired already was refused; the registry is unchanged.";
  return true;
}

bool Demo::phoneCancels(std::string& verdict) {
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  // Has to be set before the pairing starts, as the phone acts on it during the exchange.
  phone.knobs.cancelAt = PhoneKnobs::CancelAt::AfterReplySeries;
  if (!phoneIdentifies(phone)) return false;
  typePassword(password_);
  if (!runUntil([&] { return view() == "pair-new-device"; }, 10.0)) return fail("the pairing did not end");
  // Gives a late write time to happen, so that the check below would catch it. Registry and
  // keychain are checked separately because a key could be left behind without a device record.
  runFor(0.5);
  if (amountOfPairedDevices() != 0 || system_->keychain.contains(kKeychainService, kDemoRandom)) {
    return fail("something of the abandoned pairing was stored");
  }
  verdict = "The phone abandoned the pairing; nothing was stored.";
  return true;
}

bool Demo::passwordChanged(std::string& verdict) {
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone)) return false;
  say("system", "the account password is changed");
  // Changed after the pairing, so the phone still holds the password that was right then.
  system_->identity.setPassword(SimulatedProduct::kUserId, password_ + " (changed)");
  if (!lockWithPhoneNear(phone)) return false;
  if (phone.answers().back() != "EOPC") return fail("the phone was not told that the password changed");
  if (unlocked()) return fail("the screen was unlocked with an old password");
  if (!overlayShowing()) return fail("the overlay closed although the screen stays locked");
  verdict = "The unlock was refused with \"EOPC\"; the screen stays locked and the pairing is kept.";
  return true;
}

bool Demo::twoPhones(std::string& verdict) {
  auto& first = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  auto& second = addPhone("Second Phone", kSecondVendor, kSecondRandom);
  if (!pair(first) || !pair(second)) return false;
  if (!lockWithPhoneNear(second) || second.answers().back() != "EOLW") return fail("Second Phone did not unlock");
  unlockNotification();
  if (!lockWithPhoneNear(first) || first.answers().back() != "EOLW") return fail("Demo Phone did not unlock");
  unlockNotification();
  // Both near at once: one of them unlocks; the other is not mixed into its messages.
  SimulatedProduct& sys = *system_;
  // The earlier unlocks have left their scripts in this list, so only growth from here on counts;
  // four more scripts are taken as one unlock.
  const std::size_t scriptsBefore = sys.scripts.executedSources().size();
  first.waitForUnlock();
  second.waitForUnlock();
  say("phone", "both phones are near and offer their login services");
  say("system", "the screen locks");
  sys.lockScreen();
  if (!runUntil([&] { return sys.scripts.executedSources().size() == scriptsBefore + 4; }, 15.0)) {
    return fail("the screen did not unlock with both phones near");
  }
  runFor(0.5);
  first.stopAdvertising();
  second.stopAdvertising();
  unlockNotification();
  verdict = "Both phones are paired; each unlocked the screen with its own key, and with both near it unlocked once.";
  return true;
}

bool Demo::noPhone(std::string& verdict) {
  SimulatedProduct& sys = *system_;
  const double start = sys.loop.now();
  say("user", "presses \"Pair New Device\" with no phone around");
  sys.preferences().buttonPairNewDeviceOutlet->performClick();
  noteView();
  // The limit of 15 seconds leaves the app's own 10 second timer room to end the pairing; reaching
  // the limit means that the timer did not do so.
  if (!runUntil([&] { return !sys.app->isSettingUp; }, 15.0)) return fail("the pairing never ended");
  const double took = sys.loop.now() - start;
  // Anything from 9.95 to 10.05 seconds passes, and Preferences must be back at its first view.
  if (std::fabs(took - 10.0) > 0.05 || view() != "pair-new-device") return fail("the pairing did not end at 10 s");
  char text[96];
  std::snprintf(text, sizeof text, "The pairing ended after %.1f seconds without a phone.", took);
  verdict = text;
  return true;
}

bool Demo::bluetoothOff(std::string& verdict) {
  say("system", "Bluetooth is switched off");
  system_->radio.powerOff();
  // Lets the report of the switched-off radio reach the app before the button is pressed.
  runFor(0.2);
  scripts_->pressPair();
  noteView();
  if (view() != "message: Sorry, Bluetooth 4.0 is either unavailble or switched off.") {
    return fail("the Bluetooth message did not show");
  }
  if (system_->app->isSettingUp) return fail("a pairing started without Bluetooth");
  verdict = "Pairing was refused with the Bluetooth message.";
  return true;
}

bool Demo::secondAdvertiser(std::string& verdict) {
  SimulatedProduct& sys = *system_;
  auto& first = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  auto& second = addPhone("Other Phone", kSecondVendor, kSecondRandom);
  first.waitForPairing();
  say("phone", first.name() + " waits to be paired, showing the code " + first.randomUUID().substr(0, 8));
  scripts_->pressPair();
  noteView();
  // The second phone appears one second after the button is pressed, while the app still watches
  // for a rival to the first. Had the watch ended, the scan would have stopped and the second
  // phone would go unnoticed.
  runFor(1.0);
  second.waitForPairing();
  say("phone", second.name() + " starts waiting to be paired too, showing the code " +
                   second.randomUUID().substr(0, 8));
  // Any change of view ends the wait, the password view included; the next check tells a stopped
  // pairing from one that went on.
  if (!runUntil([&] { return view() != "pair-new-device"; }, 15.0)) return fail("the pairing never ended");
  if (view() != "message: More than one phone is waiting to pair") {
    return fail("the pairing went on with two phones waiting (Preferences shows " + view() + ")");
  }
  if (status() != "Could not pair: more than one phone is waiting to pair") {
    return fail("the status does not say why the pairing stopped");
  }
  if (sys.app->isSettingUp || sys.radio.isScanning()) return fail("the pairing is still running");
  runFor(0.5);
  say("user", "presses \"OK\"");
  sys.preferences().buttonMessageOkOutlet->performClick();
  noteView();
  // Both phones keep advertising for two seconds after the message is dismissed, so a pairing that
  // resumed by itself would show in the counts below.
  runFor(2.0);
  first.stopAdvertising();
  second.stopAdvertising();
  const std::size_t sent = sentTo(first) + sentTo(second);
  if (sent != 0) return fail("the computer sent the phones " + std::to_string(sent) + " messages");
  if (amountOfPairedDevices() != 0 || first.isPaired() || second.isPaired()) return fail("a phone was paired");
  verdict = "The pairing stopped with \"More than one phone is waiting to pair\": neither phone was sent anything, "
            "and nothing was paired.";
  return true;
}

bool Demo::stalePhone(std::string& verdict) {
  SimulatedProduct& sys = *system_;
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone)) return false;
  // Pairing has already had the password checked, so the counts are taken as differences from
  // here. The first lock must add one check and the second none, which leaves one check and one
  // refusal in all.
  const std::size_t checksBefore = sys.identity.checkCount();
  const std::size_t refusedBefore = sys.identity.refusedCount();
  say("system", "the account password is changed; Demo Phone still holds the old one");
  sys.identity.setPassword(SimulatedProduct::kUserId, password_ + " (changed)");

  if (!lockWithPhoneNear(phone)) return false;
  if (phone.answers().back() != "EOPC") return fail("the phone was not told that the password changed");
  const std::size_t firstChecks = sys.identity.checkCount() - checksBefore;
  if (firstChecks != 1) return fail("the first lock made " + checks(firstChecks) + " of the password instead of 1");
  say("result", "the account refused the old password: " + checks(firstChecks) + " so far");

  say("user", "unlocks the screen by typing the new password");
  sys.unlockScreen();
  runFor(0.5);
  if (!lockWithPhoneNear(phone)) return false;
  // The phone's answers add up over both locks, so comparing the whole list shows that each lock
  // gave exactly one "EOPC".
  if (phone.answers() != std::vector<std::string>{"EOPC", "EOPC"}) {
    return fail("the second lock was not refused with \"EOPC\"");
  }
  const std::size_t allChecks = sys.identity.checkCount() - checksBefore;
  if (allChecks != firstChecks) {
    return fail("the second lock asked the account again: " + checks(allChecks) + " in all");
  }
  const std::size_t refusals = sys.identity.refusedCount() - refusedBefore;
  if (refusals != 1) return fail("the account counted " + std::to_string(refusals) + " refusals instead of 1");
  if (unlocked()) return fail("the screen was unlocked with an old password");
  const auto rows = sys.preferences().tableViewPairedDevices->rowTexts();
  if (rows != std::vector<std::string>{"Demo Phone (pair again: the account password has changed)"}) {
    return fail("the device list does not say that Demo Phone must be paired again");
  }
  say("prefs", "the device list shows: " + rows.front());
  verdict = "Demo Phone, holding the old password, was refused with \"EOPC\" at both locks; the second lock was "
            "refused without asking the account: " + checks(allChecks) + " in all.";
  return true;
}

bool Demo::keyringLocked(std::string& verdict) {
  SimulatedProduct& sys = *system_;
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone)) return false;
  say("system", "the keyring is locked");
  sys.keychain.setLocked(true);
  runFor(0.2);

  // The pairing has already made a connection; only a number above this one would mean that the
  // phone was contacted while the keyring was locked.
  const std::size_t links = phone.peripheral().connectionsMade();
  // lockWithPhoneNear would wait for an answer and then stop the advertising. Here no answer may
  // come yet, and the phone must still be in range when the keyring opens.
  scripts_->offerLoginAndLock(phone);
  if (!runUntil([&] { return status() == "Could not unlock: the keyring is locked"; }, 15.0)) {
    return fail("the status never said that the keyring is locked");
  }
  runFor(1.0);
  if (unlocked() || sys.session.unlockRequests() != 0) return fail("the screen was unlocked without the phone's key");
  if (!overlayShowing()) return fail("the overlay closed although the screen stays locked");
  if (phone.peripheral().connectionsMade() != links) return fail("the phone was asked while the keyring was locked");
  say("overlay", "the overlay still shows");

  say("system", "the keyring is unlocked; the screen is still locked");
  // The screen is still locked and the phone still advertises, so the app has to take up its
  // search again without a new lock.
  sys.keychain.setLocked(false);
  if (!runUntil([&] { return !phone.answers().empty(); }, 15.0)) {
    return fail("the phone was not asked once the keyring was unlocked");
  }
  runFor(0.5);
  phone.stopAdvertising();
  say("overlay", overlayShowing() ? "the overlay still shows" : "the overlay has closed");
  if (phone.answers().back() != "EOLW" || !unlocked()) {
    return fail("the phone did not unlock once the keyring was open");
  }
  if (overlayShowing()) return fail("the overlay is still showing");
  if (amountOfPairedDevices() != 1) return fail("the pairing was lost");
  unlockNotification();
  verdict = "With the keyring locked no phone was asked and the unlock was refused, saying why; once the keyring was "
            "unlocked Demo Phone unlocked the screen: nothing was lost.";
  return true;
}

bool Demo::sessionBackground(std::string& verdict) {
  SimulatedProduct& sys = *system_;
  auto& phone = addPhone("Demo Phone", kDemoVendor, kDemoRandom);
  if (!pair(phone)) return false;
  say("system", "the account now takes 2 seconds to check a password");
  // Set after the pairing, so that only the check during the unlock is slow. If the payload
  // arrives at second 0, the session leaves at 1 and the account answers at 2, in the middle of an
  // exchange that is no longer wanted.
  sys.identity.setCheckDelay(2.0);
  // One second into the check of the phone's payload, another user switches in: the
  // desktop reports the session that goes to the background as unlocked.
  auto left = std::make_shared<bool>(false);
  // This listener calls tellMessage itself to keep the messages in the transcript. It can outlive
  // this method, so the flag is shared and not a local captured by reference; phone and sys refer
  // to objects that the Demo owns.
  phone.setMessageListener([this, &phone, &sys, left](const LinkMessage& m) {
    tellMessage(phone, m);
    // Acts once, on the phone's first "EOL"; later messages are only printed.
    if (*left || m.tag != "EOL" || m.direction != Direction::PhoneToComputer) return;
    *left = true;
    sys.loop.post(1.0, [this, &sys] {
      say("system", "another user switches in: this session goes to the background, reported as unlocked");
      sys.unlockScreen();
    });
  });
  phone.waitForUnlock();
  say("phone", phone.name() + " is near and offers its login service");
  say("system", "the screen locks");
  sys.lockScreen();
  if (overlayShowing()) say("overlay", "the radar overlay shows over the lock screen");
  if (!runUntil([&] { return *left; }, 15.0)) return fail("the phone never sent its payload");
  // Waits for both: the session reported as unlocked and the link closed. The link has to end
  // without help from the phone, which is still advertising.
  if (!runUntil([&] { return !sys.session.isLocked() && !phone.peripheral().isConnected(); }, 15.0)) {
    return fail("the link to Demo Phone stayed open after the session left the front");
  }
  runFor(3.0);  // past the moment the account answers
  phone.stopAdvertising();
  say("overlay", overlayShowing() ? "the overlay still shows" : "the overlay has closed");
  if (!phone.answers().empty()) return fail("the phone was answered " + phone.answers().front());
  if (unlocked() || sys.session.unlockRequests() != 0) return fail("the session in the background was unlocked");
  if (phone.peripheral().isConnected()) return fail("the link to Demo Phone is open again");
  // The plain "Ready" sentence shows that the abandoned unlock left no outcome behind and that the
  // pairing is still there.
  if (status() != "Ready: 1 phone paired") return fail("the status says \"" + status() + "\"");
  verdict = "The session went to the background during the password check: Demo Phone got no answer, its link "
            "ended, and nothing was typed into the login window.";
  return true;
}

}  // namespace brackwell::sim
