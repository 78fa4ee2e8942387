// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bluetooth LE central role, as the product uses it: one central manager that
// scans, connects and cancels; peripherals whose GATT services and characteristics
// are discovered, subscribed and written. Every callback arrives on the run loop,
// one at a time.
//
// Every backend (the simulated radio, BlueZ over D-Bus) keeps the rules written at the
// interface they concern below; tests/conformance checks each of them on each backend.
// The rule that holds everywhere: no callback arrives inside the call that caused it.
// A call only asks; its answer comes from the run loop, later, so the core may call the
// platform from any callback without being re-entered halfway through its own code.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace brackwell::bt {

// A 128-bit Bluetooth UUID. Parsed from its 36-character text in either letter case,
// printed in upper case, equal by value.
class UUID {
 public:
  static std::optional<UUID> fromString(std::string_view text);
  // The caller guarantees that the text is a well-formed UUID (a constant).
  static UUID fromConstant(std::string_view text);

  std::string UUIDString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// What went wrong, coarsely, so that the core and the logs can tell a phone that walked
// away from one that refused. The kinds are few on purpose: a backend maps its stack's
// errors onto them (BlueZ: org.bluez.Error.Failed, .InProgress, .NotReady, .NotConnected,
// .NotPermitted and .NotAuthorized, .NotSupported, .InvalidArguments and
// .InvalidValueLength, the Authentication* family, a D-Bus NoReply) and anything it does
// not recognise is Failed. The text stays the stack's own, for the log.
enum class ErrorKind : int {
  Failed = 0,        // any other failure
  Timeout,           // no answer within a limit (connection attempt, lost link)
  NotConnected,      // the link is not up, or the peripheral ended it
  NotReady,          // the adapter is off or resetting
  NotPermitted,      // refused: not authorised, not paired, authentication failed
  NotSupported,      // the peripheral or the adapter cannot do this
  Canceled,          // ended by a cancel on this side before it completed
  InProgress,        // the same operation is already under way
  InvalidArguments,  // refused for its arguments (a value too long, a bad offset)
  NotLowEnergy,      // the link came up without Bluetooth LE: a phone also paired over
                     // classic Bluetooth answered on its classic link, with no GATT services
};

struct Error {
  std::string localizedDescription;
  ErrorKind kind = ErrorKind::Failed;
};

// How long a connection attempt may take before it ends with a failure of kind
// Timeout. Without a limit an attempt on a phone that has gone out of range would stay
// pending, unheard of, until the manager is replaced. A phone in a pocket advertises
// slowly (an interval of a second or more once its screen is off) and a connection
// needs one of its advertisements to be heard, so a few seconds would fail attempts
// that were about to succeed. 15 s stays below the stack's own limits (Linux gives up
// an LE connection after 20 s, a D-Bus call times out after 25 s), so that this limit,
// not a stack's, decides how an attempt that hangs is reported.
inline constexpr double kConnectionTimeout = 15.0;

// The signal strength a discovery reports when the platform has none for the advertiser:
// 127, the value the Bluetooth Core Specification's HCI advertising reports use for "RSSI
// not available" (real strengths are negative numbers of dBm). A backend that reports only
// advertisers heard in the scan under way seldom has none.
inline constexpr int kUnknownRssi = 127;

enum class WriteType : int { WithResponse = 0, WithoutResponse = 1 };

enum class ManagerState : int {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};

// Why a manager is not powered on, as precisely as the platform can tell. The state alone
// says "unsupported" both for a machine without an adapter and for a desktop whose
// Bluetooth service is not running; the user needs to know which to mend.
enum class Unavailability : int {
  None = 0,           // powered on
  NotReady,           // not reported yet, or resetting
  AdapterOff,         // an adapter is there, switched off
  NoAdapter,          // the Bluetooth service runs but has no adapter
  ServiceNotRunning,  // the Bluetooth service (bluetoothd) does not answer
  NoSystemBus,        // the bus through which the Bluetooth service is reached is not there
  NotAuthorized,      // this user may not use Bluetooth
  SoftBlocked,        // an adapter is there, held off by rfkill's soft block (airplane mode)
  HardBlocked,        // an adapter is there, held off by a hardware switch (rfkill's hard block)
};

// What the state alone says; a backend that knows more says so through
// CentralManager::unavailability.
inline Unavailability unavailabilityOf(ManagerState state) {
  switch (state) {
    case ManagerState::PoweredOn: return Unavailability::None;
    case ManagerState::PoweredOff: return Unavailability::AdapterOff;
    case ManagerState::Unsupported: return Unavailability::NoAdapter;
    case ManagerState::Unauthorized: return Unavailability::NotAuthorized;
    case ManagerState::Unknown:
    case ManagerState::Resetting: break;
  }
  return Unavailability::NotReady;
}

enum class PeripheralState : int { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

class Service;

class Characteristic {
 public:
  virtual ~Characteristic() = default;
  virtual UUID uuid() const = 0;
  // The UUID of the service that holds the characteristic.
  virtual UUID serviceUUID() const = 0;
  virtual bool isNotifying() const = 0;
  // The latest value received from the peripheral (set before a value callback).
  virtual Bytes value() const = 0;
  // The platform's descriptive text of the characteristic, for log lines.
  virtual std::string description() const = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual UUID uuid() const = 0;
  // Absent until a characteristic discovery on this service has completed.
  virtual std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics() const = 0;
};

class Peripheral;

class PeripheralDelegate {
 public:
  virtual ~PeripheralDelegate() = default;
  virtual void peripheralDidDiscoverServices(Peripheral& peripheral, const std::optional<Error>& error) = 0;
  virtual void peripheralDidDiscoverCharacteristicsForService(Peripheral& peripheral,
                                                              const std::shared_ptr<Service>& service,
                                                              const std::optional<Error>& error) = 0;
  virtual void peripheralDidUpdateNotificationStateForCharacteristic(
      Peripheral& peripheral, const std::shared_ptr<Characteristic>& characteristic,
      const std::optional<Error>& error) = 0;
  virtual void peripheralDidUpdateValueForCharacteristic(Peripheral& peripheral,
                                                         const std::shared_ptr<Characteristic>& characteristic,
                                                         const std::optional<Error>& error) = 0;
  virtual void peripheralDidWriteValueForCharacteristic(Peripheral& peripheral,
                                                        const std::shared_ptr<Characteristic>& characteristic,
                                                        const std::optional<Error>& error) = 0;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // The advertised name; absent when the peripheral has none.
  virtual std::optional<std::string> name() const = 0;
  // The platform's identifier of the peripheral, as text for the log: BlueZ gives the
  // device address ("AA:BB:CC:DD:EE:FF"), the simulated radio a UUID's text. A platform
  // might not know one.
  virtual std::optional<std::string> identifier() const = 0;
  virtual PeripheralState state() const = 0;
  // The delegate is not owned; it must outlive the peripheral's callbacks.
  virtual void setDelegate(PeripheralDelegate* delegate) = 0;
  virtual void discoverServices(const std::vector<UUID>& services) = 0;
  // Absent until a service discovery has completed.
  virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;
  virtual void discoverCharacteristics(const std::vector<UUID>& characteristics,
                                       const std::shared_ptr<Service>& service) = 0;
  // Every notification is delivered, each with its own value callback, even one whose
  // value equals the one before: the core reads each as a piece of a message, and two
  // pieces in a row can be equal.
  virtual void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) = 0;
  // Writes reach the peripheral in the order they were issued, whatever their types: the
  // backend serialises them. A stack left to itself can send a write without response
  // that is queued behind a write with response ahead of it, and the phone would then
  // read the chunks of a message out of order.
  virtual void writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                          WriteType type) = 0;
};

struct ScanOptions {
  bool allowDuplicates = false;
};

struct AdvertisementData {
  std::optional<std::string> localName;
  std::vector<UUID> serviceUUIDs;
};

class CentralManager;

class CentralManagerDelegate {
 public:
  virtual ~CentralManagerDelegate() = default;
  virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
  virtual void centralManagerDidDiscoverPeripheral(CentralManager& central,
                                                   const std::shared_ptr<Peripheral>& peripheral,
                                                   const AdvertisementData& advertisementData,
                                                   int rssi) = 0;
  virtual void centralManagerDidConnectPeripheral(CentralManager& central,
                                                  const std::shared_ptr<Peripheral>& peripheral) = 0;
  virtual void centralManagerDidFailToConnectPeripheral(CentralManager& central,
                                                        const std::shared_ptr<Peripheral>& peripheral,
                                                        const std::optional<Error>& error) = 0;
  virtual void centralManagerDidDisconnectPeripheral(CentralManager& central,
                                                     const std::shared_ptr<Peripheral>& peripheral,
                                                     const std::optional<Error>& error) = 0;
};

// Releasing a manager (dropping its last shared_ptr) drops its links and stops its
// scan without any callback: the core releases a manager from inside a callback and
// must not hear from it again.
//
// A manager hands out one object per device: the same shared_ptr<Peripheral> every
// time the device is reported or called back about, for the manager's whole life. The
// core compares peripherals by pointer.
class CentralManager {
 public:
  virtual ~CentralManager() = default;
  virtual ManagerState state() const = 0;
  // Why the manager is not powered on (None when it is), for the user.
  virtual Unavailability unavailability() const { return unavailabilityOf(state()); }
  // Whether turnOn can switch Bluetooth on for this user now: the adapter is there and
  // switched off, or held off by a soft block that this user may lift.
  virtual bool mayTurnOn() const { return false; }
  // Switches the adapter on, as the user asked, lifting a soft block first where this
  // user may. `done` runs once, from the run loop: without an error once the adapter was
  // switched on (the state report PoweredOn follows, to every manager), with one when it
  // could not be (its text says why, for the user).
  virtual void turnOn(std::function<void(const std::optional<Error>& error)> done) = 0;
  // An empty service list reports every advertiser. A scan reports each advertiser once.
  // Asking a running scan again keeps it: those already reported are not reported again
  // (the filter becomes the new one). stopScan, then a scan, starts a new scan that
  // reports every advertiser afresh; so does a scan after power off and on, which end
  // the scan. A scan asked for before the manager's first state report starts when that
  // report says PoweredOn (and is dropped if it says anything else); one asked for while
  // the radio is off or resetting is dropped.
  virtual void scanForPeripherals(const std::vector<UUID>& services, const ScanOptions& options) = 0;
  virtual void stopScan() = 0;
  // Ends with centralManagerDidConnectPeripheral or, when the attempt fails or does not
  // complete within kConnectionTimeout, centralManagerDidFailToConnectPeripheral (kind
  // Timeout for the time limit).
  virtual void connectPeripheral(const std::shared_ptr<Peripheral>& peripheral) = 0;
  // On a connected link, takes effect after the writes issued before it have been
  // delivered, so that an answer written just before a cancel still reaches the phone;
  // then centralManagerDidDisconnectPeripheral arrives without an error, and it is the
  // only callback about that link after the cancel. A pending attempt ends silently.
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
};

// Makes central managers. A state report follows each creation, from the run loop, and
// each change of the adapter's power is reported to every live manager.
class Bluetooth {
 public:
  virtual ~Bluetooth() = default;
  // The delegate is not owned; it must outlive the manager.
  virtual std::shared_ptr<CentralManager> makeCentralManager(CentralManagerDelegate* delegate) = 0;
};

}  // namespace brackwell::bt
