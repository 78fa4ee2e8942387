// SPDX-License-Identifier: GPL-3.0-or-later
// The BlueZ client core without a bus: bluetoothd's signals and replies are scripted on
// the simulated run loop (scripted_bluez.h), the way BlueZ's own unit tests script PDUs,
// and the calls the core makes are read back. Each case is a behaviour of bluetoothd that
// the central must live with (the BlueZ source function or document it follows is named
// beside it, or beside the named piece of script it plays).

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conformance/bt_contract.h"
#include "platform/freedesktop/bluez/core/bluez_errors.h"
#include "platform/freedesktop/bluez/core/bluez_central.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"
#include "platform/sim/run_loop.h"
#include "unit/freedesktop/scripted_bluez.h"

namespace brackwell::freedesktop {
namespace {

using bt::conformance::RecordingCentral;
using namespace scripted;  // NOLINT: the pieces of script read as bluetoothd's moves
using Strings = std::vector<std::string>;

const QString kHci0 = QStringLiteral("/org/bluez/hci0");
const QString kPhone = kHci0 + "/dev_D0_00_00_00_00_01";
const QString kPhoneService = kPhone + "/service0010";
const QString kPhoneChar = kPhoneService + "/char0011";
const bt::UUID kSetup = bt::UUID::fromConstant("AA507C51-F0E2-4C2F-911A-5CAA36525718");
const bt::UUID kLogin = bt::UUID::fromConstant("0A0A0A0A-0000-4000-8000-00000000000A");
const bt::UUID kLoginChar = bt::UUID::fromConstant("C123DD67-9BA0-429B-9DEC-83B18FB24CEF");

QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

QVariantMap adapter(const QString& address, bool powered) {
  return {{"Address", address}, {"Powered", powered}, {"Discovering", false}};
}

// A device as bluetoothd lists it; `rssi` absent: not heard in the discovery under way.
QVariantMap device(const QString& address, const QString& name, const QStringList& uuids,
                   std::optional<int> rssi = std::nullopt) {
  QVariantMap properties{{"Address", address},       {"Name", name},
                         {"Alias", name},            {"UUIDs", uuids},
                         {"Connected", false},       {"ServicesResolved", false},
                         {"Paired", false},          {"Adapter", kHci0}};
  if (rssi) properties.insert("RSSI", QVariant::fromValue(static_cast<qint16>(*rssi)));
  return properties;
}

QVariantMap rssi(int value) { return {{"RSSI", QVariant::fromValue(static_cast<qint16>(value))}}; }

// The log of the category, as the tests read it.
std::vector<std::string>* logged = nullptr;
QtMessageHandler previousHandler = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (logged && context.category && std::string_view(context.category) == "brackwell.bluetooth") {
    logged->push_back(message.toStdString());
    return;
  }
  if (previousHandler) previousHandler(type, context, message);
}

class BluezCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged = &log;
    previousHandler = qInstallMessageHandler(captureLog);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
  }
  void TearDown() override {
    for (auto& made : managers) made->release();
    managers.clear();
    hub.reset();
    qInstallMessageHandler(previousHandler);
    logged = nullptr;
  }

  void start(BluezSettings settings = {}) {
    hub = std::make_shared<BluezHub>(bus, QStringLiteral("org.bluez"), loop, std::move(settings));
    bus->feed(hub);
    hub->start();
    loop.runFor(0.01);
  }
  std::shared_ptr<BluezCentralManager> makeManager(bt::CentralManagerDelegate& delegate) {
    auto made = std::make_shared<BluezCentralManager>(hub, &delegate);
    hub->attach(made);
    managers.push_back(made);
    loop.runFor(0.01);
    return made;
  }
  // A manager whose first report has come; the events start empty.
  void ready(BluezSettings settings = {}) {
    start(std::move(settings));
    manager = makeManager(central);
    ASSERT_EQ(central.whats(), Strings{"state 5"});
    central.clear();
  }
  bool logMentions(const std::string& text) const {
    for (const auto& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // The phone heard, reported, connected, its GATT objects published and resolved, the
  // login characteristic subscribed (StartNotify answered unless held).
  std::shared_ptr<bt::Characteristic> linkUp() {
    bus->add(kPhone, kDeviceInterface, device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}));
    manager->scanForPeripherals({kLogin}, {});
    loop.runFor(0.01);
    bus->set(kPhone, kDeviceInterface, rssi(-50));
    loop.runFor(0.01);
    if (central.count("discover Phone") != 1) {
      ADD_FAILURE() << "the phone was not reported";
      return nullptr;
    }
    phone = central.last("discover Phone")->peripheral;
    manager->stopScan();
    bus->held.insert("Connect");
    manager->connectPeripheral(phone);
    loop.runFor(0.01);
    bus->playFor("Connect", connection(kPhone));
    loop.runFor(0.01);
    bus->play(serviceResolution(kPhone, loginDatabase()));
    phone->discoverServices({kLogin});
    loop.runFor(0.01);
    if (central.count("services 1") != 1) {
      ADD_FAILURE() << "no service";
      return nullptr;
    }
    auto service = phone->services()->at(0);
    phone->discoverCharacteristics({kLoginChar}, service);
    loop.runFor(0.01);
    auto characteristic = service->characteristics()->at(0);
    phone->setNotifyValue(true, characteristic);
    loop.runFor(0.01);
    central.clear();
    return characteristic;
  }
  void publishGatt(bool notifying = false) {
    bus->add(kPhoneService, kServiceInterface,
             {{"UUID", lower(kLogin)}, {"Device", kPhone}});
    bus->add(kPhoneChar, kCharacteristicInterface,
             {{"UUID", lower(kLoginChar)}, {"Value", QByteArray()}, {"Notifying", notifying}});
  }
  void notify(const std::string& value) { bus->play(notification(kPhoneChar, QByteArray::fromStdString(value))); }
  static GattDatabase loginDatabase() {
    return {{kPhoneService, lower(kLogin), {{kPhoneChar, lower(kLoginChar)}}}};
  }

  sim::RunLoop loop;
  std::shared_ptr<ScriptedBluez> bus = std::make_shared<ScriptedBluez>(loop);
  std::shared_ptr<BluezHub> hub;
  std::vector<std::shared_ptr<BluezCentralManager>> managers;
  std::shared_ptr<BluezCentralManager> manager;
  std::shared_ptr<bt::Peripheral> phone;
  RecordingCentral central;
  std::vector<std::string> log;
};

// --- what a scan reports ----------------------------------------------------------------------

// bluetoothd clears every device's RSSI when a discovery ends (adapter.c, discovery_cleanup:
// invalidate_rssi_and_tx_power) and sets it again on each advertisement heard; a device's
// UUIDs follow its advertisements only until its services were resolved (device.c,
// device_add_eir_uuids), and the GATT cache keeps those services after the link.
TEST_F(BluezCoreTest, AScanReportsTheDevicesHeardInItsDiscoveryByWhatTheyAdvertiseNow) {
  struct Row {
    const char* name;
    QVariantMap cached;                   // the device bluetoothd holds at scan start
    bool gattCached;                      // its GATT services from an earlier link
    std::vector<QVariantMap> heard;       // Device1 changes while discovering
    Strings reports;
  };
  const std::vector<Row> rows = {
      {"remembered, not heard: not reported", device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}), false, {}, {}},
      {"remembered, then heard: reported with the signal heard",
       device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}), false, {rssi(-48), rssi(-47)}, {"discover Phone -48"}},
      {"heard in the discovery under way when the scan starts",
       device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}, -61), false, {}, {"discover Phone -61"}},
      {"UUIDs frozen by an earlier link, heard advertising now",
       device("D0:00:00:00:00:01", "Phone", {lower(kSetup), "00001801-0000-1000-8000-00805f9b34fb"}), true,
       {rssi(-52)}, {"discover Phone -52"}},
      {"a stranger heard under another client's wider filter",
       device("D0:00:00:00:00:01", "Watch", {"0000180d-0000-1000-8000-00805f9b34fb"}), false, {rssi(-40)}, {}},
      {"service data under the service's UUID",
       device("D0:00:00:00:00:01", "Tag", {}), false,
       {{{"ServiceData", QVariantMap{{lower(kLogin), QByteArray("x")}}}, {"RSSI", QVariant::fromValue(qint16(-70))}}},
       {"discover Tag -70"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    bus->tree[kPhone][kDeviceInterface] = row.cached;
    if (row.gattCached) {
      bus->tree[kPhoneService][kServiceInterface] = {{"UUID", lower(kSetup)}};
    }
    central.clear();
    ready();
    manager->scanForPeripherals({kLogin}, {});
    loop.runFor(0.1);
    for (const auto& change : row.heard) {
      bus->set(kPhone, kDeviceInterface, change);
      loop.runFor(0.1);
    }
    Strings reports;
    for (const auto& event : central.events)
      reports.push_back(event.what + " " + event.detail.substr(0, event.detail.find(' ')));
    EXPECT_EQ(reports, row.reports);
    for (auto& held : managers) held->release();
    managers.clear();
    manager.reset();
  }
}

TEST_F(BluezCoreTest, DevicesNobodyHoldsAreNotKeptForEver) {
  ready();
  manager->scanForPeripherals({}, {});
  loop.runFor(0.01);
  for (int i = 0; i < 100; ++i) {
    const QString path = kHci0 + QStringLiteral("/dev_D0_00_00_00_01_%1").arg(i, 2, 16, QLatin1Char('0'));
    bus->add(path, kDeviceInterface, device(QStringLiteral("D0:00:00:00:01:%1").arg(i, 2, 16, QLatin1Char('0')),
                                            "Passer-by", {}, -80));
    loop.runFor(0.001);
    central.clear();  // the core keeps none of them
  }
  EXPECT_LE(manager->deviceCount(), BluezCentralManager::kKeptDevices + 1);
}

// --- subscriptions and notifications ----------------------------------------------------------

// bluetoothd keeps a client's notification session across links and subscribes again on
// reconnection (gatt-client.c: notify clients are kept with the GATT cache and registered
// again when the client is ready), and a repeated StartNotify answers success at once.
TEST_F(BluezCoreTest, ALinkEndsTheSubscriptionsItAskedFor) {
  const struct {
    const char* name;
    bool byCancel;
  } ends[] = {{"the phone ends the link", false}, {"the central cancels", true}};
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    central.clear();
    ready();
    ASSERT_NE(linkUp(), nullptr);
    EXPECT_EQ(bus->paths("StartNotify"), std::vector<QString>{kPhoneChar});
    if (end.byCancel) {
      manager->cancelPeripheralConnection(phone);
    } else {
      bus->play(linkLoss(kPhone));
    }
    loop.runFor(0.1);
    EXPECT_EQ(central.count("disconnect Phone"), 1u);
    EXPECT_EQ(bus->paths("StopNotify"), std::vector<QString>{kPhoneChar});
    for (auto& held : managers) held->release();
    managers.clear();
  }
}

TEST_F(BluezCoreTest, ValuesCountFromTheSubscriptionAskedForOnThisLinkOnly) {
  ready();
  auto characteristic = linkUp();
  ASSERT_NE(characteristic, nullptr);
  bus->play(linkLoss(kPhone));
  loop.runFor(0.01);
  central.clear();

  // The next link: bluetoothd has subscribed again by itself, and the phone talks at once.
  bus->set(kPhoneChar, kCharacteristicInterface, {{"Notifying", true}});
  manager->connectPeripheral(phone);
  loop.runFor(0.01);
  bus->playFor("Connect", connection(kPhone));
  loop.runFor(0.01);
  notify("early");  // before the characteristic is known on this link: dropped
  bus->set(kPhone, kDeviceInterface, {{"ServicesResolved", true}});
  phone->discoverServices({kLogin});
  loop.runFor(0.01);
  phone->discoverCharacteristics({kLoginChar}, phone->services()->at(0));
  loop.runFor(0.01);
  bus->held.insert("StartNotify");
  phone->setNotifyValue(true, phone->services()->at(0)->characteristics()->at(0));
  loop.runFor(0.01);
  notify("EOUR");  // bluetoothd has not answered StartNotify yet
  loop.runFor(0.01);
  bus->answer("StartNotify");
  loop.runFor(0.01);
  EXPECT_EQ(central.whats(), (Strings{"connect Phone", "services 1", "characteristics 1", "value EOUR", "notifying yes"}));
}

// Each client's notification session gets its own Value update for one notification
// (gatt-client.c, notify_cb, registered per client): two subscribers, two signals.
TEST_F(BluezCoreTest, EachNotificationCountsOnceWhenAnotherClientIsSubscribedToo) {
  const struct {
    const char* name;
    bool otherClient;
    Strings heard;
    Strings values;
  } rows[] = {
      {"alone", false, {"A", "A", "B"}, {"A", "A", "B"}},
      {"another client subscribed", true, {"A", "A", "A", "A", "B", "B"}, {"A", "A", "B"}},
      {"the other client leaves", true, {"A", "A", "B", "C", "C"}, {"A", "B", "C", "C"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    central.clear();
    ready();
    bus->add(kPhone, kDeviceInterface, device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}));
    if (row.otherClient) {
      // Published and subscribed by the other client before this one looks.
      publishGatt(true);
    }
    manager->scanForPeripherals({kLogin}, {});
    loop.runFor(0.01);
    bus->set(kPhone, kDeviceInterface, rssi(-50));
    loop.runFor(0.01);
    phone = central.last("discover Phone")->peripheral;
    manager->connectPeripheral(phone);
    loop.runFor(0.01);
    bus->set(kPhone, kDeviceInterface, {{"Connected", true}});
    loop.runFor(0.01);
    if (!row.otherClient) publishGatt();
    bus->set(kPhone, kDeviceInterface, {{"ServicesResolved", true}});
    phone->discoverServices({kLogin});
    loop.runFor(0.01);
    phone->discoverCharacteristics({kLoginChar}, phone->services()->at(0));
    loop.runFor(0.01);
    phone->setNotifyValue(true, phone->services()->at(0)->characteristics()->at(0));
    loop.runFor(0.01);
    central.clear();
    for (const auto& value : row.heard) notify(value);
    loop.runFor(0.01);
    Strings expected;
    for (const auto& value : row.values) expected.push_back("value " + value);
    EXPECT_EQ(central.whats(), expected);
    for (auto& held : managers) held->release();
    managers.clear();
  }
}

// --- links -----------------------------------------------------------------------------------

// Device1.Disconnect answers once the link is down, about 2 s later; a Connect before
// then answers success at once and the link then drops (device.c, dev_disconnect and
// dev_connect: the device is still connected).
TEST_F(BluezCoreTest, ANewLinkWaitsForTheDisconnectionUnderWay) {
  const struct {
    const char* name;
    bool newManager;  // the core replaced its manager (a lock) between the two links
  } rows[] = {{"the same manager", false}, {"a new manager", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    central.clear();
    ready();
    ASSERT_NE(linkUp(), nullptr);
    bus->held.insert("Disconnect");
    RecordingCentral other;
    if (row.newManager) {
      managers.front()->release();
      auto next = makeManager(other);
      next->scanForPeripherals({kLogin}, {});
      loop.runFor(0.01);
      bus->set(kPhone, kDeviceInterface, rssi(-51));
      loop.runFor(0.01);
      ASSERT_EQ(other.count("discover Phone"), 1u);
      next->connectPeripheral(other.last("discover Phone")->peripheral);
    } else {
      manager->cancelPeripheralConnection(phone);
      loop.runFor(0.01);
      manager->connectPeripheral(phone);
    }
    loop.runFor(1.5);
    EXPECT_EQ(bus->count("Connect"), 1u) << "a Connect went out while the link was going down";
    bus->playFor("Disconnect", disconnection(kPhone));
    loop.runFor(0.1);
    EXPECT_EQ(bus->count("Connect"), 2u);
    for (auto& held : managers) held->release();
    managers.clear();
  }
}

// A phone also paired over BR/EDR: Device1.Connect may bring up its classic link only
// (org.bluez.Device: Connect connects the profiles the device offers), and its GATT
// services are never resolved.
TEST_F(BluezCoreTest, ALinkWithoutGattServicesEndsAtTheConnectionLimit) {
  ready();
  bus->add(kPhone, kDeviceInterface, device("D0:00:00:00:00:01", "Phone", {lower(kLogin)}));
  manager->scanForPeripherals({kLogin}, {});
  loop.runFor(0.01);
  bus->set(kPhone, kDeviceInterface, rssi(-50));
  loop.runFor(0.01);
  phone = central.last("discover Phone")->peripheral;
  manager->connectPeripheral(phone);
  loop.runFor(0.01);
  bus->set(kPhone, kDeviceInterface, {{"Connected", true}});
  loop.runFor(0.01);
  phone->discoverServices({kLogin});
  central.clear();
  loop.runFor(bt::kConnectionTimeout - 1);
  EXPECT_EQ(central.whats(), Strings{});
  loop.runFor(1.5);
  ASSERT_EQ(central.whats(), Strings{"disconnect Phone"});
  ASSERT_TRUE(central.events.front().error.has_value());
  EXPECT_EQ(central.events.front().error->kind, bt::ErrorKind::NotLowEnergy);
  EXPECT_NE(central.events.front().error->localizedDescription.find("classic Bluetooth"), std::string::npos);
  EXPECT_EQ(bus->paths("Disconnect"), std::vector<QString>{kPhone});
}

// A write after the link dropped is refused with org.bluez.Error.Failed "Not connected"
// (gatt-client.c, the write's callback when the ATT channel is gone).
TEST_F(BluezCoreTest, AWriteRefusedForALinkThatDroppedIsALostLink) {
  ready();
  auto characteristic = linkUp();
  ASSERT_NE(characteristic, nullptr);
  bus->held.insert("WriteValue");
  phone->writeValue(bytesOf("EOLW"), characteristic, bt::WriteType::WithResponse);
  loop.runFor(0.01);
  bus->refuse("WriteValue", "org.bluez.Error.Failed", "Not connected");
  loop.runFor(0.01);
  ASSERT_EQ(central.whats(), Strings{"wrote"});
  ASSERT_TRUE(central.events.front().error.has_value());
  EXPECT_EQ(central.events.front().error->kind, bt::ErrorKind::NotConnected);
}

// --- bluetoothd restarting, adapters coming and going -----------------------------------------

// A central that, as the core does, replaces its manager on Resetting.
class RebuildingCentral final : public bt::CentralManagerDelegate {
 public:
  explicit RebuildingCentral(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}
  void centralManagerDidUpdateState(bt::CentralManager& central) override {
    states.push_back("state " + std::to_string(static_cast<int>(central.state())));
    if (central.state() == bt::ManagerState::Resetting) {
      ++rebuilt;
      rebuild_();
    }
  }
  void centralManagerDidDiscoverPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>&,
                                           const bt::AdvertisementData&, int) override {}
  void centralManagerDidConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>&) override {}
  void centralManagerDidFailToConnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>&,
                                                const std::optional<bt::Error>&) override {}
  void centralManagerDidDisconnectPeripheral(bt::CentralManager&, const std::shared_ptr<bt::Peripheral>&,
                                             const std::optional<bt::Error>&) override {}
  Strings states;
  int rebuilt = 0;

 private:
  std::function<void()> rebuild_;
};

// On exit bluetoothd powers its adapters off (main.c: adapter_shutdown) and removes them;
// started again it takes its bus name first, registers adapters powered off and then
// powers them on (adapter.c, adapter_register; AutoEnable).
TEST_F(BluezCoreTest, ARestartOfBluetoothdIsOneResetAndNeverOff) {
  struct Row {
    const char* name;
    Script script;
    double wait;  // after the script's last step
    Strings states;
    int rebuilt;
  };
  // bluetoothd answers GetManagedObjects before it sends what follows.
  const Script starts = Script{appeared(), pause(0.01), added(kHci0, kAdapterInterface, adapter("00:00:00:00:00:01", false))} +
                        power(true);
  const std::vector<Row> rows = {
      {"bluetoothd restarts", bluetoothdExit() + starts, 1.0, {"state 1", "state 5"}, 1},
      {"bluetoothd restarts slowly",
       bluetoothdExit() +
           Script{pause(3.0), appeared(), pause(3.0), added(kHci0, kAdapterInterface, adapter("00:00:00:00:00:01", false)),
                  pause(1.0)} +
           power(true),
       1.0, {"state 1", "state 5"}, 1},
      {"bluetoothd crashes and comes back", Script{vanished()} + starts, 1.0, {"state 1", "state 5"}, 1},
      {"bluetoothd stops", bluetoothdExit(), 15.0, {"state 2"}, 0},
      {"the adapter is switched off", power(false), 5.0, {"state 4"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    start();
    std::shared_ptr<BluezCentralManager> current;
    RebuildingCentral watcher([&] {
      current->release();
      current = std::make_shared<BluezCentralManager>(hub, &watcher);
      hub->attach(current);
    });
    current = std::make_shared<BluezCentralManager>(hub, &watcher);
    hub->attach(current);
    loop.runFor(0.01);
    ASSERT_EQ(watcher.states, Strings{"state 5"});
    watcher.states.clear();
    bus->play(row.script);
    double scripted = 0;
    for (const auto& step : row.script) scripted += step.seconds;
    loop.runFor(scripted + row.wait);
    EXPECT_EQ(watcher.states, row.states);
    EXPECT_EQ(watcher.rebuilt, row.rebuilt);
    current->release();
    current.reset();
    hub.reset();
  }
}

// --- the adapter in use --------------------------------------------------------------------------

TEST_F(BluezCoreTest, TheAdapterAskedForIsUsedAndFollowedByItsAddress) {
  const QString kHci1 = QStringLiteral("/org/bluez/hci1");
  const QString kHci2 = QStringLiteral("/org/bluez/hci2");
  const struct {
    const char* name;
    QString asked;
    QString used;
    std::string logged;
  } rows[] = {
      {"none asked: the first powered", "", kHci0, "using adapter hci0 (00:00:00:00:00:01)"},
      {"by name", "hci1", kHci1, "using adapter hci1 (00:00:00:00:00:02), as asked with --adapter"},
      {"by address, any letter case", "00:00:00:00:00:0b", kHci1, "using adapter hci1 (00:00:00:00:00:0B)"},
      {"absent", "hci5", "", "the Bluetooth adapter hci5 is not present"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bus = std::make_shared<ScriptedBluez>(loop);
    bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
    bus->tree[kHci1][kAdapterInterface] =
        adapter(row.asked.contains(':') ? "00:00:00:00:00:0B" : "00:00:00:00:00:02", true);
    log.clear();
    central.clear();
    start({.adapter = row.asked});
    manager = makeManager(central);
    EXPECT_EQ(central.whats(), Strings{row.used.isEmpty() ? "state 2" : "state 5"});
    manager->scanForPeripherals({kLogin}, {});
    loop.runFor(0.1);
    EXPECT_EQ(bus->paths("StartDiscovery"), row.used.isEmpty() ? std::vector<QString>{} : std::vector<QString>{row.used});
    EXPECT_TRUE(logMentions(row.logged)) << (log.empty() ? "" : log.back());
    for (auto& held : managers) held->release();
    managers.clear();
    hub.reset();
  }

  // Asked by name, the adapter is found again by its address under another index.
  bus = std::make_shared<ScriptedBluez>(loop);
  bus->tree[kHci0][kAdapterInterface] = adapter("00:00:00:00:00:01", true);
  bus->tree[kHci1][kAdapterInterface] = adapter("00:00:00:00:00:02", true);
  central.clear();
  start({.adapter = "hci1"});
  manager = makeManager(central);
  bus->remove(kHci1, kAdapterInterface);
  loop.runFor(15.0);
  bus->add(kHci2, kAdapterInterface, adapter("00:00:00:00:00:02", true));
  loop.runFor(0.1);
  EXPECT_EQ(central.whats(), (Strings{"state 5", "state 2", "state 1", "state 5"}));
  manager->scanForPeripherals({kLogin}, {});
  loop.runFor(0.1);
  EXPECT_EQ(bus->paths("StartDiscovery"), std::vector<QString>{kHci2});
}

TEST(BluezErrorNames, NotConnectedInAFailureIsALostLink) {
  EXPECT_EQ(bluezError("org.bluez.Error.Failed", "Not connected").kind, bt::ErrorKind::NotConnected);
  EXPECT_EQ(bluezError("org.bluez.Error.Failed", "le-connection-abort-by-local").kind, bt::ErrorKind::Failed);
}

}  // namespace
}  // namespace brackwell::freedesktop
