// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth LE peripheral role, as the phone side of the link uses it: it offers
// GATT services that hold one characteristic each (read, write, write without response,
// notify) and advertises them; a central that subscribes to a characteristic opens a
// link, writes values on it, and hears the values the peripheral sends as notifications.
//
// Every backend (the simulated radio, BlueZ's GATT server over D-Bus) keeps these rules:
// - every callback arrives from the run loop, never inside the call that caused it;
// - the values a central writes on a link arrive in the order it wrote them, and the
//   values sent on a link reach the central in the order they were sent, one value per
//   notification;
// - every link that was opened ends with one centralDidLeave, whoever ended it.

#include <cstdint>
#include <vector>

#include "platform/bt.h"
#include "platform/bytes.h"

namespace brackwell::bt {

// One link: a central subscribed to one characteristic. Unique for the life of the role.
using LinkId = std::uint64_t;

// A service the peripheral holds and advertises, with its one characteristic.
struct Offer {
  UUID service;
  UUID characteristic;
  friend bool operator==(const Offer&, const Offer&) = default;
};

class PeripheralRoleDelegate {
 public:
  virtual ~PeripheralRoleDelegate() = default;
  // A central subscribed to the characteristic of the offer's service: a link opens.
  virtual void centralDidSubscribe(LinkId link, const Offer& offer) = 0;
  // A central wrote a value on the link (with or without response).
  virtual void centralDidWrite(LinkId link, const Bytes& value) = 0;
  // The link ended: the central left, unsubscribed, or the peripheral ended it.
  virtual void centralDidLeave(LinkId link) = 0;
};

class PeripheralRole {
 public:
  virtual ~PeripheralRole() = default;
  // The delegate is not owned; clear it (nullptr) before it dies.
  virtual void setDelegate(PeripheralRoleDelegate* delegate) = 0;
  // Holds these services and advertises them, replacing what was offered before; an
  // empty list stops advertising (links already open stay).
  virtual void advertise(const std::vector<Offer>& offers) = 0;
  // Sends one value to the central of the link as a notification; dropped when the link
  // has ended.
  virtual void sendValue(LinkId link, const Bytes& value) = 0;
  // Ends the link from the peripheral's side; the values sent before still go first.
  virtual void endLink(LinkId link) = 0;
};

}  // namespace brackwell::bt
