// SPDX-License-Identifier: GPL-3.0-or-later
// What the BlueZ backend does that the contract's suite cannot see, against the stand-in
// that behaves as bluetoothd does: the discovery filter it gives bluetoothd, devices
// bluetoothd already holds or has resolved before, subscriptions kept across links and
// shared with other clients, a disconnection that takes its time, bluetoothd and adapters
// coming and going and the adapter asked for, and its table of error names.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string>
#include <vector>

#include "bluez/bluez_stand_in.h"
#include "conformance/bt_contract.h"
#include "platform/freedesktop/bluez/core/bluez_errors.h"
#include "platform/freedesktop/bluez/dbus/bluez.h"
#include "platform/qt/run_loop.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

using bt::conformance::kCharX;
using bt::conformance::kOtherService;
using bt::conformance::kService;
using bt::conformance::Event;
using bt::conformance::RecordingCentral;

const QString kHci0 = BluezStandIn::adapterPath("hci0");
const QString kHci1 = BluezStandIn::adapterPath("hci1");

// The backend's log category, as the tests read it.
class RecordingLog {
 public:
  RecordingLog() {
    current = this;
    previous = qInstallMessageHandler(&RecordingLog::capture);
  }
  ~RecordingLog() {
    qInstallMessageHandler(previous);
    current = nullptr;
  }
  bool mentions(const std::string& text) const {
    for (const auto& entry : entries)
      if (entry.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> entries;

 private:
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (current && context.category && std::string_view(context.category) == "brackwell.bluetooth") {
      current->entries.push_back(message.toStdString());
    } else if (previous) {
      previous(type, context, message);
    }
  }
  static inline RecordingLog* current = nullptr;
  static inline QtMessageHandler previous = nullptr;
};

// A backend on its own connection, bluetoothd's stand-in started (or not) by the test.
class BluezBackendTest : public ::testing::Test {
 protected:
  void TearDown() override {
    manager.reset();
    bluetooth.reset();
    QDBusConnection::disconnectFromBus(connectionName);
  }

  // bluetoothd gone for good is told after the restart settle time: shorter here than
  // the program's, so that a test of its absence need not wait as long.
  static freedesktop::BluezSettings shortRestart() {
    freedesktop::BluezSettings settings;
    settings.restartSettleSeconds = 2.0;
    return settings;
  }
  void startBluetooth(freedesktop::BluezSettings settings = shortRestart()) {
    bluetooth = std::make_unique<freedesktop::BluezBluetooth>(connectTo(Bus::System, connectionName), kBluez, loop,
                                                              std::move(settings));
  }
  // A manager whose first report has come; the events start empty.
  void makeManager(bt::ManagerState expected = bt::ManagerState::PoweredOn) {
    manager = bluetooth->makeCentralManager(&central);
    ASSERT_TRUE(runUntil([&] { return !central.events.empty(); }));
    ASSERT_EQ(manager->state(), expected);
    central.clear();
  }
  bool waitFor(const std::function<bool()>& predicate) { return runUntil(predicate, 5.0); }
  // A stand-in with one phone, and a manager connected to it; the recorder starts empty.
  void connectToAPhone(const std::vector<std::pair<bt::UUID, std::vector<bt::UUID>>>& services = {}) {
    standIn = std::make_unique<BluezStandIn>();
    phoneDevice = standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Phone", {}, -50);
    if (!services.empty()) standIn->setServices(phoneDevice, services);
    startBluetooth();
    makeManager();
    manager->scanForPeripherals({}, {});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
    phone = central.last("discover Phone")->peripheral;
    manager->connectPeripheral(phone);
    ASSERT_TRUE(waitFor([&] { return central.count("connect Phone") == 1; }));
    central.clear();
  }
  // A phone that advertises and offers kService, found by a scan for kService that stops
  // there, then connected. With objectsLate, bluetoothd announces a new database's objects
  // only after ServicesResolved.
  void scanForThePhoneAndConnect(bool objectsLate = false) {
    standIn = std::make_unique<BluezStandIn>();
    phoneDevice = standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Phone", {BluezStandIn::lower(kService)}, -50);
    standIn->setServices(phoneDevice, {{kService, {kCharX}}});
    if (objectsLate) standIn->setObjectsLate(phoneDevice, true);
    startBluetooth();
    makeManager();
    manager->scanForPeripherals({kService}, {});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
    phone = central.last("discover Phone")->peripheral;
    manager->stopScan();
    manager->connectPeripheral(phone);
    ASSERT_TRUE(waitFor([&] { return central.count("connect Phone") == 1; }));
  }
  // The link resolves the phone's services (bluetoothd's UUIDs for it are those from now
  // on), then the central ends it.
  void resolveServicesAndLeave() {
    phone->discoverServices({kService});
    ASSERT_TRUE(waitFor([&] { return central.count("services 1") == 1; }));
    manager->cancelPeripheralConnection(phone);
    ASSERT_TRUE(waitFor([&] { return central.count("disconnect Phone") == 1; }));
  }
  std::shared_ptr<bt::Peripheral> phone;
  QString phoneDevice;
  // On the link up, kService discovered and kCharX subscribed.
  void subscribe() {
    phone->discoverServices({kService});
    ASSERT_TRUE(waitFor([&] { return central.count("services 1") == 1; }));
    phone->discoverCharacteristics({kCharX}, phone->services()->at(0));
    ASSERT_TRUE(waitFor([&] { return central.count("characteristics 1") == 1; }));
    phone->setNotifyValue(true, phone->services()->at(0)->characteristics()->at(0));
    ASSERT_TRUE(waitFor([&] { return central.count("notifying yes") == 1; }));
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& what : central.whats())
      if (what.starts_with("state ")) out.push_back(what);
    return out;
  }

  RecordingLog log;
  std::unique_ptr<BluezStandIn> standIn;
  qtui::QtRunLoop loop;
  QString connectionName = "bluez-test-" + QString::number(reinterpret_cast<quintptr>(this));
  std::unique_ptr<freedesktop::BluezBluetooth> bluetooth;
  RecordingCentral central;
  std::shared_ptr<bt::CentralManager> manager;
};

// --- the discovery filter and UUIDs -------------------------------------------------------

TEST_F(BluezBackendTest, DiscoveryFilterAsksForLowEnergyAndTheServicesInLowerCase) {
  standIn = std::make_unique<BluezStandIn>();
  // BlueZ writes UUIDs in lower case; the filter's are parsed from upper case constants.
  standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Phone", {BluezStandIn::lower(kService)}, -50);
  startBluetooth();
  makeManager();
  manager->scanForPeripherals({kService, kOtherService}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
  const auto filter = QJsonDocument::fromJson(standIn->discoveryFilter(kHci0).toUtf8()).object();
  EXPECT_EQ(filter.value("Transport").toString(), "le");
  EXPECT_FALSE(filter.value("DuplicateData").toBool(true));
  QStringList uuids;
  for (const auto& uuid : filter.value("UUIDs").toArray()) uuids.push_back(uuid.toString());
  uuids.sort();
  QStringList expected{BluezStandIn::lower(kService), BluezStandIn::lower(kOtherService)};
  expected.sort();
  EXPECT_EQ(uuids, expected);
  EXPECT_EQ(central.last("discover Phone")->peripheral->identifier(), "D0:00:00:00:00:01");
}

// --- devices bluetoothd holds already -------------------------------------------------------

TEST_F(BluezBackendTest, ADeviceKnownBeforeTheScanIsReportedOncePerScan) {
  standIn = std::make_unique<BluezStandIn>();
  standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Known", {BluezStandIn::lower(kService)}, -50, true);
  startBluetooth();
  makeManager();
  std::shared_ptr<bt::Peripheral> first;
  for (int scan = 1; scan <= 2; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    manager->scanForPeripherals({kService}, {});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Known") == 1; }));
    // Discovery makes bluetoothd hear it again (a fresh RSSI): still one report.
    runFor(0.5);
    EXPECT_EQ(central.count("discover Known"), 1u);
    if (!first) first = central.last("discover Known")->peripheral;
    EXPECT_EQ(central.last("discover Known")->peripheral, first);
    manager->stopScan();
    central.clear();
  }
}

TEST_F(BluezBackendTest, AKnownDeviceIsReportedWhenItsAdvertisementChangesWhileDiscovering) {
  standIn = std::make_unique<BluezStandIn>();
  // Known, but not yet advertising the service: the filter passes it over at first.
  const QString device = standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Phone", {}, -70, true);
  startBluetooth();
  makeManager();
  manager->scanForPeripherals({kService}, {});
  ASSERT_TRUE(waitFor([&] { return standIn->isDiscovering(kHci0); }));
  runFor(0.3);
  EXPECT_EQ(central.count("discover Phone"), 0u);

  const struct {
    int rssi;
    std::size_t reports;
  } advertisements[] = {{-60, 1}, {-55, 1}, {-60, 1}};
  for (const auto& advertisement : advertisements) {
    standIn->advertise(device, advertisement.rssi, {BluezStandIn::lower(kService)});
    ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") >= 1; }));
    runFor(0.2);
    EXPECT_EQ(central.count("discover Phone"), advertisement.reports) << "RSSI " << advertisement.rssi;
  }
  EXPECT_EQ(central.last("discover Phone")->detail, "-60 ad=Phone/1");

  // A new scan reports it afresh; an advertisement heard after stopScan reports nothing.
  manager->stopScan();
  central.clear();
  standIn->advertise(device, -58, {BluezStandIn::lower(kService)});
  runFor(0.3);
  EXPECT_EQ(central.whats(), std::vector<std::string>{});
}

// --- bluetoothd and adapters coming and going ------------------------------------------------

TEST_F(BluezBackendTest, WithoutBluetoothdTheStateIsUnsupportedUntilItComesThenResetting) {
  startBluetooth();
  makeManager(bt::ManagerState::Unsupported);
  EXPECT_TRUE(log.mentions("org.bluez is not running")) << (log.entries.empty() ? "" : log.entries.back());
  manager->scanForPeripherals({}, {});

  standIn = std::make_unique<BluezStandIn>();
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::PoweredOn; }));
  EXPECT_EQ(states(), (std::vector<std::string>{"state 1", "state 5"}));
  runFor(0.3);
  EXPECT_FALSE(standIn->isDiscovering(kHci0)) << "a scan asked for while unsupported was dropped";
}

// No system bus at all: QtDBus answers no call on a connection that never came up, so the
// state cannot wait for bluetoothd's answer. It is told at once, and as itself.
TEST_F(BluezBackendTest, WithoutASystemBusTheStateIsUnsupportedAtOnceAndSaysWhy) {
  bluetooth = std::make_unique<freedesktop::BluezBluetooth>(
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/brackwell-test-bus"), connectionName), kBluez,
      loop, shortRestart());
  makeManager(bt::ManagerState::Unsupported);
  EXPECT_EQ(manager->unavailability(), bt::Unavailability::NoSystemBus);
  EXPECT_TRUE(log.mentions("no system bus")) << (log.entries.empty() ? "" : log.entries.back());
}

// --- switching the adapter on -----------------------------------------------------------------

// rfkill as the kernel shows it (a folder per switch) and the device a block is lifted
// through, in a folder of the test's own: a Bluetooth switch that holds the adapter off.
class RfkillStandIn {
 public:
  RfkillStandIn() {
    QDir(dir_.path()).mkpath("class/rfkill0");
    write("class/rfkill0/type", "bluetooth\n");
    setBlock(false, false);
    write("rfkill", "");
  }
  freedesktop::RfkillPaths paths() const { return {dir_.filePath("class"), dir_.filePath("rfkill")}; }
  void setBlock(bool soft, bool hard) {
    write("class/rfkill0/soft", soft ? "1\n" : "0\n");
    write("class/rfkill0/hard", hard ? "1\n" : "0\n");
  }
  // What was written to the device.
  QByteArray events() const {
    QFile file(dir_.filePath("rfkill"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  void write(const QString& name, const QByteArray& text) {
    QFile file(dir_.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QTemporaryDir dir_;
};

// The user asks for Bluetooth on: the adapter's Powered is set, once, and every manager
// hears PoweredOn.
TEST_F(BluezBackendTest, TurnOnSetsTheAdaptersPoweredOnce) {
  standIn = std::make_unique<BluezStandIn>(std::vector<std::pair<QString, bool>>{{"hci0", false}});
  startBluetooth();
  makeManager(bt::ManagerState::PoweredOff);
  EXPECT_EQ(manager->unavailability(), bt::Unavailability::AdapterOff);
  ASSERT_TRUE(manager->mayTurnOn());
  std::optional<std::optional<bt::Error>> answer;
  manager->turnOn([&](const std::optional<bt::Error>& error) { answer = error; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value() && manager->state() == bt::ManagerState::PoweredOn; }));
  EXPECT_FALSE(answer->has_value()) << (*answer)->localizedDescription;
  EXPECT_EQ(states(), std::vector<std::string>{"state 5"});
  EXPECT_EQ(standIn->powerRequests(kHci0), std::vector<bool>{true});
  EXPECT_EQ(standIn->powerState(kHci0), "on");
  EXPECT_TRUE(log.mentions("switched on, as asked"));
}

// A soft block is said as such. Where this user may write to the rfkill device it is
// lifted, and the adapter is switched on once bluetoothd has heard of it (PowerState leaves
// "off-blocked"): asked earlier, bluetoothd would refuse. A hard block is said, and not
// offered.
TEST_F(BluezBackendTest, ASoftBlockIsLiftedThenTheAdapterSwitchedOnAndAHardOneOnlySaid) {
  RfkillStandIn rfkill;
  standIn = std::make_unique<BluezStandIn>(std::vector<std::pair<QString, bool>>{{"hci0", true}});
  freedesktop::BluezSettings settings = shortRestart();
  settings.rfkill = rfkill.paths();
  settings.unblockWaitSeconds = 30.0;  // only bluetoothd's word goes on here
  startBluetooth(settings);
  makeManager();

  // rfkill holds the adapter off: bluetoothd powers it down and says why.
  rfkill.setBlock(true, false);
  standIn->setBlocked(kHci0, true);
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::PoweredOff; }));
  EXPECT_EQ(manager->unavailability(), bt::Unavailability::SoftBlocked);
  ASSERT_TRUE(manager->mayTurnOn());

  std::optional<std::optional<bt::Error>> answer;
  manager->turnOn([&](const std::optional<bt::Error>& error) { answer = error; });
  // One event on the device: every Bluetooth switch (type 2, RFKILL_TYPE_BLUETOOTH)
  // changed (op 3, RFKILL_OP_CHANGE_ALL) to not soft-blocked.
  ASSERT_TRUE(waitFor([&] { return !rfkill.events().isEmpty(); }));
  EXPECT_EQ(rfkill.events(), QByteArray::fromHex("0000000002030000"));
  runFor(0.3);
  EXPECT_TRUE(standIn->powerRequests(kHci0).empty()) << "switched on before bluetoothd heard of the unblock";
  EXPECT_FALSE(answer.has_value());

  // The kernel lifts the block; bluetoothd reads it, and its adapter stays off until asked.
  rfkill.setBlock(false, false);
  standIn->setBlocked(kHci0, false);
  ASSERT_TRUE(waitFor([&] { return answer.has_value() && manager->state() == bt::ManagerState::PoweredOn; }));
  EXPECT_FALSE(answer->has_value()) << (*answer)->localizedDescription;
  EXPECT_EQ(standIn->powerRequests(kHci0), std::vector<bool>{true});

  // A hardware switch: nothing to offer, and asked anyway, the adapter is not touched.
  rfkill.setBlock(false, true);
  standIn->setBlocked(kHci0, true);
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::PoweredOff; }));
  EXPECT_EQ(manager->unavailability(), bt::Unavailability::HardBlocked);
  EXPECT_FALSE(manager->mayTurnOn());
  answer.reset();
  manager->turnOn([&](const std::optional<bt::Error>& error) { answer = error; });
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->localizedDescription, "Bluetooth is switched off with a hardware switch");
  EXPECT_EQ(standIn->powerRequests(kHci0), std::vector<bool>{true});
  EXPECT_EQ(rfkill.events().size(), 8);
}

// A soft block this user may not lift: said, not offered, and not lifted.
TEST_F(BluezBackendTest, ASoftBlockThisUserMayNotLiftIsNotOffered) {
  RfkillStandIn rfkill;
  standIn = std::make_unique<BluezStandIn>(std::vector<std::pair<QString, bool>>{{"hci0", false}});
  standIn->setBlocked(kHci0, true);
  rfkill.setBlock(true, false);
  freedesktop::BluezSettings settings = shortRestart();
  settings.rfkill = rfkill.paths();
  settings.rfkill.device = rfkill.paths().device + ".absent";  // no device this user may open
  startBluetooth(settings);
  makeManager(bt::ManagerState::PoweredOff);
  EXPECT_EQ(manager->unavailability(), bt::Unavailability::SoftBlocked);
  EXPECT_FALSE(manager->mayTurnOn());
  EXPECT_TRUE(standIn->powerRequests(kHci0).empty());
}

TEST_F(BluezBackendTest, BluetoothdLeavingEndsLinksAndScanAndItsReturnResets) {
  connectToAPhone();
  if (HasFatalFailure()) return;

  standIn.reset();
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::Unsupported; }));
  EXPECT_EQ(central.whats(), (std::vector<std::string>{"disconnect Phone", "state 2"}));
  EXPECT_TRUE(central.last("disconnect Phone")->error.has_value());
  EXPECT_EQ(phone->state(), bt::PeripheralState::Disconnected);
  EXPECT_TRUE(log.mentions("org.bluez is not running"));

  central.clear();
  standIn = std::make_unique<BluezStandIn>();
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::PoweredOn; }));
  EXPECT_EQ(central.whats(), (std::vector<std::string>{"state 1", "state 5"}));
}

TEST_F(BluezBackendTest, TheFirstPoweredAdapterIsUsedAndAnAdapterComingBackResets) {
  standIn = std::make_unique<BluezStandIn>(std::vector<std::pair<QString, bool>>{{"hci0", false}, {"hci1", true}});
  standIn->addPhone(kHci1, "D0:00:00:00:00:01", "Phone", {}, -50);
  startBluetooth();
  makeManager();
  manager->scanForPeripherals({}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
  EXPECT_TRUE(standIn->isDiscovering(kHci1));
  EXPECT_FALSE(standIn->isDiscovering(kHci0));
  manager->stopScan();
  central.clear();

  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> states;
  };
  const std::vector<Step> steps = {
      {"the adapter in use goes, an unpowered one stays", [&] { standIn->removeAdapter(kHci1); },
       {"state 1", "state 4"}},
      {"the last adapter goes", [&] { standIn->removeAdapter(kHci0); }, {"state 2"}},
      {"an adapter comes", [&] { standIn->addAdapter("hci2", true); }, {"state 1", "state 5"}},
      {"it powers off", [&] { standIn->setPowered(BluezStandIn::adapterPath("hci2"), false); }, {"state 4"}},
      {"it powers on", [&] { standIn->setPowered(BluezStandIn::adapterPath("hci2"), true); }, {"state 5"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    ASSERT_TRUE(waitFor([&] { return states().size() >= step.states.size(); }));
    runFor(0.2);
    EXPECT_EQ(states(), step.states);
    central.clear();
  }
  EXPECT_TRUE(log.mentions("no Bluetooth adapter"));
}

TEST_F(BluezBackendTest, PowerOffEndsALinkWithAnErrorAndTheScan) {
  connectToAPhone();
  if (HasFatalFailure()) return;

  standIn->setPowered(kHci0, false);
  ASSERT_TRUE(waitFor([&] { return central.count("state 4") == 1; }));
  runFor(0.3);
  EXPECT_EQ(central.whats(), (std::vector<std::string>{"disconnect Phone", "state 4"}));
  EXPECT_TRUE(central.last("disconnect Phone")->error.has_value());
  EXPECT_FALSE(standIn->isDiscovering(kHci0));

  // Back on, the scan stays ended until asked for again.
  central.clear();
  standIn->setPowered(kHci0, true);
  ASSERT_TRUE(waitFor([&] { return central.count("state 5") == 1; }));
  runFor(0.3);
  EXPECT_EQ(central.whats(), std::vector<std::string>{"state 5"});
  EXPECT_FALSE(standIn->isDiscovering(kHci0));
}

TEST_F(BluezBackendTest, ARefusedConnectionFailsWithTheKindOfBluezError) {
  const struct {
    const char* name;
    const char* text;
    bt::ErrorKind kind;
  } refusals[] = {
      {"org.bluez.Error.AuthenticationFailed", "Authentication Failed", bt::ErrorKind::NotPermitted},
      {"org.bluez.Error.Failed", "le-connection-abort-by-local", bt::ErrorKind::Failed},
      {"org.bluez.Error.InProgress", "In Progress", bt::ErrorKind::InProgress},
  };
  standIn = std::make_unique<BluezStandIn>();
  const QString device = standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Phone", {}, -50);
  startBluetooth();
  makeManager();
  manager->scanForPeripherals({}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
  const auto peripheral = central.last("discover Phone")->peripheral;
  manager->stopScan();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    central.clear();
    standIn->refuseConnections(device, refusal.name, refusal.text);
    manager->connectPeripheral(peripheral);
    ASSERT_TRUE(waitFor([&] { return central.count("fail Phone") == 1; }));
    const Event& failure = *central.last("fail Phone");
    ASSERT_TRUE(failure.error.has_value());
    EXPECT_EQ(failure.error->kind, refusal.kind);
    EXPECT_EQ(failure.error->localizedDescription, refusal.text);
    EXPECT_EQ(peripheral->state(), bt::PeripheralState::Disconnected);
  }
}

// --- bluetoothd's device cache --------------------------------------------------------------

TEST_F(BluezBackendTest, ADeviceRememberedButNotHeardIsNotReported) {
  standIn = std::make_unique<BluezStandIn>();
  const QString device =
      standIn->addPhone(kHci0, "D0:00:00:00:00:01", "Gone", {BluezStandIn::lower(kService)}, -50, true);
  standIn->setInRange(device, false);
  startBluetooth();
  makeManager();
  manager->scanForPeripherals({kService}, {});
  ASSERT_TRUE(waitFor([&] { return standIn->isDiscovering(kHci0); }));
  runFor(0.5);
  EXPECT_EQ(central.whats(), std::vector<std::string>{}) << "a phone bluetoothd only remembers was reported";
  standIn->setInRange(device, true);
  ASSERT_TRUE(waitFor([&] { return central.count("discover Gone") == 1; }));
  EXPECT_EQ(central.last("discover Gone")->detail, "-50 ad=Gone/1");
}

TEST_F(BluezBackendTest, APhoneWhoseServicesWereResolvedIsFoundByWhatItAdvertisesNow) {
  scanForThePhoneAndConnect();
  if (HasFatalFailure()) return;
  resolveServicesAndLeave();
  if (HasFatalFailure()) return;
  central.clear();

  // The phone now offers and advertises another service.
  standIn->setServices(phoneDevice, {{kOtherService, {kCharX}}});
  standIn->advertise(phoneDevice, -45, {BluezStandIn::lower(kOtherService)});
  manager->scanForPeripherals({kOtherService}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; })) << "the phone was never reported";
  EXPECT_EQ(central.last("discover Phone")->peripheral, phone);
}

// bluetoothd keeps a device it was connected to across its restarts, with the UUIDs its
// services resolved to and no GATT objects until the next link: a phone that now
// advertises another service would be heard but never found.
TEST_F(BluezBackendTest, APhoneLinkedBeforeBluetoothdRestartsIsFoundByWhatItAdvertisesNow) {
  scanForThePhoneAndConnect();
  if (HasFatalFailure()) return;
  resolveServicesAndLeave();
  if (HasFatalFailure()) return;

  standIn->setServices(phoneDevice, {{kOtherService, {kCharX}}});
  standIn->advertise(phoneDevice, -45, {BluezStandIn::lower(kOtherService)});
  standIn->vanish();
  runFor(0.3);
  standIn->comeBack();
  ASSERT_TRUE(waitFor([&] { return manager->state() == bt::ManagerState::PoweredOn && central.count("state 5") == 1; }));
  central.clear();
  manager->scanForPeripherals({kOtherService}, {});
  EXPECT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; })) << "the phone was never reported";
}

// bluetoothd may say ServicesResolved before it announces the objects of the services it
// has just found: the discovery waits for a wanted service that UUIDs lists.
TEST_F(BluezBackendTest, AServiceAnnouncedAfterServicesResolvedIsStillFound) {
  scanForThePhoneAndConnect(true);
  if (HasFatalFailure()) return;
  phone->discoverServices({kService, kOtherService});
  ASSERT_TRUE(waitFor([&] { return central.count("services 1") + central.count("services 0") == 1; }));
  ASSERT_EQ(central.count("services 1"), 1) << "the service bluetoothd listed was not waited for";
  phone->discoverCharacteristics({kCharX}, phone->services()->at(0));
  EXPECT_TRUE(waitFor([&] { return central.count("characteristics 1") == 1; })) << testing::PrintToString(central.whats());
}

// --- subscriptions ---------------------------------------------------------------------------

TEST_F(BluezBackendTest, ALinkLeavesNoSubscriptionBehind) {
  const struct {
    const char* name;
    bool byPhone;
  } ends[] = {{"the central cancels", false}, {"the phone ends the link", true}};
  connectToAPhone({{kService, {kCharX}}});
  if (HasFatalFailure()) return;
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    if (phone->state() != bt::PeripheralState::Connected) {
      manager->connectPeripheral(phone);
      ASSERT_TRUE(waitFor([&] { return central.count("connect Phone") == 1; }));
    }
    central.clear();
    subscribe();
    if (HasFatalFailure()) return;
    EXPECT_EQ(standIn->sessions(phoneDevice, kCharX), 1);
    if (end.byPhone) {
      standIn->disconnectPhone(phoneDevice);
    } else {
      manager->cancelPeripheralConnection(phone);
    }
    ASSERT_TRUE(waitFor([&] { return central.count("disconnect Phone") == 1; }));
    // Kept, bluetoothd would subscribe again on the next link before this client listens.
    EXPECT_TRUE(waitFor([&] { return standIn->sessions(phoneDevice, kCharX) == 0; }));
    central.clear();
  }
}

TEST_F(BluezBackendTest, EachNotificationCountsOnceWhenAnotherClientIsSubscribed) {
  connectToAPhone({{kService, {kCharX}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitFor([&] { return standIn->sessions(phoneDevice, kCharX) == 0 && phone->state() == bt::PeripheralState::Connected; }));
  runFor(0.1);  // the services resolved
  standIn->subscribeOther(phoneDevice, kCharX);
  // The stand-in announced the other client's Notifying before it answered; the answer
  // came on the test's own connection, the signal goes to the backend's. One round trip
  // on the backend's connection puts the signal (one sender to one receiver keeps its
  // order) in its queue before the answer: the backend hears of the other client before
  // this test subscribes, as it would from a client that subscribed long before.
  const QDBusMessage roundTrip = QDBusConnection(connectionName)
                                     .call(QDBusMessage::createMethodCall(kBluez, "/", "org.freedesktop.DBus.ObjectManager",
                                                                          "GetManagedObjects"));
  ASSERT_EQ(roundTrip.type(), QDBusMessage::ReplyMessage) << roundTrip.errorMessage().toStdString();
  subscribe();
  if (HasFatalFailure()) return;
  central.clear();
  for (const char* value : {"A", "A", "B"}) standIn->notify(phoneDevice, kCharX, bytesOf(value));
  ASSERT_TRUE(waitFor([&] { return central.events.size() >= 3; }));
  runFor(0.3);
  EXPECT_EQ(central.whats(), (std::vector<std::string>{"value A", "value A", "value B"}));
}

// --- a disconnection takes its time -----------------------------------------------------------

TEST_F(BluezBackendTest, ANewLinkWaitsWhileTheLastOneGoesDown) {
  connectToAPhone();
  if (HasFatalFailure()) return;
  standIn->setDisconnectDelay(phoneDevice, 1000);
  manager->cancelPeripheralConnection(phone);
  manager->connectPeripheral(phone);
  ASSERT_TRUE(waitFor([&] { return central.count("connect Phone") == 1; }));
  runFor(1.5);
  EXPECT_EQ(central.whats(), (std::vector<std::string>{"disconnect Phone", "connect Phone"}));
  EXPECT_FALSE(central.events.front().error.has_value());
  EXPECT_EQ(phone->state(), bt::PeripheralState::Connected);
  EXPECT_TRUE(standIn->isConnected(phoneDevice));
}

// --- bluetoothd restarting, the adapter asked for ------------------------------------------------

TEST_F(BluezBackendTest, ARestartOfBluetoothdIsOneResetNeverBluetoothOff) {
  standIn = std::make_unique<BluezStandIn>();
  startBluetooth({});  // the program's own settle times
  makeManager();
  standIn->vanish();
  runFor(0.5);
  standIn->comeBack();
  ASSERT_TRUE(waitFor([&] { return central.count("state 5") == 1; }));
  runFor(0.3);
  EXPECT_EQ(states(), (std::vector<std::string>{"state 1", "state 5"}));
}

TEST_F(BluezBackendTest, TheAdapterAskedForIsUsed) {
  standIn = std::make_unique<BluezStandIn>(std::vector<std::pair<QString, bool>>{{"hci0", true}, {"hci1", true}});
  standIn->addPhone(kHci1, "D0:00:00:00:00:01", "Phone", {}, -50);
  startBluetooth({.adapter = "hci1"});
  makeManager();
  manager->scanForPeripherals({}, {});
  ASSERT_TRUE(waitFor([&] { return central.count("discover Phone") == 1; }));
  EXPECT_TRUE(standIn->isDiscovering(kHci1));
  EXPECT_FALSE(standIn->isDiscovering(kHci0));
  EXPECT_TRUE(log.mentions("using adapter hci1")) << (log.entries.empty() ? "" : log.entries.back());
}

// --- error names ------------------------------------------------------------------------------

TEST(BluezErrors, EachBluezErrorNameMapsToItsKindAndKeepsBluezText) {
  using bt::ErrorKind;
  const struct {
    const char* name;
    ErrorKind kind;
  } cases[] = {
      {"org.bluez.Error.Failed", ErrorKind::Failed},
      {"org.bluez.Error.InProgress", ErrorKind::InProgress},
      {"org.bluez.Error.NotReady", ErrorKind::NotReady},
      {"org.bluez.Error.NotConnected", ErrorKind::NotConnected},
      {"org.bluez.Error.NotPermitted", ErrorKind::NotPermitted},
      {"org.bluez.Error.NotAuthorized", ErrorKind::NotPermitted},
      {"org.bluez.Error.NotSupported", ErrorKind::NotSupported},
      {"org.bluez.Error.InvalidArguments", ErrorKind::InvalidArguments},
      {"org.bluez.Error.InvalidValueLength", ErrorKind::InvalidArguments},
      {"org.bluez.Error.AuthenticationFailed", ErrorKind::NotPermitted},
      {"org.bluez.Error.AuthenticationCanceled", ErrorKind::NotPermitted},
      {"org.bluez.Error.AuthenticationRejected", ErrorKind::NotPermitted},
      {"org.bluez.Error.AuthenticationTimeout", ErrorKind::NotPermitted},
      {"org.freedesktop.DBus.Error.NoReply", ErrorKind::Timeout},
      {"org.bluez.Error.DoesNotExist", ErrorKind::Failed},
      {"com.example.Unheard", ErrorKind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = freedesktop::bluezError(c.name, "le-connection-abort-by-local");
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.localizedDescription, "le-connection-abort-by-local");
  }
  EXPECT_EQ(freedesktop::bluezError("org.bluez.Error.Failed", "").localizedDescription, "org.bluez.Error.Failed");
  // A write after the link dropped (gatt-client.c): the link was lost.
  EXPECT_EQ(freedesktop::bluezError("org.bluez.Error.Failed", "Not connected").kind, ErrorKind::NotConnected);
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
