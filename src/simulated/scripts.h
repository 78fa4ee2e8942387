// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The opening scripts shared by the flow tests and the demo: the user's and the phone's
// part of a pairing and of an unlock, on the simulated system. A narrator, when given,
// hears each step as the demo tells it.

#include <functional>
#include <string>
#include <string_view>

#include "simulated/simulated_product.h"
#include "simulated/phone_peer.h"

namespace brackwell::sim {

class OpeningScripts {
 public:
  // Runs the system until the predicate holds or the time is up; true when it holds.
  using Runner = std::function<bool(const std::function<bool()>& predicate, double limitSeconds)>;
  using Narrator = std::function<void(std::string_view who, std::string_view text)>;

  OpeningScripts(SimulatedProduct& system, Runner run, Narrator say = {})
      : system_(system), run_(std::move(run)), say_(std::move(say)) {}

  // Which Preferences view shows: "pair-new-device", "password", "message: ..." or "none".
  std::string view() const;
  bool overlayShowing() const;

  void pressPair();
  // Empties the password field, types the password and presses "Send".
  void typeAndSend(const std::string& password);
  // The phone waits to be paired, the user presses the pair button, and the phone's
  // identity arrives: true once the password view (or a message) shows.
  bool phoneIdentifies(PhonePeer& phone, double limitSeconds);
  // A whole pairing with the password; the phone stops advertising afterwards.
  bool pair(PhonePeer& phone, const std::string& password, double limitSeconds);
  // The screen locks with the phone near: it asks for a key and sends its payload.
  // True when the phone got an answer.
  bool lockWithPhoneNear(PhonePeer& phone, double limitSeconds);
  // The phone offers its login service and the screen locks; nothing is waited for.
  void offerLoginAndLock(PhonePeer& phone);

 private:
  void say(std::string_view who, std::string_view text) const {
    if (say_) say_(who, text);
  }

  SimulatedProduct& system_;
  Runner run_;
  Narrator say_;
};

}  // namespace brackwell::sim
