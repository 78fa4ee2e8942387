// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bluetoothd stand-in (bluez_phone.py on python-dbusmock) on the private system bus,
// and the controls a test drives it with: adapters, phones, their GATT databases, what
// the phones received.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "platform/bt.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {

inline const QString kBluez = QStringLiteral("org.bluez");

struct PhoneWrite {
  QString characteristic;  // lower case, as BlueZ writes it
  std::string type;        // "request" or "command"
  Bytes value;
};

class BluezStandIn {
 public:
  // Starts the stand-in with the adapters given (name, powered). `sealTool` is the
  // brackwell-tool that link phones seal their login payloads with (none: no link phones).
  explicit BluezStandIn(const std::vector<std::pair<QString, bool>>& adapters = {{"hci0", true}},
                        const QString& sealTool = {});
  BluezStandIn(const BluezStandIn&) = delete;
  BluezStandIn& operator=(const BluezStandIn&) = delete;

  static QString adapterPath(const QString& name) { return "/org/bluez/" + name; }
  static QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

  QString addAdapter(const QString& name, bool powered);
  void removeAdapter(const QString& adapter);
  void setPowered(const QString& adapter, bool powered);
  bool isPowered(const QString& adapter) const;
  // Adapter1.PowerState: "on", "off", "off-blocked", or a change under way.
  QString powerState(const QString& adapter) const;
  // rfkill holds the adapter off (it powers off), or lets it go (it stays off).
  void setBlocked(const QString& adapter, bool blocked);
  // Each value a client set the adapter's Powered to, in order.
  std::vector<bool> powerRequests(const QString& adapter) const;
  bool isDiscovering(const QString& adapter) const;
  // The last discovery filter the adapter was given, as JSON (null when none).
  QString discoveryFilter(const QString& adapter) const;

  // A phone in range of the adapter; `known` puts it in bluetoothd's device list at once.
  QString addPhone(const QString& adapter, const QString& address, const QString& name, const QStringList& uuids,
                   int rssi, bool known = false);
  void advertise(const QString& device, int rssi, const QStringList& uuids);
  void setServices(const QString& device, const std::vector<std::pair<bt::UUID, std::vector<bt::UUID>>>& services);
  void notify(const QString& device, const bt::UUID& characteristic, const Bytes& value);
  std::vector<PhoneWrite> writes(const QString& device) const;
  bool isConnected(const QString& device) const;
  bool isSubscribed(const QString& device, const bt::UUID& characteristic) const;
  // The clients holding a notification session on the characteristic, kept across links.
  int sessions(const QString& device, const bt::UUID& characteristic) const;
  // Another client of bluetoothd subscribes to the characteristic.
  void subscribeOther(const QString& device, const bt::UUID& characteristic);
  // Disconnect answers, and the link drops, this long after it is called.
  void setDisconnectDelay(const QString& device, int milliseconds);
  void disconnectPhone(const QString& device);
  void hangConnections(const QString& device);
  // Connect fails with this D-Bus error name and text.
  void refuseConnections(const QString& device, const QString& errorName, const QString& text);

  // A phone that speaks the link by itself (bluez_phone.py, LinkRole), waiting to be paired.
  QString addLinkPhone(const QString& adapter, const QString& address, const QString& name,
                       const QString& vendorUUID, const QString& randomUUID);
  // What the link phone holds and heard: paired, envelope, messages, keys, answers,
  // sent, problems, cut (see GetLinkPhone in bluez_phone.py).
  QJsonObject linkPhone(const QString& device) const;
  // The link phone is paired without a pairing over the air: it keeps the password sealed
  // under the device key, and offers its login service.
  void pairLinkPhone(const QString& device, const QString& password, const QString& deviceKey);
  // While set, the link phone ends the link halfway through any message of two values or more.
  void dropMidMessage(const QString& device, bool drop);
  // Out of range, nothing the phone advertises is heard and its link ends.
  void setInRange(const QString& device, bool inRange);
  // From the next link on, a changed GATT database's objects are announced only after
  // ServicesResolved.
  void setObjectsLate(const QString& device, bool late);

  // bluetoothd goes away: its links end, discoveries stop, the devices it knew are
  // forgotten and org.bluez loses its owner; comeBack() gives it the name again.
  void vanish();
  void comeBack();

 private:
  QVariantList control(const QString& method, const QVariantList& arguments) const;

  std::unique_ptr<MockService> mock_;
  // The stand-in's own connection, where it is reached from the first vanish() on.
  QString uniqueName_;
};

}  // namespace brackwell::systemtest
