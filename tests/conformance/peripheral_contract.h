// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The conformance suite of the Bluetooth peripheral role (platform/bt_peripheral.h). Every
// backend runs the same cases: it supplies a PeripheralBackend that holds the role under
// test, places centrals near it that a test drives from their side through a
// CentralDriver, and runs its event loop; then it instantiates the suite in a file of its
// own:
//
//   INSTANTIATE_TEST_SUITE_P(SimRadio, PeripheralContract,
//                            ::testing::Values(PeripheralBackendMaker{"SimRadio", [] { return ...; }}),
//                            peripheralBackendName);
//
// The cases test what the face promises, and only with what any backend can do: values
// within the notification size every central can take (20 bytes), one central per
// characteristic.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bt.h"
#include "platform/bt_peripheral.h"
#include "platform/bytes.h"

namespace brackwell::bt::conformance {

// A central near the peripheral, as a test drives it.
class CentralDriver {
 public:
  virtual ~CentralDriver() = default;
  // Connects (unless connected) and turns on the notifications of the offer's
  // characteristic.
  virtual void subscribe(const Offer& offer) = 0;
  // Writes a value on the characteristic it subscribed to last.
  virtual void write(const Bytes& value, WriteType type) = 0;
  // Turns the notifications off again and stays connected.
  virtual void unsubscribe() = 0;
  // Disconnects.
  virtual void leave() = 0;
  // The notifications it received, in the order they arrived.
  virtual std::vector<Bytes> received() const = 0;
  virtual bool isConnected() const = 0;
};

// One backend with its role, its centrals and its event loop.
class PeripheralBackend {
 public:
  virtual ~PeripheralBackend() = default;
  virtual PeripheralRole& role() = 0;
  // A central that is not connected yet; the backend owns it.
  virtual CentralDriver& addCentral() = 0;
  // The services a scanner hears advertised now, in any order.
  virtual std::vector<UUID> advertised() const = 0;
  // Runs the backend's event loop until the predicate holds (checked before anything
  // runs) or `limitSeconds` have passed on its clock; returns whether it held.
  virtual bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) = 0;
  // How long the loop must run without a callback before a test may conclude that none
  // is coming: longer than any answer of the backend takes.
  virtual double quietPeriod() const = 0;
};

struct PeripheralBackendMaker {
  std::string name;
  std::function<std::unique_ptr<PeripheralBackend>()> make;
};

inline std::string peripheralBackendName(const ::testing::TestParamInfo<PeripheralBackendMaker>& info) {
  return info.param.name;
}
inline void PrintTo(const PeripheralBackendMaker& maker, std::ostream* out) { *out << maker.name; }

// One callback as the delegate got it.
struct LinkEvent {
  enum class Kind { Subscribe, Write, Leave };
  Kind kind;
  LinkId link;
  std::optional<Offer> offer;  // Subscribe
  Bytes value;                 // Write
  friend bool operator==(const LinkEvent&, const LinkEvent&) = default;
};
void PrintTo(const LinkEvent& event, std::ostream* out);

// A delegate that writes down every callback.
class RecordingRoleDelegate final : public PeripheralRoleDelegate {
 public:
  std::vector<LinkEvent> events;

  void centralDidSubscribe(LinkId link, const Offer& offer) override;
  void centralDidWrite(LinkId link, const Bytes& value) override;
  void centralDidLeave(LinkId link) override;

  std::size_t count(LinkEvent::Kind kind) const;
  // The events of one link, in order.
  std::vector<LinkEvent> of(LinkId link) const;
};

// The suite's fixture: a backend and a recording delegate set on its role.
class PeripheralContract : public ::testing::TestWithParam<PeripheralBackendMaker> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the loop until the predicate holds, for as long as the slowest answer may take.
  bool waitFor(const std::function<bool()>& predicate);
  // Runs the loop for the backend's quiet period.
  void settle();
  // Advertises the offers and waits until a scanner hears each of their services.
  void advertiseAndWait(const std::vector<Offer>& offers);
  // The central subscribes to the offer; returns the link it opened (0 when none did).
  LinkId subscribe(CentralDriver& central, const Offer& offer);

  std::unique_ptr<PeripheralBackend> backend;
  RecordingRoleDelegate delegate;
};

inline const UUID kOfferServiceA = UUID::fromConstant("5E1F0A00-0000-4000-8000-00000000000A");
inline const UUID kOfferServiceB = UUID::fromConstant("5E1F0B00-0000-4000-8000-00000000000B");
inline const UUID kOfferCharacteristic = UUID::fromConstant("C4A12000-0000-4000-8000-000000000001");
inline const Offer kOfferA{kOfferServiceA, kOfferCharacteristic};
inline const Offer kOfferB{kOfferServiceB, kOfferCharacteristic};

}  // namespace brackwell::bt::conformance
