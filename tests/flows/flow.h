// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared opening scripts for whole pairings and unlocks: the real AppDelegate on the
// simulated platform, the simulated radio and the reference phone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/status.h"
#include "simulated/scripts.h"
#include "simulated/simulated_product.h"
#include "simulated/phone_peer.h"
#include "vault/brackwell_utils.h"

namespace brackwell::flows {

inline constexpr const char* kPassword = "Tr0ub4dor & \"3\" \\o/";
inline constexpr const char* kVendorA = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
inline constexpr const char* kRandomA = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
inline constexpr const char* kVendorB = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kRandomB = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

class Flow {
 public:
  // `beforeLaunch` prepares the simulated system before the start-up runs.
  explicit Flow(std::string password = kPassword, const std::function<void(sim::SimulatedProduct&)>& beforeLaunch = {})
      : system(std::move(password)),
        scripts(system, [this](const std::function<bool()>& predicate, double limit) {
          return system.loop.runUntil(predicate, limit);
        }) {
    system.app->addStatusObserver([this](const Status& status) {
      std::string text = statusText(status);
      if (statusLines.empty() || statusLines.back() != text) statusLines.push_back(std::move(text));
    });
    if (beforeLaunch) beforeLaunch(system);
    system.launch();
  }

  sim::PhonePeer& addPhone(std::string name = "Test Phone", std::string vendor = kVendorA,
                           std::string random = kRandomA) {
    phones.push_back(std::make_unique<sim::PhonePeer>(system.radio, std::move(name), std::move(vendor),
                                                      std::move(random)));
    return *phones.back();
  }

  AppDelegate& app() { return *system.app; }
  BrackwellUtils utils() { return BrackwellUtils(system.platform); }

  // Which Preferences view shows: "pair-new-device", "password", "message: ..." or "none".
  std::string view() const { return scripts.view(); }

  bool runUntil(const std::function<bool()>& predicate, double limitSeconds = 5.0) {
    return system.loop.runUntil(predicate, limitSeconds);
  }

  void pressPair() { scripts.pressPair(); }
  void typeAndSend(const std::string& password) { scripts.typeAndSend(password); }
  bool phoneIdentifies(sim::PhonePeer& phone) { return scripts.phoneIdentifies(phone, 5.0); }
  bool pair(sim::PhonePeer& phone, const std::string& password = kPassword) {
    return scripts.pair(phone, password, 5.0);
  }
  bool lockWithPhoneNear(sim::PhonePeer& phone) { return scripts.lockWithPhoneNear(phone, 5.0); }
  bool overlayShowing() const { return scripts.overlayShowing(); }
  // The text the status shows now.
  std::string status() const { return statusText(system.app->status()); }

  // No line of the log, of standard output or of the status holds the account password
  // or a key the keychain holds (read past any lock).
  void expectNoSecretInAnyLine(const std::string& password = kPassword) const {
    std::vector<std::string> secrets{password};
    for (const char* account : {kRandomA, kRandomB, "defaultKey", "defaultPass"}) {
      if (auto value = system.keychain.value(kKeychainService, account)) secrets.emplace_back(value->begin(), value->end());
    }
    std::vector<std::string> lines = system.log.lines();
    for (const auto& line : system.out.lines()) lines.push_back(line);
    for (const auto& line : statusLines) lines.push_back(line);
    for (const auto& line : lines) {
      for (const auto& secret : secrets) {
        if (!secret.empty()) {
          EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
        }
      }
    }
  }

  sim::SimulatedProduct system;
  sim::OpeningScripts scripts;
  std::vector<std::unique_ptr<sim::PhonePeer>> phones;
  // Every status text the observers were told, in order, without repeats.
  std::vector<std::string> statusLines;
};

// Whether the keychain holds the account's item, read past any lock.
inline bool keychainHas(const Flow& f, const std::string& account) {
  return f.system.keychain.contains(kKeychainService, account);
}

// How many messages the computer sent the phone.
inline std::size_t sentToPhone(const sim::PhonePeer& phone) {
  std::size_t count = 0;
  for (const auto& m : phone.messages()) count += m.direction == sim::Direction::ComputerToPhone ? 1 : 0;
  return count;
}

}  // namespace brackwell::flows
