#pragma once
// Shared opening scripts for whole pairings and unlocks: the real AppDelegate on the
// simulated platform, the simulated radio and the reference phone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer/phone_peer.h"
#include "demo/system.h"
#include "vault/brackwell_utils.h"

namespace brackwell::flows {

inline constexpr const char* kPassword = "Tr0ub4dor & \"3\" \\o/";
inline constexpr const char* kVendorA = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
inline constexpr const char* kRandomA = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
inline constexpr const char* kVendorB = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kRandomB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

class Flow {
 public:
  explicit Flow(std::string password = kPassword) : system(std::move(password)) { system.launch(); }

  sim::PhonePeer& addPhone(std::string name = "Test Phone", std::string vendor = kVendorA,
                           std::string random = kRandomA) {
    phones.push_back(std::make_unique<sim::PhonePeer>(system.radio, std::move(name), std::move(vendor),
                                                      std::move(random)));
    return *phones.back();
  }

  AppDelegate& app() { return *system.app; }
  BrackwellUtils utils() { return BrackwellUtils(system.platform); }

  // Which Preferences view shows: "pair-new-device", "password", "message: ..." or "none".
  std::string view() const { return sim::visibleView(sim::preferencesState(system.preferences())); }

  bool runUntil(const std::function<bool()>& predicate, double limitSeconds = 5.0) {
    return system.loop.runUntil(predicate, limitSeconds);
  }

  void pressPair() { system.preferences().buttonPairNewDeviceOutlet->performClick(); }
  void typeAndSend(const std::string& password) {
    system.preferences().textFieldPassword->type(password);
    system.preferences().buttonSendPasswordOutlet->performClick();
  }

  // The phone waits to be paired, the user presses the pair button, and the phone's
  // identity arrives: the password view (or a message) shows.
  bool phoneIdentifies(sim::PhonePeer& phone) {
    phone.waitForPairing();
    pressPair();
    return runUntil([&] { return view() != "pair-new-device"; });
  }

  // A whole pairing with the right password.
  bool pair(sim::PhonePeer& phone, const std::string& password = kPassword) {
    if (!phoneIdentifies(phone) || view() != "password") return false;
    typeAndSend(password);
    const bool done = runUntil([&] { return phone.isPaired() && view() == "pair-new-device" && !app().isSettingUp; });
    phone.stopAdvertising();
    system.loop.runFor(0.5);
    return done;
  }

  // The screen locks with the phone near: it asks for a key and sends its payload.
  // True when the phone got an answer.
  bool lockWithPhoneNear(sim::PhonePeer& phone) {
    const std::size_t before = phone.answers().size();
    phone.waitForUnlock();
    system.lockScreen();
    const bool answered = runUntil([&] { return phone.answers().size() > before; });
    system.loop.runFor(0.5);
    return answered;
  }

  bool overlayShowing() const {
    const auto* overlay = system.interfaces.lockScreen();
    return overlay != nullptr && overlay->window->isVisible();
  }

  sim::System system;
  std::vector<std::unique_ptr<sim::PhonePeer>> phones;
};

}  // namespace brackwell::flows
