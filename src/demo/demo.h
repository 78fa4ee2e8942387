// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The demo: whole pairings and unlocks on the simulated platform, told as a transcript
// on virtual time. Each scenario says what should happen and checks that it did.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulated/scripts.h"
#include "simulated/simulated_product.h"
#include "simulated/phone_peer.h"

namespace brackwell::sim {

class Demo;

// One scenario: its name, what it shows, and how it is played. Playing it returns true,
// with the verdict set, when everything went as it should, and false, with the failure
// noted, when not.
struct DemoScenario {
  std::string_view name;
  std::string_view summary;
  bool (Demo::*play)(std::string& verdict);
};

struct DemoOutcome {
  bool asExpected = false;
  std::string verdict;  // one sentence: what happened, or why it is not what should have
};

class Demo {
 public:
  static constexpr std::string_view kDefaultScenario = "pair-and-unlock";
  static constexpr std::string_view kDefaultPassword = "correct horse battery staple";

  static const std::vector<DemoScenario>& scenarios();
  static bool isScenario(std::string_view name);
  // The scenario of that name, or null.
  static const DemoScenario* findScenario(std::string_view name);

  // Every transcript line goes to `print`. The account password is never printed.
  Demo(std::string accountPassword, std::function<void(std::string_view line)> print);
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  DemoOutcome run(std::string_view scenario);

  SimulatedProduct& system() { return *system_; }
  const std::vector<std::unique_ptr<PhonePeer>>& phones() const { return phones_; }

 private:
  PhonePeer& addPhone(std::string name, std::string vendor, std::string random);
  // Prints a message on the phone's link; each phone's listener starts here.
  void tellMessage(const PhonePeer& phone, const LinkMessage& message);
  void say(std::string_view what, std::string_view text);
  void noteView();
  // Runs the loop in small slices until the predicate holds or the time is up.
  bool runUntil(const std::function<bool()>& predicate, double limitSeconds);
  void runFor(double seconds);
  std::string view() const;

  // Steps shared by the scenarios; each returns false (and sets failure_) when the
  // system did not do what it should.
  bool pair(PhonePeer& phone);
  bool phoneIdentifies(PhonePeer& phone);
  bool typePassword(const std::string& password);
  bool lockWithPhoneNear(PhonePeer& phone);
  void unlockNotification();
  bool fail(std::string why);
  bool unlocked() const;  // the password was typed into the login window
  bool overlayShowing() const;
  long amountOfPairedDevices() const;
  std::string status() const;

  // The scenarios, one each (see scenarios()).
  bool pairAndUnlock(std::string& verdict);
  bool wrongPassword(std::string& verdict);
  bool alreadyPaired(std::string& verdict);
  bool phoneCancels(std::string& verdict);
  bool passwordChanged(std::string& verdict);
  bool twoPhones(std::string& verdict);
  bool noPhone(std::string& verdict);
  bool bluetoothOff(std::string& verdict);
  bool secondAdvertiser(std::string& verdict);
  bool stalePhone(std::string& verdict);
  bool keyringLocked(std::string& verdict);
  bool sessionBackground(std::string& verdict);

  std::string password_;
  std::function<void(std::string_view)> print_;
  std::unique_ptr<SimulatedProduct> system_;
  std::unique_ptr<OpeningScripts> scripts_;
  std::vector<std::unique_ptr<PhonePeer>> phones_;
  std::string lastView_;
  std::string lastStatus_;
  std::string failure_;
};

}  // namespace brackwell::sim
