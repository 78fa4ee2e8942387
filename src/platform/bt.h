#pragma once
// The Bluetooth LE central role, as the product uses it: one central manager that
// scans, connects and cancels; peripherals whose GATT services and characteristics
// are discovered, subscribed and written. Every callback arrives on the run loop,
// one at a time.

#include <array>
#include <cstdint>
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

struct Error {
  std::string localizedDescription;
};

enum class WriteType : int { WithResponse = 0, WithoutResponse = 1 };

enum class ManagerState : int {
  Unknown = 0,
  Resetting = 1,
  Unsupported = 2,
  Unauthorized = 3,
  PoweredOff = 4,
  PoweredOn = 5,
};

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
  // The platform's identifier of the peripheral; a platform might not know one.
  virtual std::optional<UUID> identifier() const = 0;
  virtual PeripheralState state() const = 0;
  // The delegate is not owned; it must outlive the peripheral's callbacks.
  virtual void setDelegate(PeripheralDelegate* delegate) = 0;
  virtual void discoverServices(const std::vector<UUID>& services) = 0;
  // Absent until a service discovery has completed.
  virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;
  virtual void discoverCharacteristics(const std::vector<UUID>& characteristics,
                                       const std::shared_ptr<Service>& service) = 0;
  virtual void setNotifyValue(bool enabled, const std::shared_ptr<Characteristic>& characteristic) = 0;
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

class CentralManager {
 public:
  virtual ~CentralManager() = default;
  virtual ManagerState state() const = 0;
  // An empty service list reports every advertiser.
  virtual void scanForPeripherals(const std::vector<UUID>& services, const ScanOptions& options) = 0;
  virtual void stopScan() = 0;
  virtual void connectPeripheral(const std::shared_ptr<Peripheral>& peripheral) = 0;
  virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
};

// Makes central managers. A state report follows each creation, from the run loop.
class Bluetooth {
 public:
  virtual ~Bluetooth() = default;
  // The delegate is not owned; it must outlive the manager.
  virtual std::shared_ptr<CentralManager> makeCentralManager(CentralManagerDelegate* delegate) = 0;
};

}  // namespace brackwell::bt
