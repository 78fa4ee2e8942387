// SPDX-License-Identifier: GPL-3.0-or-later
#include "simulated/phone_peer.h"

namespace brackwell::sim {

PhonePeer::PhonePeer(Radio& radio, std::string name, std::string vendorUUID, std::string randomUUID)
    : role_(radio, name), core_(role_, radio.runLoop(), std::move(name), std::move(vendorUUID), std::move(randomUUID)),
      knobs(core_.knobs) {}

const peer::Pairing* PhonePeer::pairing() const {
  const auto it = core_.pairings().find(core_.randomUUID());
  return it == core_.pairings().end() ? nullptr : &it->second;
}

std::optional<std::string> PhonePeer::hostName() const {
  return pairing() ? std::optional<std::string>(pairing()->hostName) : std::nullopt;
}
std::optional<std::string> PhonePeer::model() const {
  return pairing() ? std::optional<std::string>(pairing()->model) : std::nullopt;
}
std::optional<std::string> PhonePeer::version() const {
  return pairing() ? std::optional<std::string>(pairing()->version) : std::nullopt;
}
Bytes PhonePeer::picture() const { return pairing() ? pairing()->picture : Bytes{}; }
std::optional<Bytes> PhonePeer::passwordEnvelope() const {
  return pairing() ? std::optional<Bytes>(pairing()->envelope) : std::nullopt;
}

}  // namespace brackwell::sim
