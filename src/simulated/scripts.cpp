// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulated/scripts.h"

namespace brackwell::sim {

// Plays the user's and the phone's parts by pressing the actual Preferences controls and switching
// the phone between its setup and login services. Waiting goes through the supplied runner, which
// lets the simulated system run until a predicate holds or the limit passes. A whole pairing
// builds on the identification step, and a lock that waits for an answer builds on the one that
// doesn't. Views are read from the window, so pressing and typing need a launched system.
std::string OpeningScripts::view() const {
  if (system_.interfaces.preferences() == nullptr) return "none";
  return visibleView(preferencesState(system_.preferences()));
}

bool OpeningScripts::overlayShowing() const {
  const auto* overlay = system_.interfaces.lockScreen();
  return overlay != nullptr && overlay->window->isVisible();
}

void OpeningScripts::pressPair() {
  say("user", "presses \"Pair New Device\"");
  system_.preferences().buttonPairNewDeviceOutlet->performClick();
}

void OpeningScripts::typeAndSend(const std::string& password) {
  say("user", "types a password (not shown) and presses \"Send\"");
  system_.preferences().textFieldPassword->clear();
  system_.preferences().textFieldPassword->type(password);
  system_.preferences().buttonSendPasswordOutlet->performClick();
}

bool OpeningScripts::phoneIdentifies(PhonePeer& phone, double limitSeconds) {
  phone.waitForPairing();
  // The phone shows the start of its random UUID, as the password view does.
  say("phone", phone.name() + " waits to be paired, showing the code " + phone.randomUUID().substr(0, 8));
  pressPair();
  // Any view change ends the wait, a message included, so true doesn't yet mean that the password
  // view shows.
  return run_([&] { return view() != "pair-new-device"; }, limitSeconds);
}

bool OpeningScripts::pair(PhonePeer& phone, const std::string& password, double limitSeconds) {
  if (!phoneIdentifies(phone, limitSeconds) || view() != "password") return false;
  typeAndSend(password);
  // The phone's confirmation alone isn't enough: the window must be back at its first view and the
  // controller out of setup.
  const bool done =
      run_([&] { return phone.isPaired() && view() == "pair-new-device" && !system_.app->isSettingUp; }, limitSeconds);
  phone.stopAdvertising();
  // This predicate never holds, so the system simply runs on for the 0.5 seconds.
  run_([] { return false; }, 0.5);
  return done;
}

void OpeningScripts::offerLoginAndLock(PhonePeer& phone) {
  phone.waitForUnlock();
  say("phone", phone.name() + " is near and offers its login service");
  say("system", "the screen locks");
  system_.lockScreen();
  if (overlayShowing()) say("overlay", "the radar overlay shows over the lock screen");
}

bool OpeningScripts::lockWithPhoneNear(PhonePeer& phone, double limitSeconds) {
  // Answers accumulate over the phone's life, so with 2 earlier ones only a third counts for this
  // lock.
  const std::size_t before = phone.answers().size();
  offerLoginAndLock(phone);
  const bool answered = run_([&] { return phone.answers().size() > before; }, limitSeconds);
  run_([] { return false; }, 0.5);
  return answered;
}

}  // namespace brackwell::sim
