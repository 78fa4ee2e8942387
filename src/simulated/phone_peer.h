// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference phone on the simulated radio: the phone core (peer/) on a simulated
// peripheral. While waiting to be paired it advertises the setup service; once paired it
// advertises its own login service (named by its random UUID). It speaks exactly the
// messages the computer expects, and it can be told to misbehave (knobs).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer/phone_core.h"
#include "platform/bytes.h"
#include "platform/sim/peripheral_role.h"
#include "platform/sim/radio.h"

namespace brackwell::sim {

using peer::Direction;
using peer::LinkMessage;
using peer::PhoneKnobs;

class PhonePeer final {
 public:
  // Places the phone on the radio (not advertising until told).
  PhonePeer(Radio& radio, std::string name, std::string vendorUUID, std::string randomUUID);
  PhonePeer(const PhonePeer&) = delete;
  PhonePeer& operator=(const PhonePeer&) = delete;

  // Advertise the setup service and hold the setup characteristic.
  void waitForPairing() { core_.waitForPairing(); }
  // Advertise the login service (the random UUID) and hold the login characteristic.
  void waitForUnlock() { core_.waitForUnlock(); }
  void stopAdvertising() { core_.stopAdvertising(); }

 private:
  RadioPeripheralRole role_;
  peer::PhoneCore core_;

 public:
  PhoneKnobs& knobs;

  const std::string& name() const { return core_.name(); }
  const std::string& vendorUUID() const { return core_.vendorUUID(); }
  const std::string& randomUUID() const { return core_.randomUUID(); }
  SimPeripheral& peripheral() { return role_.peripheral(); }
  peer::PhoneCore& core() { return core_; }

  // True once the phone has confirmed a pairing ("EOS") and kept the envelope.
  bool isPaired() const { return pairing() != nullptr; }
  // What the computer described itself with when it paired.
  std::optional<std::string> hostName() const;
  std::optional<std::string> model() const;
  std::optional<std::string> version() const;
  Bytes picture() const;
  // Answers to login payloads ("EOLW" or "EOPC"), oldest first.
  const std::vector<std::string>& answers() const { return core_.answers(); }
  // Every message on the link, both ways.
  const std::vector<LinkMessage>& messages() const { return core_.messages(); }
  void setMessageListener(std::function<void(const LinkMessage&)> listener) {
    core_.setMessageListener(std::move(listener));
  }
  // The envelope kept from the pairing: what the phone returns at every unlock.
  std::optional<Bytes> passwordEnvelope() const;
  // Forgets the pairing (as after the user removes the computer on the phone).
  void forgetPairing() { core_.forgetPairings(); }

 private:
  const peer::Pairing* pairing() const;
};

}  // namespace brackwell::sim
