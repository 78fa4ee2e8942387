// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// bluetoothd, scripted, for the BlueZ core on the simulated run loop. What bluetoothd does
// is data: a Script is a list of Steps (a signal it emits, its answer to the call it is
// handling, a pause), and the named pieces below are the scripts of the things it does (a
// connection, a service resolution, a subscription, a notification, ...), each citing the
// part of BlueZ it follows. Tests compose them with `+`, play them, and set them off by a
// method call (ScriptedBluez::on), the way BlueZ's unit/test-gatt.c composes its PDUs.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_hub.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/sim/run_loop.h"

namespace brackwell::freedesktop::scripted {

// --- scripts ---------------------------------------------------------------------------------

struct Step {
  enum class Kind {
    Add,         // InterfacesAdded: `interface` of `path` with `properties`
    Remove,      // InterfacesRemoved: `interface` of `path`
    Change,      // PropertiesChanged: `properties` of `interface` of `path`
    Invalidate,  // PropertiesChanged: `names` invalidated
    Answer,      // the reply to the call being handled, with `arguments`
    Refuse,      // the error reply to it: `errorName`, `errorText`
    Pause,       // the steps after it come `seconds` later
    Vanish,      // bluetoothd leaves the bus: its name loses its owner, its objects go
    Appear,      // bluetoothd takes its name again (its objects come after)
  };
  Kind kind = Kind::Pause;
  QString path;
  QString interface;
  QVariantMap properties;
  QStringList names;
  QVariantList arguments;
  QString errorName;
  QString errorText;
  double seconds = 0;
};
using Script = std::vector<Step>;

Script operator+(Script first, const Script& then);

Step added(const QString& path, const QString& interface, const QVariantMap& properties);
Step removed(const QString& path, const QString& interface);
Step changed(const QString& path, const QString& interface, const QVariantMap& properties);
Step invalidated(const QString& path, const QString& interface, const QStringList& names);
Step answer(const QVariantList& arguments = {});
Step refuse(const QString& name, const QString& text);
Step pause(double seconds);
Step vanished();
Step appeared();

// --- the objects bluetoothd lists ------------------------------------------------------------

inline const QString kAdapter = QStringLiteral("/org/bluez/hci0");

// The object path bluetoothd gives a device of the adapter (device.c, device_new: "dev_"
// and the address with underscores).
QString devicePath(const QString& address, const QString& adapter = kAdapter);
// Adapter1 as bluetoothd lists it (doc/adapter-api.txt).
QVariantMap adapterProperties(const QString& address, bool powered);
// Device1 (doc/device-api.txt); no name: no Name, and an Alias that is the address with
// dashes; `rssi` absent: not heard in the discovery under way.
QVariantMap deviceProperties(const QString& address, const std::optional<QString>& name, const QStringList& uuids,
                             std::optional<int> rssi = std::nullopt, const QString& adapter = kAdapter);
QVariantMap rssiOf(int rssi);

// A GATT server's database as bluetoothd exports it (gatt-client.c, service_create and
// characteristic_create: "serviceXXXX" below the device, "charXXXX" below its service,
// by attribute handle).
struct GattCharacteristic {
  QString path;
  QString uuid;  // lower case, as bluetoothd writes it
};
struct GattService {
  QString path;
  QString uuid;
  std::vector<GattCharacteristic> characteristics;
};
using GattDatabase = std::vector<GattService>;
// Services and characteristics (UUIDs in any case) laid out under the device's path.
GattDatabase gattDatabase(const QString& device, const std::vector<std::pair<QString, QStringList>>& services);
// The UUIDs bluetoothd lists for a resolved device: every GATT server's own Generic
// Access and Generic Attribute services, which it keeps for itself and exports no
// objects for, then the database's.
QStringList resolvedUuids(const GattDatabase& database);

// --- the named pieces: what bluetoothd does --------------------------------------------------

// The adapter hears an advertisement of a device it lists: the signal strength (and the
// UUIDs, while its services were never resolved) change on each one, equal or not
// (adapter.c, btd_adapter_device_found; device.c, device_set_rssi and device_add_eir_uuids).
Script advertisement(const QString& device, int rssi, const QStringList& uuids = {});
// The adapter hears a device it does not list yet: the object comes with its first
// advertisement (adapter.c, device_found: adapter_create_device).
Script discovery(const QString& device, const QVariantMap& properties);
// Adapter1.StartDiscovery: Discovering goes true, then the answer (adapter.c,
// start_discovery and discovering_callback).
Script discoveryStart(const QString& adapter = kAdapter);
// Adapter1.StopDiscovery: Discovering goes false, the answer, and every device loses its
// RSSI (adapter.c, discovery_cleanup: invalidate_rssi_and_tx_power).
Script discoveryStop(const std::vector<QString>& devices, const QString& adapter = kAdapter);
// The adapter switched on or off: Powered and PowerState together (adapter.c,
// property_set_mode and its completion; doc/adapter-api.txt).
Script power(bool on, const QString& adapter = kAdapter);
// Device1.Connect over LE: Connected goes true, then the answer (device.c, dev_connect and
// device_connect_le; its reply waits for the link).
Script connection(const QString& device);
// The GATT client is ready: the services' and characteristics' objects go out, then the
// UUIDs become the services found and ServicesResolved goes true (gatt-client.c,
// btd_gatt_client_ready; device.c, device_svc_resolved).
Script serviceResolution(const QString& device, const GattDatabase& database);
// The same on a link to a device whose database is cached: the objects are kept, only
// the device says it is resolved again (gatt-client.c reuses the cached services).
Script resolutionFromCache(const QString& device, const GattDatabase& database);
// GattCharacteristic1.StartNotify for a client with no session yet: Notifying goes true
// once the CCC is written, then the answer (gatt-client.c, characteristic_start_notify
// and register_notify_cb).
Script subscription(const QString& characteristic);
// GattCharacteristic1.StopNotify by the last client holding a session: Notifying goes
// false, then the answer (gatt-client.c, characteristic_stop_notify).
Script unsubscription(const QString& characteristic);
// One notification, as one client's session hears it: a Value update, even of a value
// equal to the one before (gatt-client.c, notify_cb writes the value and emits Value).
Script notification(const QString& characteristic, const QByteArray& value);
// GattCharacteristic1.WriteValue written: the answer (gatt-client.c,
// characteristic_write_value; a command is answered once it is sent).
Script written();
// The link ends (either side): ServicesResolved goes false, then Connected (device.c,
// device_remove_connection). The GATT objects stay, with the cache.
Script linkLoss(const QString& device);
// Device1.Disconnect: the link ends, then the answer (device.c, dev_disconnect keeps the
// message until the disconnection completes).
Script disconnection(const QString& device);
// bluetoothd exits: it powers its adapter off, removes it and leaves the bus (main.c,
// adapter_shutdown; adapter.c, adapter_remove).
Script bluetoothdExit(const QString& adapter = kAdapter);

// --- bluetoothd --------------------------------------------------------------------------------

// Records every call the core makes and answers it from the loop, never inside the call:
// with the script of the method's reaction when there is one, 1 ms later; else at once
// (1 ms later) with success, unless the method is held: then when the test says.
// GetManagedObjects answers with the tree as it is when it is answered (ServiceUnknown
// while bluetoothd is away).
class ScriptedBluez final : public BluezCalls, public std::enable_shared_from_this<ScriptedBluez> {
 public:
  struct Call {
    std::size_t index = 0;  // in `sent`
    QString path, interface, method;
    QVariantList arguments;
    Reply done;
    bool answered = false;
  };
  // What bluetoothd does on a call: the script it plays for it (Answer and Refuse steps
  // answer the call; an empty script leaves it unanswered, to be answered by a script
  // played for it later).
  using Reaction = std::function<Script(const Call&)>;

  explicit ScriptedBluez(sim::RunLoop& loop) : loop_(loop) {}

  void call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
            Reply done, int timeoutMs) override;

  // Signals go to this hub from now on.
  void feed(std::weak_ptr<BluezHub> hub) { hub_ = std::move(hub); }
  // bluetoothd's reaction to every call of the method from now on.
  void on(const QString& method, Reaction reaction) { reactions_[method] = std::move(reaction); }

  // Plays a script now: its steps take effect in order up to a pause, the rest follows on
  // the loop. Its Answer and Refuse steps answer the call `answering` (by index).
  void play(const Script& script, std::optional<std::size_t> answering = std::nullopt);
  // The same from the loop, 1 ms from now: bluetoothd acting on its own.
  void playSoon(const Script& script, std::optional<std::size_t> answering = std::nullopt);

  // Plays the script as bluetoothd's handling of the oldest unanswered call of a held
  // method: its Answer and Refuse steps answer that call.
  void playFor(const QString& method, const Script& script);
  // Answers the oldest unanswered call of a held method.
  void answer(const QString& method, const QVariantList& arguments = {});
  void refuse(const QString& method, const QString& name, const QString& text);

  // The calls of a method, by path, in order.
  std::vector<QString> paths(const QString& method) const;
  std::size_t count(const QString& method) const { return paths(method).size(); }
  const Call* last(const QString& method) const;

  // The object tree, as GetManagedObjects lists it.
  bool has(const QString& path, const QString& interface) const;
  QVariant property(const QString& path, const QString& interface, const QString& name) const;
  std::vector<QString> objectsWith(const QString& interface, const QString& under = {}) const;

  // One-step plays, for a test that writes bluetoothd's moves out one by one.
  void add(const QString& path, const QString& interface, const QVariantMap& properties) {
    play({added(path, interface, properties)});
  }
  void remove(const QString& path, const QString& interface) { play({removed(path, interface)}); }
  void set(const QString& path, const QString& interface, const QVariantMap& properties) {
    play({changed(path, interface, properties)});
  }
  void drop(const QString& path, const QString& interface, const QStringList& names) {
    play({invalidated(path, interface, names)});
  }
  void vanish() { play({vanished()}); }
  void appear() { play({appeared()}); }

  std::deque<Call> sent;
  std::set<QString> held;
  ManagedObjects tree;
  bool up = true;

 private:
  void take(const Step& step, std::optional<std::size_t> answering);
  void reply(std::size_t index, const BluezReply& reply);
  void answerLater(std::size_t index, const BluezReply& reply);
  std::size_t oldest(const QString& method) const;
  QVariant listing() const;

  sim::RunLoop& loop_;
  std::weak_ptr<BluezHub> hub_;
  std::map<QString, Reaction> reactions_;
};

}  // namespace brackwell::freedesktop::scripted
