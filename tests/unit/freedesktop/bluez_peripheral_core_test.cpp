// SPDX-License-Identifier: GPL-3.0-or-later
// The BlueZ peripheral core without a bus, on the simulated run loop: bluetoothd is a
// script of named pieces ("adapter hci0 powered", "central subscribes", ...) that compose
// into scenes, the way BlueZ's unit/test-gatt.c composes PDUs; each piece names the
// bluetoothd behaviour it plays (the BlueZ source file and function, or the document).
// The peripheral contract suite runs here too, then the core's own cases: refusals,
// Release, bluetoothd restarting, the adapter going off, advertisements taking turns.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conformance/peripheral_contract.h"
#include "platform/freedesktop/bluez/core/bluez_peripheral_core.h"
#include "platform/sim/run_loop.h"

namespace brackwell::freedesktop {
namespace {

using bt::conformance::kOfferA;
using bt::conformance::kOfferB;
using bt::conformance::PeripheralContract;
using Kind = PeripheralReport::Kind;
using Strings = std::vector<std::string>;

const QString kRoot = QStringLiteral("/org/brackwell/phone");
const QString kCentral1 = QStringLiteral("/org/bluez/hci0/dev_C0_FF_EE_00_00_01");
const QString kCentral2 = QStringLiteral("/org/bluez/hci0/dev_C0_FF_EE_00_00_02");
// Every answer of bluetoothd comes this long after the call, on the loop.
constexpr double kLatency = 0.001;

QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }
QString adapterPath(const QString& name) { return QStringLiteral("/org/bluez/") + name; }

// --- the script's vocabulary ----------------------------------------------------------------

// One thing bluetoothd does.
struct Act {
  enum class Kind {
    Owner,        // takes org.bluez (`on`) or loses it, and with it every object and registration
    Adapter,      // an adapter `subject` appears, Powered `on`, with `number` advertising instances
    AdapterGone,  // the adapter `subject` goes away
    Power,        // the adapter `subject` is switched on or off (`on`)
    Refuse,       // from now on answers the method `subject` with the error `text` (empty: stop)
    Connect,      // the central `subject` connects
    Subscribe,    // the central `subject` turns on notifications of the service `service`
    Write,        // the central `subject` writes `value` (`text`: "request" or "command")
    Unsubscribe,  // the central `subject` turns its notifications off
    Leave,        // the central `subject` disconnects
    Release,      // bluetoothd releases every advertisement
  };
  Kind kind;
  QString subject{};
  bool on = true;
  int number = 0;
  QString text{};
  bt::UUID service{};
  QByteArray value{};
  int said = -1;  // Adapter: the instances SupportedInstances tells, when not `number`
};

// A named piece of bluetoothd's behaviour and where BlueZ does it.
struct Piece {
  std::string name;
  std::string source;
  std::vector<Act> acts;
};
using Script = std::vector<Piece>;

Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- the pieces -------------------------------------------------------------------------------

Piece bluetoothdStarts() {
  return {"bluetoothd starts", "src/main.c takes org.bluez on the system bus (NameOwnerChanged)", {{Act::Kind::Owner}}};
}
Piece bluetoothdExits() {
  return {"bluetoothd exits",
          "the bus drops org.bluez with the process: every object and registration goes (NameOwnerChanged)",
          {{Act::Kind::Owner, {}, false}}};
}
Piece adapter(const QString& name, bool powered, int instances = 4) {
  return {"adapter " + name.toStdString() + (powered ? " powered" : " off"),
          "src/adapter.c adapter_register: Adapter1, GattManager1 (src/gatt-database.c) and LEAdvertisingManager1 "
          "(src/advertising.c, SupportedInstances per doc/advertising-api.txt) on an LE controller",
          {{Act::Kind::Adapter, name, powered, instances}}};
}
// SupportedInstances is what the kernel said when bluetoothd asked (src/advertising.c,
// read_adv_features_callback); others on the controller may hold instances since.
Piece adapterSaysMoreThanItHolds(const QString& name, int holds, int says) {
  Act act{Act::Kind::Adapter, name, true, holds};
  act.said = says;
  return {"adapter " + name.toStdString() + " says " + std::to_string(says) + " instances, holds " +
              std::to_string(holds),
          "src/advertising.c read_adv_features_callback: SupportedInstances as the kernel told it at start",
          {act}};
}
Piece adapterGone(const QString& name) {
  return {"adapter " + name.toStdString() + " removed",
          "src/adapter.c adapter_unregister: InterfacesRemoved; src/advertising.c releases the advertisements",
          {{Act::Kind::AdapterGone, name}}};
}
Piece power(const QString& name, bool on) {
  return {"adapter " + name.toStdString() + (on ? " switched on" : " switched off"),
          "src/adapter.c: PropertiesChanged of Adapter1.Powered; the GATT database and the advertising manager live "
          "with the adapter object, so the registrations stay",
          {{Act::Kind::Power, name, on}}};
}
Piece refuse(const QString& method, const QString& error) {
  return {"refuses " + method.toStdString(),
          "doc/gatt-api.txt (RegisterApplication) and doc/advertising-api.txt (RegisterAdvertisement): possible errors",
          {{Act::Kind::Refuse, method, true, 0, error}}};
}
Piece centralConnects(const QString& device) {
  return {"central connects", "src/device.c: a Device1 for the central on the adapter, Connected true",
          {{Act::Kind::Connect, device}}};
}
Piece centralSubscribes(const QString& device, const bt::UUID& service) {
  return {"central subscribes",
          "src/gatt-database.c: a client's CCC write turns notifications on; StartNotify for the first one "
          "(doc/gatt-api.txt)",
          {{Act::Kind::Subscribe, device, true, 0, {}, service}}};
}
Piece centralWrites(const QString& device, const QByteArray& value, const QString& type = QStringLiteral("request"),
                    int mtu = 23) {
  return {"central writes",
          "src/gatt-database.c: WriteValue with the options \"type\", \"device\", \"link\", \"mtu\" (doc/gatt-api.txt)",
          {{Act::Kind::Write, device, true, mtu, type, {}, value}}};
}
Piece centralUnsubscribes(const QString& device) {
  return {"central unsubscribes", "src/gatt-database.c: StopNotify once the last client turned notifications off",
          {{Act::Kind::Unsubscribe, device}}};
}
Piece centralLeaves(const QString& device) {
  return {"central leaves",
          "src/gatt-database.c: StopNotify for the last subscriber; src/device.c device_remove_connection: "
          "Connected false, then the temporary Device1 is removed",
          {{Act::Kind::Leave, device}}};
}
Piece advertisementsReleased() {
  return {"advertisements released",
          "src/advertising.c client_release: Release on each advertisement, already unregistered "
          "(doc/advertising-api.txt)",
          {{Act::Kind::Release}}};
}

// bluetoothd running with hci0 powered: the scene most cases start from.
Script running(int instances = 4) { return {bluetoothdStarts(), adapter(QStringLiteral("hci0"), true, instances)}; }

// --- bluetoothd, scripted ----------------------------------------------------------------------

// Plays the pieces on the core and answers its calls from what they built: the object
// tree, the registrations (read from the core's objects, as bluetoothd reads an
// application and an advertisement once, at registration), and the centrals.
class ScriptedBluetoothd final : public BluezCalls, public BluezExports {
 public:
  explicit ScriptedBluetoothd(sim::RunLoop& loop) : loop_(loop) {}

  BluezPeripheralCore* core = nullptr;
  Strings calls;  // "RegisterApplication /org/bluez/hci0", ...

  void play(const Script& script) {
    for (const auto& piece : script)
      for (const auto& act : piece.acts) apply(act);
  }

  // --- what a test reads back ---
  bool applicationRegistered() const { return !application_.empty() || registeredEmpty_; }
  std::vector<bt::UUID> advertised() const {
    std::vector<bt::UUID> uuids;
    for (const auto& [path, services] : advertisements_)
      for (const auto& text : services)
        if (auto uuid = bt::UUID::fromString(text.toStdString())) uuids.push_back(*uuid);
    return uuids;
  }
  std::size_t advertisementCount() const { return advertisements_.size(); }
  std::vector<QString> applicationServices() const {
    std::vector<QString> services;
    for (const auto& [uuid, path] : application_) services.push_back(uuid);
    return services;
  }
  std::vector<Bytes> received(const QString& device) const {
    const auto it = centrals_.find(device);
    return it == centrals_.end() ? std::vector<Bytes>{} : it->second.received;
  }
  bool isConnected(const QString& device) const { return centrals_.count(device) > 0; }
  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // --- BluezCalls ---
  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            Reply done, int) override {
    Q_UNUSED(interface);
    const QString target = arguments.isEmpty() ? QString() : arguments.value(0).value<BluezObjectPath>().path;
    calls.push_back((method + " " + (target.isEmpty() ? path : target)).toStdString());
    const BluezReply reply = answer(path, method, arguments, target);
    loop_.post(kLatency, [done = std::move(done), reply] {
      if (done) done(reply);
    });
    if (method == QLatin1String("Disconnect") && !reply.failed()) {
      // src/device.c dev_disconnect: the link goes down, then the central is gone.
      loop_.post(2 * kLatency, [this, path] { apply({Act::Kind::Leave, path}); });
    }
  }

  // --- BluezExports ---
  bool serve(const QString& root) override {
    served = root;
    return serveable;
  }
  // src/gatt-database.c: a change of Value is sent to every client that turned
  // notifications on, one notification each.
  void propertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed) override {
    if (interface != kCharacteristicInterface || !changed.contains(QStringLiteral("Value"))) return;
    const QByteArray value = changed.value(QStringLiteral("Value")).toByteArray();
    for (auto& [device, central] : centrals_)
      if (central.subscribed.count(path)) central.received.emplace_back(value.begin(), value.end());
  }

  QString served;
  bool serveable = true;

 private:
  struct Adapter {
    bool powered = false;
    int instances = 0;
    int said = 0;  // what SupportedInstances tells
  };
  struct Central {
    std::set<QString> subscribed;  // characteristic paths
    std::vector<Bytes> received;
  };

  BluezReply answer(const QString& path, const QString& method, const QVariantList& arguments,
                    const QString& target) {
    if (!owned_) return BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                          QStringLiteral("The name org.bluez was not provided by any .service files"));
    if (const auto refusal = refusals_.find(method); refusal != refusals_.end()) {
      return BluezReply::error(refusal->second, QStringLiteral("refused by the script"));
    }
    if (method == QLatin1String("GetManagedObjects")) {
      // As the core receives it: nested maps keyed by the paths' and names' text.
      QVariantMap objects;
      for (const auto& [name, adapter] : adapters_) {
        objects.insert(adapterPath(name),
                       QVariantMap{{kAdapterInterface, QVariantMap{{QStringLiteral("Powered"), adapter.powered}}},
                                   {kGattManagerInterface, QVariantMap{}},
                                   {kAdvertisingManagerInterface,
                                    QVariantMap{{QStringLiteral("SupportedInstances"), adapter.instances}}}});
      }
      return BluezReply::success({objects});
    }
    const QString name = path.section(QLatin1Char('/'), -1);
    if (method == QLatin1String("Get") && arguments.value(1).toString() == QLatin1String("SupportedInstances")) {
      // What the controller has left (src/advertising.c).
      return BluezReply::success({std::max(adapters_[name].said - static_cast<int>(advertisements_.size()), 0)});
    }
    if (method == QLatin1String("RegisterApplication")) {
      // src/gatt-database.c manager_register_app: one application per client and path.
      if (applicationRegistered()) return BluezReply::error(QStringLiteral("org.bluez.Error.AlreadyExists"),
                                                            QStringLiteral("Already Exists"));
      readApplication();
      return BluezReply::success();
    }
    if (method == QLatin1String("UnregisterApplication")) {
      application_.clear();
      registeredEmpty_ = false;
      return BluezReply::success();
    }
    if (method == QLatin1String("RegisterAdvertisement")) {
      // src/advertising.c register_advertisement: parses the properties once, refuses a
      // second registration and more than the controller's instances.
      if (advertisements_.count(target)) return BluezReply::error(QStringLiteral("org.bluez.Error.AlreadyExists"),
                                                                  QStringLiteral("Already Exists"));
      if (static_cast<int>(advertisements_.size()) >= adapters_[name].instances) {
        return BluezReply::error(QStringLiteral("org.bluez.Error.NotPermitted"),
                                 QStringLiteral("Maximum advertisements reached"));
      }
      const auto properties = core->properties(target, kAdvertisementInterface);
      if (!properties) return BluezReply::error(QStringLiteral("org.bluez.Error.Failed"), QStringLiteral("Failed to parse advertisement."));
      advertisements_[target] = properties->value(QStringLiteral("ServiceUUIDs")).toStringList();
      return BluezReply::success();
    }
    if (method == QLatin1String("UnregisterAdvertisement")) {
      if (advertisements_.erase(target) == 0) return BluezReply::error(QStringLiteral("org.bluez.Error.DoesNotExist"),
                                                                       QStringLiteral("Does Not Exist"));
      return BluezReply::success();
    }
    if (method == QLatin1String("Disconnect")) {
      if (!centrals_.count(path)) return BluezReply::error(QStringLiteral("org.bluez.Error.NotConnected"),
                                                           QStringLiteral("Not Connected"));
      return BluezReply::success();
    }
    return BluezReply::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), method);
  }

  // The application's services and the path of each one's characteristic, as
  // GetManagedObjects on it lists them.
  void readApplication() {
    application_.clear();
    const ManagedObjects objects = core->managedObjects();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
      if (!it.value().contains(kCharacteristicInterface)) continue;
      const QString service = it.value().value(kCharacteristicInterface).value(QStringLiteral("Service")).value<BluezObjectPath>().path;
      const QString uuid = objects.value(service).value(kServiceInterface).value(QStringLiteral("UUID")).toString();
      application_[uuid] = it.key();
    }
    registeredEmpty_ = application_.empty();
  }

  void dropRegistrations() {
    application_.clear();
    registeredEmpty_ = false;
    advertisements_.clear();
    notifying_.clear();
  }

  void release() {
    const auto released = advertisements_;
    advertisements_.clear();
    for (const auto& [path, services] : released) deliver([this, path = path] { core->release(path); });
  }

  void leave(const QString& device) {
    const auto it = centrals_.find(device);
    if (it == centrals_.end()) return;
    const auto subscribed = it->second.subscribed;
    centrals_.erase(it);
    for (const auto& path : subscribed) stopIfLast(path);
    deliver([this, device] {
      core->propertiesChanged(device, kDeviceInterface, {{QStringLiteral("Connected"), false}});
      core->interfacesRemoved(device, {kDeviceInterface});
    });
  }

  void stopIfLast(const QString& path) {
    for (const auto& [device, central] : centrals_)
      if (central.subscribed.count(path)) return;
    if (notifying_.erase(path)) deliver([this, path] { core->stopNotify(path); });
  }

  void apply(const Act& act) {
    switch (act.kind) {
      case Act::Kind::Owner:
        if (!act.on) {
          owned_ = false;
          adapters_.clear();
          centrals_.clear();
          dropRegistrations();
          deliver([this] { core->ownerChanged(true, false); });
        } else {
          owned_ = true;
          deliver([this] { core->ownerChanged(false, true); });
        }
        break;
      case Act::Kind::Adapter:
        adapters_[act.subject] = {act.on, act.number, act.said >= 0 ? act.said : act.number};
        deliver([this, path = adapterPath(act.subject), on = act.on] {
          core->interfacesAdded(path, {{kAdapterInterface, {{QStringLiteral("Powered"), on}}},
                                       {kGattManagerInterface, {}},
                                       {kAdvertisingManagerInterface, {}}});
        });
        break;
      case Act::Kind::AdapterGone: {
        for (const auto& [device, central] : Centrals(centrals_)) leave(device);
        release();
        dropRegistrations();
        adapters_.erase(act.subject);
        deliver([this, path = adapterPath(act.subject)] {
          core->interfacesRemoved(path, {kAdapterInterface, kGattManagerInterface, kAdvertisingManagerInterface});
        });
        break;
      }
      case Act::Kind::Power:
        adapters_[act.subject].powered = act.on;
        if (!act.on) {
          for (const auto& [device, central] : Centrals(centrals_)) leave(device);
        }
        deliver([this, path = adapterPath(act.subject), on = act.on] {
          core->propertiesChanged(path, kAdapterInterface, {{QStringLiteral("Powered"), on}});
        });
        break;
      case Act::Kind::Refuse:
        if (act.text.isEmpty()) {
          refusals_.erase(act.subject);
        } else {
          refusals_[act.subject] = act.text;
        }
        break;
      case Act::Kind::Connect:
        centrals_[act.subject];
        deliver([this, device = act.subject] {
          core->interfacesAdded(device, {{kDeviceInterface, {{QStringLiteral("Connected"), true}}}});
        });
        break;
      case Act::Kind::Subscribe: {
        if (!centrals_.count(act.subject)) break;
        const auto found = application_.find(lower(act.service));
        if (found == application_.end()) break;
        centrals_[act.subject].subscribed.insert(found->second);
        if (notifying_.insert(found->second).second) deliver([this, path = found->second] { core->startNotify(path); });
        break;
      }
      case Act::Kind::Write: {
        const auto central = centrals_.find(act.subject);
        if (central == centrals_.end() || central->second.subscribed.empty()) break;
        const QVariantMap options{{QStringLiteral("type"), act.text},
                                  {QStringLiteral("device"), act.subject},
                                  {QStringLiteral("link"), QStringLiteral("LE")},
                                  {QStringLiteral("mtu"), act.number}};
        deliver([this, path = *central->second.subscribed.begin(), value = act.value, options] {
          core->writeValue(path, value, options);
        });
        break;
      }
      case Act::Kind::Unsubscribe: {
        const auto central = centrals_.find(act.subject);
        if (central == centrals_.end()) break;
        const auto subscribed = central->second.subscribed;
        central->second.subscribed.clear();
        for (const auto& path : subscribed) stopIfLast(path);
        break;
      }
      case Act::Kind::Leave:
        leave(act.subject);
        break;
      case Act::Kind::Release:
        release();
        break;
    }
  }
  using Centrals = std::map<QString, Central>;

  // bluetoothd's signals and its calls on our objects reach the core from the loop, in
  // the order it sent them, and its replies with them.
  void deliver(std::function<void()> action) { loop_.post(kLatency, std::move(action)); }

  sim::RunLoop& loop_;
  bool owned_ = false;
  std::map<QString, Adapter> adapters_;
  std::map<QString, QString> refusals_;        // method -> error name
  std::map<QString, QString> application_;     // service UUID -> characteristic path
  bool registeredEmpty_ = false;               // an application with no services is registered
  std::map<QString, QStringList> advertisements_;  // path -> ServiceUUIDs
  std::set<QString> notifying_;
  Centrals centrals_;
};

// The core on the scripted bluetoothd, as the D-Bus side would hold it.
struct Stand {
  // The scene has played out before the core starts.
  explicit Stand(const Script& scene) {
    bluetoothd.core = &core;
    bluetoothd.play(scene);
    loop.runFor(0.01);
  }
  sim::RunLoop loop;
  std::shared_ptr<ScriptedBluetoothd> calls = std::make_shared<ScriptedBluetoothd>(loop);
  ScriptedBluetoothd& bluetoothd = *calls;
  std::vector<PeripheralReport> reports;
  BluezPeripheralCore core{calls, bluetoothd, QString(), "Pine", loop,
                           [this](const PeripheralReport& report) { reports.push_back(report); }, kRoot};

  std::size_t reported(Kind kind) const {
    return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(),
                                                  [&](const PeripheralReport& r) { return r.kind == kind; }));
  }
  bool runUntil(const std::function<bool()>& predicate, double limit = 1.0) { return loop.runUntil(predicate, limit); }
};

// --- the contract suite on the core ------------------------------------------------------------

class ScriptedCentral final : public bt::conformance::CentralDriver {
 public:
  ScriptedCentral(ScriptedBluetoothd& bluetoothd, QString device) : bluetoothd_(bluetoothd), device_(std::move(device)) {}
  void subscribe(const bt::Offer& offer) override {
    if (!bluetoothd_.isConnected(device_)) bluetoothd_.play({centralConnects(device_)});
    bluetoothd_.play({centralSubscribes(device_, offer.service)});
  }
  void write(const Bytes& value, bt::WriteType type) override {
    bluetoothd_.play({centralWrites(device_, QByteArray(reinterpret_cast<const char*>(value.data()),
                                                        static_cast<qsizetype>(value.size())),
                                    type == bt::WriteType::WithResponse ? QStringLiteral("request")
                                                                        : QStringLiteral("command"))});
  }
  void unsubscribe() override { bluetoothd_.play({centralUnsubscribes(device_)}); }
  void leave() override { bluetoothd_.play({centralLeaves(device_)}); }
  std::vector<Bytes> received() const override { return bluetoothd_.received(device_); }
  bool isConnected() const override { return bluetoothd_.isConnected(device_); }

 private:
  ScriptedBluetoothd& bluetoothd_;
  QString device_;
};

class CoreBackend final : public bt::conformance::PeripheralBackend {
 public:
  CoreBackend() {
    stand_.core.start();
    stand_.runUntil([&] { return stand_.core.isRegistered(); });
  }
  bt::PeripheralRole& role() override { return stand_.core; }
  bt::conformance::CentralDriver& addCentral() override {
    centrals_.push_back(std::make_unique<ScriptedCentral>(
        stand_.bluetoothd, QStringLiteral("/org/bluez/hci0/dev_C0_FF_EE_00_01_%1").arg(centrals_.size(), 2, 10, QLatin1Char('0'))));
    return *centrals_.back();
  }
  std::vector<bt::UUID> advertised() const override { return stand_.bluetoothd.advertised(); }
  bool pumpUntil(const std::function<bool()>& predicate, double limitSeconds) override {
    return stand_.loop.runUntil(predicate, limitSeconds);
  }
  // Every answer comes within a few milliseconds.
  double quietPeriod() const override { return 0.1; }

 private:
  Stand stand_{running()};
  std::vector<std::unique_ptr<ScriptedCentral>> centrals_;
};

INSTANTIATE_TEST_SUITE_P(BluezCore, PeripheralContract,
                         ::testing::Values(bt::conformance::PeripheralBackendMaker{
                             "BluezCore", [] { return std::make_unique<CoreBackend>(); }}),
                         bt::conformance::peripheralBackendName);

}  // namespace
}  // namespace brackwell::freedesktop

namespace brackwell::freedesktop {
namespace {

using bt::conformance::RecordingRoleDelegate;
using LinkKind = bt::conformance::LinkEvent::Kind;

// A stand whose core advertises the offers on `scene`, started.
class PeripheralCoreTest : public ::testing::Test {
 protected:
  void begin(const Script& scene, const std::vector<bt::Offer>& offers) {
    stand = std::make_unique<Stand>(scene);
    stand->core.setDelegate(&delegate);
    stand->core.advertise(offers);
    stand->core.start();
  }
  bool advertising(std::size_t reports = 1) {
    return stand->runUntil([&] { return stand->reported(Kind::Advertising) >= reports; });
  }
  bt::LinkId subscribe(const QString& device, const bt::UUID& service, int mtu = 23) {
    stand->bluetoothd.play({centralConnects(device), centralSubscribes(device, service)});
    if (mtu != 23) stand->bluetoothd.play({centralWrites(device, "mtu", QStringLiteral("command"), mtu)});
    EXPECT_TRUE(stand->runUntil([&] {
      return delegate.count(LinkKind::Subscribe) > 0 && (mtu == 23 || delegate.count(LinkKind::Write) > 0);
    }));
    return delegate.events.empty() ? 0 : delegate.events.front().link;
  }
  std::string lastReport() const { return stand->reports.empty() ? "" : stand->reports.back().text; }

  std::unique_ptr<Stand> stand;
  RecordingRoleDelegate delegate;
};

// --- registration ---------------------------------------------------------------------------

TEST_F(PeripheralCoreTest, RegistersTheApplicationThenOneAdvertisementPerOffer) {
  begin(running(), {kOfferA, kOfferB});
  ASSERT_TRUE(advertising());
  EXPECT_EQ(stand->bluetoothd.served, kRoot);
  EXPECT_EQ(stand->bluetoothd.calls,
            (Strings{"GetManagedObjects /", "RegisterApplication /org/brackwell/phone", "Get /org/bluez/hci0",
                     "RegisterAdvertisement /org/brackwell/phone/advertisement0",
                     "RegisterAdvertisement /org/brackwell/phone/advertisement1"}));
  EXPECT_EQ(stand->bluetoothd.applicationServices(), (std::vector<QString>{lower(kOfferA.service), lower(kOfferB.service)}));
  EXPECT_EQ(stand->reports.back().text, "advertising 2 services");
  EXPECT_EQ(stand->reports.back().adapter, "hci0");
  const auto ad = stand->core.properties(stand->core.advertisementPath(0), kAdvertisementInterface).value();
  EXPECT_EQ(ad.value(QStringLiteral("Type")).toString(), "peripheral");
  EXPECT_EQ(ad.value(QStringLiteral("LocalName")).toString(), "Pine");
}

struct RefusalCase {
  const char* name;
  Script scene;
  Kind kind;
  std::string text;
};

// Before the first registration each failure has a report of its own, in BlueZ's words.
TEST_F(PeripheralCoreTest, EachRefusalIsReportedWithItsKind) {
  const std::vector<RefusalCase> cases = {
      {"no bluetoothd", {}, Kind::BluetoothdMissing, "bluetoothd is not running (nobody owns org.bluez on the system bus)"},
      {"no adapter", {bluetoothdStarts()}, Kind::NoAdapter,
       "no Bluetooth adapter that can be a peripheral (GattManager1 and LEAdvertisingManager1)"},
      {"adapter off", {bluetoothdStarts(), adapter(QStringLiteral("hci0"), false)}, Kind::AdapterOff,
       "the Bluetooth adapter hci0 is off"},
      {"application refused", running() + Script{refuse(QStringLiteral("RegisterApplication"), QStringLiteral("org.bluez.Error.InvalidArguments"))},
       Kind::ApplicationRefused,
       "bluetoothd refused the GATT application: org.bluez.Error.InvalidArguments: refused by the script"},
      {"advertising refused", running(0), Kind::AdvertisingRefused,
       "bluetoothd refused the advertisement: org.bluez.Error.NotPermitted: Maximum advertisements reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(c.scene, {kOfferA});
    ASSERT_TRUE(stand->runUntil([&] { return !stand->reports.empty(); }));
    stand->loop.runFor(0.1);
    ASSERT_EQ(stand->reports.size(), 1u);
    EXPECT_EQ(stand->reports[0].kind, c.kind);
    EXPECT_EQ(stand->reports[0].text, c.text);
  }
}

// Objects the bus would not serve are refused before bluetoothd is asked anything.
TEST_F(PeripheralCoreTest, ObjectsThatCannotBeServedAreReportedAndNothingIsAsked) {
  stand = std::make_unique<Stand>(running());
  stand->bluetoothd.serveable = false;
  stand->core.advertise({kOfferA});
  stand->core.start();
  EXPECT_TRUE(stand->reports.empty()) << "reported inside start()";
  ASSERT_TRUE(stand->runUntil([&] { return !stand->reports.empty(); }));
  EXPECT_EQ(stand->reports[0].kind, Kind::ApplicationRefused);
  // bluetoothd coming back later does not wake a core that serves nothing.
  stand->bluetoothd.play({bluetoothdExits(), bluetoothdStarts(), adapter(QStringLiteral("hci0"), true)});
  stand->loop.runFor(0.1);
  EXPECT_TRUE(stand->bluetoothd.calls.empty());
}

// --- bluetoothd's moods -------------------------------------------------------------------------

TEST_F(PeripheralCoreTest, ReleasedAdvertisementIsRegisteredAgain) {
  begin(running(), {kOfferA});
  ASSERT_TRUE(advertising());
  stand->bluetoothd.play({advertisementsReleased()});
  ASSERT_TRUE(stand->runUntil([&] { return stand->reported(Kind::Released) == 1; }));
  ASSERT_TRUE(stand->runUntil([&] { return stand->bluetoothd.advertisementCount() == 1; }));
  EXPECT_EQ(stand->bluetoothd.count("RegisterAdvertisement /org/brackwell/phone/advertisement0"), 2u);
  EXPECT_EQ(stand->bluetoothd.count("UnregisterAdvertisement /org/brackwell/phone/advertisement0"), 0u)
      << "a released advertisement is unregistered already";
}

struct LossCase {
  const char* name;
  Script loss;
  Kind kind;
  Script comeBack;
};

// The link ends, the loss is reported, and all is registered again once bluetoothd or the
// adapter is back.
TEST_F(PeripheralCoreTest, LossEndsTheLinksAndAllIsRegisteredAgainOnReturn) {
  const std::vector<LossCase> cases = {
      {"bluetoothd restarts", {bluetoothdExits()}, Kind::Waiting, running()},
      {"the adapter goes away", {adapterGone(QStringLiteral("hci0"))}, Kind::Waiting, {adapter(QStringLiteral("hci0"), true)}},
      {"the adapter is switched off", {power(QStringLiteral("hci0"), false)}, Kind::AdapterOff,
       {power(QStringLiteral("hci0"), true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.events.clear();
    begin(running(), {kOfferA});
    ASSERT_TRUE(advertising());
    const bt::LinkId link = subscribe(kCentral1, kOfferA.service);
    ASSERT_NE(link, 0u);

    stand->bluetoothd.play(c.loss);
    ASSERT_TRUE(stand->runUntil([&] { return stand->reported(c.kind) > 0; }));
    EXPECT_EQ(stand->reports.back().kind, c.kind);
    ASSERT_TRUE(stand->runUntil([&] { return delegate.count(LinkKind::Leave) == 1; }));
    stand->core.sendValue(link, bytesOf("gone"));
    EXPECT_FALSE(stand->core.isRegistered());

    stand->bluetoothd.play(c.comeBack);
    ASSERT_TRUE(advertising(2)) << lastReport();
    EXPECT_TRUE(stand->core.isRegistered());
    EXPECT_TRUE(stand->bluetoothd.applicationRegistered());
    EXPECT_EQ(stand->bluetoothd.advertised(), std::vector<bt::UUID>{kOfferA.service});
    stand->loop.runFor(0.1);
    EXPECT_EQ(delegate.count(LinkKind::Leave), 1u);
  }
}

// --- advertisements taking turns ------------------------------------------------------------------

struct TurnCase {
  const char* name;
  Script scene;
};

TEST_F(PeripheralCoreTest, AdvertisementsTakeTurnsWhenTheControllerCannotHoldThemAll) {
  const std::vector<TurnCase> cases = {
      {"the controller says it holds one", running(1)},
      // SupportedInstances promised room, but the second registration is refused.
      {"a registration is refused with room said to be left",
       {bluetoothdStarts(), adapterSaysMoreThanItHolds(QStringLiteral("hci0"), 1, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin(c.scene, {kOfferA, kOfferB});
    ASSERT_TRUE(advertising()) << lastReport();
    EXPECT_EQ(stand->reports.back().text, "advertising 2 services in turns");
    std::set<bt::UUID> heard;
    std::size_t most = 0;
    stand->runUntil([&] {
      const auto now = stand->bluetoothd.advertised();
      most = std::max(most, now.size());
      heard.insert(now.begin(), now.end());
      return false;
    }, 3 * BluezPeripheralCore::kTurnSeconds);
    EXPECT_EQ(most, 1u) << "more than one advertisement on the air at once";
    EXPECT_EQ(heard, (std::set<bt::UUID>{kOfferA.service, kOfferB.service}));
  }
}

// --- values and links --------------------------------------------------------------------------

// Values above the notification size are cut: 20 bytes, or the MTU less 3 once a write told it.
TEST_F(PeripheralCoreTest, ValuesAreCutToTheNotificationSize) {
  struct Case {
    int mtu;
    std::vector<std::size_t> pieces;
  };
  for (const Case& c : {Case{23, {20, 20, 10}}, Case{100, {50}}, Case{40, {37, 13}}}) {
    SCOPED_TRACE(c.mtu);
    delegate.events.clear();
    begin(running(), {kOfferA});
    ASSERT_TRUE(advertising());
    const bt::LinkId link = subscribe(kCentral1, kOfferA.service, c.mtu);
    Bytes value(50);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
    stand->core.sendValue(link, value);
    const auto received = stand->bluetoothd.received(kCentral1);
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (const auto& piece : received) {
      sizes.push_back(piece.size());
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, value);
  }
}

// bluetoothd reads an application once: new services register it again, and the links on
// the old ones end.
TEST_F(PeripheralCoreTest, NewServicesRegisterTheApplicationAgain) {
  begin(running(), {kOfferA});
  ASSERT_TRUE(advertising());
  ASSERT_NE(subscribe(kCentral1, kOfferA.service), 0u);
  stand->core.advertise({kOfferB});
  ASSERT_TRUE(advertising(2));
  EXPECT_EQ(stand->bluetoothd.applicationServices(), std::vector<QString>{lower(kOfferB.service)});
  EXPECT_EQ(stand->bluetoothd.count("UnregisterApplication /org/brackwell/phone"), 1u);
  EXPECT_EQ(delegate.count(LinkKind::Leave), 1u);
  // The same offers again change nothing.
  const std::size_t calls = stand->bluetoothd.calls.size();
  stand->core.advertise({kOfferB});
  stand->loop.runFor(0.1);
  EXPECT_EQ(stand->bluetoothd.calls.size(), calls);
}

// endLink disconnects the central (known from its first write); a central that leaves
// without having written still ends its link.
TEST_F(PeripheralCoreTest, EndLinkDisconnectsTheCentralThatWrote) {
  begin(running(), {kOfferA, kOfferB});
  ASSERT_TRUE(advertising());
  const bt::LinkId link = subscribe(kCentral1, kOfferA.service);
  stand->bluetoothd.play({centralWrites(kCentral1, "hello")});
  ASSERT_TRUE(stand->runUntil([&] { return delegate.count(LinkKind::Write) == 1; }));
  stand->core.endLink(link);
  EXPECT_EQ(stand->bluetoothd.count("Disconnect " + kCentral1.toStdString()), 1u);
  ASSERT_TRUE(stand->runUntil([&] { return !stand->bluetoothd.isConnected(kCentral1); }));

  // Another central on the other service, a write from a third central on a taken
  // characteristic reaches nobody.
  stand->bluetoothd.play({centralConnects(kCentral2), centralSubscribes(kCentral2, kOfferB.service),
                          centralWrites(kCentral2, "mine")});
  ASSERT_TRUE(stand->runUntil([&] { return delegate.count(LinkKind::Write) == 2; }));
  const QString third = QStringLiteral("/org/bluez/hci0/dev_C0_FF_EE_00_00_03");
  stand->bluetoothd.play({centralConnects(third), centralSubscribes(third, kOfferB.service), centralWrites(third, "theirs")});
  stand->loop.runFor(0.1);
  EXPECT_EQ(delegate.count(LinkKind::Write), 2u);
  EXPECT_EQ(textOf(delegate.events.back().value), "mine");
}

// stop() unregisters the advertisements, then the application, and says when it is done.
TEST_F(PeripheralCoreTest, StopUnregistersEverything) {
  begin(running(), {kOfferA, kOfferB});
  ASSERT_TRUE(advertising());
  bool done = false;
  stand->core.stop([&] { done = true; });
  EXPECT_FALSE(done);
  ASSERT_TRUE(stand->runUntil([&] { return done; }));
  EXPECT_LT(stand->loop.now(), 1.0) << "waited for the time limit instead of bluetoothd's answers";
  EXPECT_EQ(stand->bluetoothd.advertisementCount(), 0u);
  EXPECT_FALSE(stand->bluetoothd.applicationRegistered());
  // bluetoothd going away now changes nothing.
  stand->bluetoothd.play({bluetoothdExits()});
  stand->loop.runFor(0.1);
  EXPECT_EQ(stand->reported(Kind::Waiting), 0u);
}

}  // namespace
}  // namespace brackwell::freedesktop
