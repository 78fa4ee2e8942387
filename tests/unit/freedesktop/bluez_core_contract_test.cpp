// SPDX-License-Identifier: GPL-3.0-or-later
// The Bluetooth contract's suite on the BlueZ core, against a scripted bluetoothd on the
// simulated run loop, in virtual time: the time limits run out in milliseconds. The
// bluetoothd here plays the named pieces of scripted_bluez.h in answer to the core's calls,
// and keeps what the stand-in of tests/system/bluez keeps: the phones in range, what they
// advertise and hold, whether a link is up.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conformance/bt_contract.h"
#include "platform/freedesktop/bluez/core/bluez_central.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"
#include "platform/sim/run_loop.h"
#include "unit/freedesktop/scripted_bluez.h"

namespace brackwell::bt::conformance {
namespace {

using namespace freedesktop::scripted;  // NOLINT: the pieces of script read as bluetoothd's moves
using freedesktop::BluezCentralManager;
using freedesktop::BluezHub;
using freedesktop::BluezSettings;
using freedesktop::BluezVariant;
using freedesktop::kCharacteristicInterface;
using freedesktop::kDeviceInterface;

// Between StartDiscovery (or a new filter) and the advertisements heard, and between a
// link and its services resolved: short, never inside the call (as the stand-in's).
constexpr double kAdvertisingDelay = 0.02;
constexpr double kResolveDelay = 0.02;

QString lower(const UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

class ScriptedAir;

// One phone in range of the adapter, driven by the test from its side.
class ScriptedPhone final : public PeripheralDriver {
 public:
  ScriptedPhone(ScriptedAir& air, QString address, PeripheralSetup setup)
      : air_(air), address_(std::move(address)), path_(devicePath(address_)), setup_(std::move(setup)) {
    for (const auto& uuid : setup_.advertisedServices) advertised_.push_back(lower(uuid));
  }

  void setServices(std::vector<GattService> services) override { services_ = std::move(services); }
  void notify(const UUID& characteristic, const Bytes& value) override;
  std::vector<ReceivedWrite> writes() const override { return writes_; }
  bool isConnected() const override { return connected_; }
  bool isSubscribed(const UUID& characteristic) const override;
  void disconnect() override;
  void hangConnections() override { hang_ = true; }

 private:
  friend class ScriptedAir;

  // The database as bluetoothd would export it after a service resolution.
  GattDatabase database() const {
    std::vector<std::pair<QString, QStringList>> layout;
    for (const auto& service : services_) {
      QStringList characteristics;
      for (const auto& characteristic : service.characteristics) characteristics.push_back(lower(characteristic));
      layout.emplace_back(lower(service.uuid), characteristics);
    }
    return gattDatabase(path_, layout);
  }
  std::optional<QString> characteristicPath(const UUID& uuid) const;

  ScriptedAir& air_;
  QString address_;
  QString path_;
  PeripheralSetup setup_;
  QStringList advertised_;
  std::vector<GattService> services_;
  std::optional<GattDatabase> published_;  // the objects bluetoothd holds (the GATT cache)
  QStringList heardUuids_;                 // Device1.UUIDs, grown from advertisements
  bool resolvedOnce_ = false;              // UUIDs no longer follow advertisements
  bool connected_ = false;
  bool hang_ = false;
  std::vector<std::size_t> hangingConnects_;
  std::vector<ReceivedWrite> writes_;
};

// bluetoothd with one adapter, and the phones around it.
class ScriptedAir {
 public:
  ScriptedAir(sim::RunLoop& loop, ScriptedBluez& bus) : loop_(loop), bus_(bus) {
    bus_.tree[kAdapter][freedesktop::kAdapterInterface] = adapterProperties("00:00:00:00:00:01", true);
    bus_.on("SetDiscoveryFilter", [this](const ScriptedBluez::Call& call) { return setFilter(call); });
    bus_.on("StartDiscovery", [this](const ScriptedBluez::Call&) { return startDiscovery(); });
    bus_.on("StopDiscovery", [this](const ScriptedBluez::Call&) { return stopDiscovery(); });
    bus_.on("Set", [this](const ScriptedBluez::Call& call) { return setProperty(call); });
    bus_.on("Connect", [this](const ScriptedBluez::Call& call) { return connect(call); });
    bus_.on("Disconnect", [this](const ScriptedBluez::Call& call) { return disconnect(call); });
    bus_.on("StartNotify", [this](const ScriptedBluez::Call& call) { return startNotify(call); });
    bus_.on("StopNotify", [this](const ScriptedBluez::Call& call) { return stopNotify(call); });
    bus_.on("WriteValue", [this](const ScriptedBluez::Call& call) { return writeValue(call); });
  }

  ScriptedPhone& addPhone(PeripheralSetup setup) {
    char address[18];
    std::snprintf(address, sizeof address, "D0:00:00:00:00:%02zX", phones_.size() + 1);
    phones_.push_back(std::make_unique<ScriptedPhone>(*this, QString::fromLatin1(address), std::move(setup)));
    hearSoon();
    return *phones_.back();
  }

  bool isPowered() const { return bus_.property(kAdapter, freedesktop::kAdapterInterface, "Powered").toBool(); }
  bool isDiscovering() const {
    return bus_.property(kAdapter, freedesktop::kAdapterInterface, "Discovering").toBool();
  }

  // The adapter switched off: its links end and its discovery stops first.
  void powerOff() { bus_.playSoon(switchingOff()); }
  void powerOn() { bus_.playSoon(power(true)); }

  // --- the phones' side ---
  void notify(ScriptedPhone& phone, const UUID& uuid, const Bytes& value) {
    const auto path = phone.characteristicPath(uuid);
    if (!phone.connected_ || !path || !bus_.property(*path, kCharacteristicInterface, "Notifying").toBool()) return;
    bus_.playSoon(notification(*path, QByteArray(reinterpret_cast<const char*>(value.data()),
                                                 static_cast<qsizetype>(value.size()))));
  }
  void endLink(ScriptedPhone& phone) { bus_.playSoon(linkEnd(phone)); }
  bool isSubscribed(const ScriptedPhone& phone, const QString& characteristic) const {
    return phone.connected_ && bus_.property(characteristic, kCharacteristicInterface, "Notifying").toBool();
  }

 private:
  ScriptedPhone* phoneAt(const QString& path) {
    for (auto& phone : phones_)
      if (path == phone->path_ || path.startsWith(phone->path_ + QLatin1Char('/'))) return phone.get();
    return nullptr;
  }

  bool passesFilter(const ScriptedPhone& phone) const {
    return filter_.isEmpty() ||
           std::any_of(filter_.begin(), filter_.end(), [&](const QString& uuid) { return phone.advertised_.contains(uuid); });
  }

  // Every phone that advertises what the discovery lets through is heard.
  Script hearing() {
    Script script;
    if (!isDiscovering()) return script;
    for (auto& held : phones_) {
      ScriptedPhone& phone = *held;
      if (!passesFilter(phone)) continue;
      if (!bus_.has(phone.path_, kDeviceInterface)) {
        phone.heardUuids_ = phone.advertised_;
        std::optional<QString> name;
        if (phone.setup_.name) name = QString::fromStdString(*phone.setup_.name);
        script = script + discovery(phone.path_, deviceProperties(phone.address_, name, phone.heardUuids_, phone.setup_.rssi));
        continue;
      }
      QStringList grown = phone.heardUuids_;
      for (const auto& uuid : phone.advertised_)
        if (!grown.contains(uuid)) grown.push_back(uuid);
      const bool uuidsChange = !phone.resolvedOnce_ && grown != phone.heardUuids_;
      if (uuidsChange) phone.heardUuids_ = grown;
      script = script + advertisement(phone.path_, phone.setup_.rssi, uuidsChange ? grown : QStringList());
    }
    return script;
  }
  // Advertisements reach the adapter a moment from now, heard by the discovery running then.
  void hearSoon() {
    loop_.post(kAdvertisingDelay, [this] { bus_.play(hearing()); });
  }

  std::vector<QString> devices() const {
    std::vector<QString> paths;
    for (const auto& phone : phones_)
      if (bus_.has(phone->path_, kDeviceInterface)) paths.push_back(phone->path_);
    return paths;
  }

  // --- Adapter1 (doc/adapter-api.txt) ---
  Script setFilter(const ScriptedBluez::Call& call) {
    filter_.clear();
    for (const auto& uuid : call.arguments.value(0).toMap().value("UUIDs").toStringList()) filter_.push_back(uuid.toLower());
    // Phones keep advertising: those the new filter lets through are heard from now on.
    hearSoon();
    return written();
  }
  Script startDiscovery() {
    if (!isPowered()) return {refuse("org.bluez.Error.NotReady", "Resource Not Ready")};
    if (isDiscovering()) return {refuse("org.bluez.Error.InProgress", "Operation already in progress")};
    hearSoon();
    return discoveryStart();
  }
  Script stopDiscovery() {
    if (!isDiscovering()) return {refuse("org.bluez.Error.Failed", "No discovery started")};
    return discoveryStop(devices());
  }
  // Properties.Set of Powered; the value arrives as the core wraps a variant.
  Script setProperty(const ScriptedBluez::Call& call) {
    const QVariant value = call.arguments.value(2);
    if (call.arguments.value(1).toString() != QStringLiteral("Powered") || !value.canConvert<BluezVariant>())
      return {refuse("org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments")};
    const bool on = value.value<BluezVariant>().value.toBool();
    if (on == isPowered()) return written();
    return (on ? power(true) : switchingOff()) + written();
  }
  Script switchingOff() {
    Script script;
    for (auto& phone : phones_) script = script + linkEnd(*phone);
    if (isDiscovering()) {
      script.push_back(changed(kAdapter, freedesktop::kAdapterInterface, {{"Discovering", false}}));
      for (const auto& device : devices()) script.push_back(invalidated(device, kDeviceInterface, {"RSSI"}));
    }
    return script + power(false);
  }

  // --- Device1 (doc/device-api.txt) ---
  Script connect(const ScriptedBluez::Call& call) {
    ScriptedPhone* phone = phoneAt(call.path);
    if (!phone) return {refuse("org.freedesktop.DBus.Error.UnknownObject", call.path)};
    if (!isPowered()) return {refuse("org.bluez.Error.NotReady", "Resource Not Ready")};
    if (phone->connected_) return written();
    if (phone->hang_) {
      phone->hangingConnects_.push_back(call.index);
      return {};
    }
    phone->connected_ = true;
    loop_.post(kResolveDelay, [this, phone] { bus_.play(resolution(*phone)); });
    return connection(phone->path_);
  }
  Script disconnect(const ScriptedBluez::Call& call) {
    ScriptedPhone* phone = phoneAt(call.path);
    if (!phone) return {refuse("org.freedesktop.DBus.Error.UnknownObject", call.path)};
    return linkEnd(*phone) + written();
  }
  // The link ends: attempts left hanging fail, the link goes down.
  Script linkEnd(ScriptedPhone& phone) {
    for (const std::size_t index : std::exchange(phone.hangingConnects_, {}))
      bus_.play({refuse("org.bluez.Error.Failed", "Software caused connection abort")}, index);
    if (!phone.connected_) return {};
    phone.connected_ = false;
    return linkLoss(phone.path_);
  }
  // The GATT client is ready: the cached objects are kept unless the database changed.
  Script resolution(ScriptedPhone& phone) {
    if (!phone.connected_) return {};
    const GattDatabase database = phone.database();
    phone.resolvedOnce_ = true;
    phone.heardUuids_ = resolvedUuids(database);
    if (phone.published_ && phone.published_->size() == database.size() &&
        std::equal(database.begin(), database.end(), phone.published_->begin(), [](const auto& a, const auto& b) {
          return a.uuid == b.uuid && a.characteristics.size() == b.characteristics.size();
        }))
      return resolutionFromCache(phone.path_, database);
    Script script;
    if (phone.published_)
      for (const auto& service : *phone.published_) {
        for (const auto& characteristic : service.characteristics)
          script.push_back(removed(characteristic.path, kCharacteristicInterface));
        script.push_back(removed(service.path, freedesktop::kServiceInterface));
      }
    phone.published_ = database;
    return script + serviceResolution(phone.path_, database);
  }

  // --- GattCharacteristic1 (doc/gatt-api.txt); one client: Notifying is its session ---
  Script startNotify(const ScriptedBluez::Call& call) {
    ScriptedPhone* phone = phoneAt(call.path);
    if (!phone || !phone->connected_) return {refuse("org.bluez.Error.NotConnected", "Not Connected")};
    if (bus_.property(call.path, kCharacteristicInterface, "Notifying").toBool()) return written();
    return subscription(call.path);
  }
  Script stopNotify(const ScriptedBluez::Call& call) {
    if (!bus_.property(call.path, kCharacteristicInterface, "Notifying").toBool()) return written();
    return unsubscription(call.path);
  }
  Script writeValue(const ScriptedBluez::Call& call) {
    ScriptedPhone* phone = phoneAt(call.path);
    if (!phone || !phone->connected_) return {refuse("org.bluez.Error.NotConnected", "Not Connected")};
    const QByteArray value = call.arguments.value(0).toByteArray();
    const QString type = call.arguments.value(1).toMap().value("type", "request").toString();
    const auto uuid = UUID::fromString(bus_.property(call.path, kCharacteristicInterface, "UUID").toString().toStdString());
    phone->writes_.push_back({uuid.value_or(UUID::fromConstant("00000000-0000-0000-0000-000000000000")), Bytes(value.begin(), value.end()),
                              type == QStringLiteral("command") ? WriteType::WithoutResponse : WriteType::WithResponse});
    return written();
  }

  sim::RunLoop& loop_;
  ScriptedBluez& bus_;
  QStringList filter_;
  std::vector<std::unique_ptr<ScriptedPhone>> phones_;
};

void ScriptedPhone::notify(const UUID& characteristic, const Bytes& value) { air_.notify(*this, characteristic, value); }

void ScriptedPhone::disconnect() { air_.endLink(*this); }

bool ScriptedPhone::isSubscribed(const UUID& characteristic) const {
  const auto path = characteristicPath(characteristic);
  return path && air_.isSubscribed(*this, *path);
}

std::optional<QString> ScriptedPhone::characteristicPath(const UUID& uuid) const {
  if (!published_) return std::nullopt;
  for (const auto& service : *published_)
    for (const auto& characteristic : service.characteristics)
      if (characteristic.uuid == lower(uuid)) return characteristic.path;
  return std::nullopt;
}

// The core's Bluetooth face on a hub of its own.
class CoreBluetooth final : public Bluetooth {
 public:
  explicit CoreBluetooth(std::shared_ptr<BluezHub> hub) : hub_(std::move(hub)) {}
  std::shared_ptr<CentralManager> makeCentralManager(CentralManagerDelegate* delegate) override {
    return BluezCentralManager::make(hub_, delegate);
  }

 private:
  std::shared_ptr<BluezHub> hub_;
};

BluezSettings hermeticSettings() {
  BluezSettings settings;
  // No radio switch of the machine the tests run on counts.
  settings.rfkill = {QStringLiteral("/nonexistent/rfkill"), QStringLiteral("/nonexistent/dev-rfkill")};
  return settings;
}

class ScriptedBluezBackend final : public BackendFixture {
 public:
  ScriptedBluezBackend() {
    bus_->feed(hub_);
    hub_->start();
  }

  Bluetooth& bluetooth() override { return bluetooth_; }
  PeripheralDriver& addPeripheral(PeripheralSetup setup) override { return air_.addPhone(std::move(setup)); }
  void powerOff() override { air_.powerOff(); }
  void powerOn() override { air_.powerOn(); }
  bool isDiscovering() const override { return air_.isDiscovering(); }
  bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) override {
    return loop_.runUntil(predicate, limitSeconds);
  }
  double now() const override { return loop_.now(); }
  // The scripted bluetoothd answers within a few of its delays (0.001 to 0.02 s), and the
  // core's own waits are shorter than this.
  double quietPeriod() const override { return 2.0; }

 private:
  sim::RunLoop loop_;
  std::shared_ptr<ScriptedBluez> bus_ = std::make_shared<ScriptedBluez>(loop_);
  std::shared_ptr<BluezHub> hub_ = std::make_shared<BluezHub>(bus_, QStringLiteral("org.bluez"), loop_, hermeticSettings());
  CoreBluetooth bluetooth_{hub_};
  ScriptedAir air_{loop_, *bus_};
};

const Backend kScriptedBluez{"BluezCore", [] { return std::make_unique<ScriptedBluezBackend>(); }};

INSTANTIATE_TEST_SUITE_P(BluezCore, BtContract, ::testing::Values(kScriptedBluez), backendName);
INSTANTIATE_TEST_SUITE_P(BluezCore, BtContractTimeLimits, ::testing::Values(kScriptedBluez), backendName);

}  // namespace
}  // namespace brackwell::bt::conformance
