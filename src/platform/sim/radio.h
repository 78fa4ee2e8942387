// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated Bluetooth LE radio. Tests and the demo place peripherals on it: each has
// an identifier, an optional name, the services it advertises, a GATT database of
// services and characteristics, and a behaviour that reacts to what a central does.
// `sim::Bluetooth` makes central managers on the radio; they scan, connect, discover,
// subscribe and write as the platform interface describes, on the run loop's virtual
// time, every callback from the loop and never inside the call that caused it.
//
// What a central sees:
// - A new manager reports its state after `RadioTiming::stateReport`: PoweredOn or
//   PoweredOff as the adapter is (a manager made during a reset reports PoweredOn when
//   the reset ends). Power off, power on and reset are reported to every live manager.
// - A scan reports each advertiser that matches its service filter (empty: every
//   advertiser) once, `RadioTiming::discovery` after the scan starts or after the
//   advertiser starts advertising. Asking a running scan again (with the same or another
//   filter) re-reports nobody; stopScan and a new scan, or the end of the scan by power
//   off or reset, start afresh. A scan asked for before the manager's first state report
//   starts when it reports PoweredOn; asked for while powered off or resetting it is
//   ignored. allowDuplicates is not simulated: every scan reports an advertiser once.
// - connectPeripheral connects after the peripheral's connect latency; a peripheral out
//   of range keeps the request pending until it comes back. An attempt still pending
//   after bt::kConnectionTimeout fails with kConnectionAttemptTimeoutError (kind
//   Timeout); a latency longer than that makes every attempt fail so. Requests to a
//   manager that is not powered on, for a peripheral of another manager, or for a
//   peripheral already connecting or connected are ignored, as CoreBluetooth ignores
//   them.
// - Everything on one link travels in order: the central's writes to the peripheral, and
//   the peripheral's answers and notifications to the central, each `RadioTiming::link`
//   after it was sent (or after the message before it on the same link).
// - cancelPeripheralConnection drops a pending connection silently. On a connected link
//   the writes already sent still reach the peripheral, then the behaviour is told of
//   the disconnection and the central gets centralManagerDidDisconnectPeripheral with
//   no error; nothing else reaches the central for that link after the cancel.
//   Radio::setReportsDisconnectInsideCancel breaks this on purpose.
// - A disconnection from the peripheral's side arrives after the notifications it sent
//   before it, with the error kPeripheralDisconnectedError. A lost link (see LinkStep,
//   setInRange, power off, reset) carries nothing more and is reported `link` later.
// - Releasing a manager (its last shared_ptr) ends its scan, drops its pending events
//   and its links without callbacks; the behaviours are told of the disconnections.
// - Peripheral, service and characteristic objects belong to one manager and one
//   connection: after a reconnection the central must discover again; operations on
//   objects of an earlier connection or of another peripheral are ignored (writes are
//   recorded in Radio::droppedWrites).
//
// Lifetimes: the RunLoop must outlive the radio and everything made from it. Managers,
// peripherals and the radio may be released in any order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bt.h"
#include "platform/bytes.h"
#include "platform/sim/run_loop.h"

namespace brackwell::sim {

class RadioCore;
class SimPeripheral;
struct Link;

// One connection between a central manager and a peripheral, unique on the radio.
using ConnectionId = std::uint64_t;

// The texts of the errors the radio reports by itself, with their kinds.
// The peripheral ended the link: NotConnected.
inline constexpr const char* kPeripheralDisconnectedError = "The specified device has disconnected from us.";
// The link was lost (out of range, LinkStep drops): Timeout.
inline constexpr const char* kConnectionTimeoutError = "The connection has timed out unexpectedly.";
// A connection attempt did not complete within bt::kConnectionTimeout: Timeout.
inline constexpr const char* kConnectionAttemptTimeoutError = "The connection attempt has timed out.";
// The adapter went off or into a reset under a link or an attempt: NotReady.
inline constexpr const char* kPoweredOffError = "Bluetooth was powered off.";
inline constexpr const char* kResettingError = "Bluetooth is resetting.";

struct ServiceSpec {
  bt::UUID uuid;
  std::vector<bt::UUID> characteristics;
};

struct PeripheralSpec {
  std::optional<std::string> name;
  bt::UUID identifier;
  // Advertised from the start when `advertising` is true.
  std::vector<bt::UUID> advertisedServices;
  bool advertising = true;
  // The GATT database; empty for a peripheral that holds no services.
  std::vector<ServiceSpec> services;
  int rssi = -50;
  double connectLatency = 0.1;
};

// One write of a central, as the peripheral received it.
struct WriteRecord {
  ConnectionId connection = 0;
  bt::UUID service;
  bt::UUID characteristic;
  Bytes value;
  bt::WriteType type = bt::WriteType::WithResponse;
  double issuedAt = 0.0;     // when the central called writeValue
  double deliveredAt = 0.0;  // when it reached the peripheral
};

// A write that never reached a peripheral, and why.
struct DroppedWrite {
  std::optional<bt::UUID> peripheral;
  std::optional<bt::UUID> characteristic;
  Bytes value;
  bt::WriteType type = bt::WriteType::WithResponse;
  double issuedAt = 0.0;
  std::string reason;
};

// Every scanForPeripherals call on the radio's managers.
struct ScanRequest {
  double time = 0.0;
  std::vector<bt::UUID> services;
  bool accepted = false;  // false when the manager was powered off or resetting
};

// The steps of a link at which a fault can be injected.
enum class LinkStep { Connect, ServiceDiscovery, CharacteristicDiscovery, Subscription, Write };

// What a simulated peripheral does when a central acts on it. Every hook runs from the
// run loop. The peripheral passed in is the one to answer through (notify, disconnect,
// advertising, post). The reference phone is such a behaviour.
class PeripheralBehaviour {
 public:
  virtual ~PeripheralBehaviour() = default;
  // The hooks do nothing unless overridden.
  virtual void onConnected(SimPeripheral& peripheral, ConnectionId connection);
  virtual void onSubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID& service,
                            const bt::UUID& characteristic);
  virtual void onUnsubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID& service,
                              const bt::UUID& characteristic);
  virtual void onWrite(SimPeripheral& peripheral, const WriteRecord& write);
  // Every link that was connected ends here once, whoever ended it.
  virtual void onDisconnected(SimPeripheral& peripheral, ConnectionId connection);
};

class SimPeripheral : public std::enable_shared_from_this<SimPeripheral> {
 public:
  SimPeripheral(const SimPeripheral&) = delete;
  SimPeripheral& operator=(const SimPeripheral&) = delete;

  const std::optional<std::string>& name() const { return name_; }
  const bt::UUID& identifier() const { return identifier_; }

  // The behaviour is not owned; clear it (nullptr) before it dies.
  void setBehaviour(PeripheralBehaviour* behaviour) { behaviour_ = behaviour; }
  PeripheralBehaviour* behaviour() const { return behaviour_; }

  // --- advertising and the GATT database --------------------------------------------
  // Starts advertising these services (replacing what was advertised); running scans
  // that match report the peripheral.
  void startAdvertising(std::vector<bt::UUID> services);
  void stopAdvertising();
  bool isAdvertising() const { return advertising_; }
  const std::vector<bt::UUID>& advertisedServices() const { return advertisedServices_; }
  // Replaces the GATT database; later discoveries see the new one. Throws
  // std::invalid_argument when a service, or a characteristic within a service, repeats.
  void setServices(std::vector<ServiceSpec> services);
  const std::vector<ServiceSpec>& services() const { return services_; }

  void setRssi(int rssi) { rssi_ = rssi; }
  int rssi() const { return rssi_; }
  // Throws std::invalid_argument for a negative or non-finite latency.
  void setConnectLatency(double seconds);
  double connectLatency() const { return connectLatency_; }
  // Out of range: not reported by scans, its links are lost, and connection requests
  // wait until it is back in range.
  void setInRange(bool inRange);
  bool isInRange() const { return inRange_; }

  // --- the links -------------------------------------------------------------------------
  // Connections that are up from the peripheral's side, oldest first.
  std::vector<ConnectionId> connections() const;
  bool isConnected() const { return !connections().empty(); }
  // Whether some central has notifications on for this characteristic (in any service).
  bool isSubscribed(const bt::UUID& characteristic) const;
  // Sends the value as a notification of the characteristic to every central subscribed
  // to it (in every service that holds it). False when nobody is subscribed.
  bool notify(const bt::UUID& characteristic, const Bytes& value);
  // The same on one connection only.
  bool notify(ConnectionId connection, const bt::UUID& characteristic, const Bytes& value);
  // Ends every link (or one) from the peripheral's side; notifications sent before
  // still arrive first.
  void disconnect();
  void disconnect(ConnectionId connection);
  // How many connections have been made to this peripheral in all.
  std::size_t connectionsMade() const { return connectionsMade_; }

  // --- time --------------------------------------------------------------------------------
  // The run loop's time and a posted event, for behaviours that answer later. Without
  // the radio (released) now() is 0 and posted events are dropped.
  double now() const;
  void post(double delaySeconds, std::function<void()> action);

  // --- what the centrals wrote --------------------------------------------------------------
  const std::vector<WriteRecord>& writes() const { return writes_; }
  void clearWrites() { writes_.clear(); }

  // --- faults (they stay until cleared) ------------------------------------------------------
  // The step answers with this error instead: Connect fails with
  // centralManagerDidFailToConnectPeripheral; discoveries and subscriptions report the
  // error to their callback; a write is not delivered and a write with response reports
  // the error in peripheralDidWriteValueForCharacteristic.
  void failStep(LinkStep step, bt::Error error);
  // The link is lost at this step instead of answering (Connect: right after the
  // connection is reported); the central gets a disconnection with `error`, by default
  // kConnectionTimeoutError (kind Timeout).
  void disconnectAtStep(LinkStep step, std::optional<bt::Error> error = std::nullopt);
  // The step is never answered: a connection attempt stays pending (until the
  // central's time limit), a discovery or subscription gets no callback, a write is
  // swallowed.
  void silenceAtStep(LinkStep step);
  // The subscription is answered only after the values the phone sends as it is
  // subscribed, as bluetoothd may pass them on before its reply to StartNotify.
  void answerSubscriptionsAfterValues() { lateSubscriptionAnswers_ = true; }
  void clearFaults();

 private:
  friend class RadioCore;
  friend class Radio;
  friend class CentralManagerImpl;
  friend class CentralPeripheral;

  SimPeripheral(std::weak_ptr<RadioCore> core, PeripheralSpec setup);
  const bt::Error* failureAt(LinkStep step) const;
  // The error the link is lost with at this step, or nullptr when it is not lost there.
  const bt::Error* dropsAt(LinkStep step) const;
  bool silentAt(LinkStep step) const;
  bool advertisesFor(const std::vector<bt::UUID>& filter) const;
  bool sendNotification(const std::shared_ptr<Link>& link, const bt::UUID& characteristic, const Bytes& value);

  std::weak_ptr<RadioCore> core_;
  std::optional<std::string> name_;
  bt::UUID identifier_;
  std::vector<bt::UUID> advertisedServices_;
  bool advertising_;
  std::vector<ServiceSpec> services_;
  int rssi_;
  double connectLatency_;
  bool inRange_ = true;
  PeripheralBehaviour* behaviour_ = nullptr;

  std::vector<std::shared_ptr<Link>> links_;   // up from this side
  std::vector<std::weak_ptr<Link>> waiting_;   // connection requests while out of range
  std::vector<WriteRecord> writes_;
  std::size_t connectionsMade_ = 0;
  std::vector<std::pair<LinkStep, bt::Error>> failures_;
  std::map<LinkStep, bt::Error> drops_;
  std::set<LinkStep> silences_;
  bool lateSubscriptionAnswers_ = false;
};

struct RadioTiming {
  double stateReport = 0.01;  // creation or power change to the state report
  double discovery = 0.05;    // scan start or advertising start to the discovery report
  double link = 0.01;         // one message on a link, either way
  double reset = 1.0;         // how long a reset keeps the adapter down
};

class Radio {
 public:
  // Throws std::invalid_argument when a timing is negative or not finite.
  explicit Radio(RunLoop& loop, RadioTiming timing = {});
  ~Radio();
  Radio(const Radio&) = delete;
  Radio& operator=(const Radio&) = delete;

  RunLoop& runLoop() const;
  const RadioTiming& timing() const;
  void setTiming(const RadioTiming& timing);

  // Places a peripheral on the radio. Throws std::invalid_argument when its identifier is
  // already taken or its services repeat.
  std::shared_ptr<SimPeripheral> addPeripheral(PeripheralSpec setup);
  std::shared_ptr<SimPeripheral> findPeripheral(const bt::UUID& identifier) const;
  std::vector<std::shared_ptr<SimPeripheral>> peripherals() const;

  // The adapter: PoweredOn, PoweredOff or Resetting. Each change is reported to every
  // live manager; power off and reset end every scan and every link. A reset reports
  // Resetting, then PoweredOn after RadioTiming::reset.
  void powerOff();
  void powerOn();
  void reset();
  // Bluetooth cannot be used for this reason, which managers give when asked why. An
  // adapter held off by rfkill (SoftBlocked, HardBlocked) is reported PoweredOff, as an
  // adapter switched off (AdapterOff) is; NotAuthorized is reported Unauthorized; the
  // others (no adapter, bluetoothd not running, no system bus) Unsupported. Every scan and
  // link ends. powerOn brings the adapter back.
  void makeUnavailable(bt::Unavailability why);
  bt::ManagerState adapterState() const;
  // Whether this user may lift rfkill's soft block, as the user of the active local
  // session may (true until told otherwise).
  void setUserMayUnblock(bool may);
  // While set, a manager's turnOn fails with this text and the adapter stays as it is.
  void refuseTurningOn(std::optional<std::string> text);
  // How many times managers asked to switch the adapter on.
  std::size_t turnOnRequests() const;

  // While set, cancelPeripheralConnection on a connected link reports
  // centralManagerDidDisconnectPeripheral inside the cancel call, as a careless backend
  // would: for tests of a core that must survive it. The writes sent before the cancel
  // still reach the peripheral afterwards, and nothing more about that link is reported.
  void setReportsDisconnectInsideCancel(bool reports);

  std::size_t liveManagerCount() const;
  // Whether some live manager has a scan running (or waiting for its first report).
  bool isScanning() const;
  const std::vector<ScanRequest>& scanRequests() const;
  const std::vector<DroppedWrite>& droppedWrites() const;

  const std::shared_ptr<RadioCore>& core() const { return core_; }

 private:
  std::shared_ptr<RadioCore> core_;
};

// The platform's Bluetooth on the simulated radio.
class Bluetooth final : public bt::Bluetooth {
 public:
  explicit Bluetooth(Radio& radio) : core_(radio.core()) {}
  std::shared_ptr<bt::CentralManager> makeCentralManager(bt::CentralManagerDelegate* delegate) override;

 private:
  std::shared_ptr<RadioCore> core_;
};

}  // namespace brackwell::sim
