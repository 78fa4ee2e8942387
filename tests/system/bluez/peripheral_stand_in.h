// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// bluetoothd's peripheral side stand-in (peripheral_stand_in.py, which loads the central
// side's bluez_phone.py) on the private system bus, and the controls a test plays a
// central and bluetoothd's moods with.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {

class PeripheralStandIn {
 public:
  // Starts the stand-in with the adapters given (name, powered). With `bridge`, each
  // registered advertisement is heard on the other adapters as a phone whose GATT server
  // is the registered application; `sealTool` is brackwell-tool (for link phones).
  explicit PeripheralStandIn(const std::vector<std::pair<QString, bool>>& adapters = {{"hci0", true}},
                             bool bridge = false, const QString& sealTool = {});
  PeripheralStandIn(const PeripheralStandIn&) = delete;
  PeripheralStandIn& operator=(const PeripheralStandIn&) = delete;

  static QString adapterPath(const QString& name) { return "/org/bluez/" + name; }

  QString addAdapter(const QString& name, bool powered);
  void removeAdapter(const QString& adapter);
  void setPowered(const QString& adapter, bool powered);

  // The adapter's peripheral side: application, services, characteristics,
  // advertisements, events (see GetPeripheral in peripheral_stand_in.py).
  QJsonObject peripheral(const QString& adapter) const;
  QJsonArray events(const QString& adapter) const { return peripheral(adapter).value("events").toArray(); }
  bool sawEvent(const QString& adapter, const QString& event) const;

  void refuseApplication(const QString& adapter, const QString& errorName, const QString& text);
  void refuseAdvertisement(const QString& adapter, const QString& errorName, const QString& text);
  void setAdvertisingInstances(const QString& adapter, int count);
  void releaseAdvertisements(const QString& adapter);

  // A central on the adapter: connects (returns its device path there), subscribes,
  // writes ("command" or "request"), leaves; the notifications it received. A
  // characteristic is named by its UUID, or as "SERVICE/CHARACTERISTIC" (UUIDs) when
  // several services hold one of that UUID.
  QString centralConnect(const QString& adapter, const QString& address, int mtu = 23);
  void centralSubscribe(const QString& device, const QString& characteristic);
  void centralWrite(const QString& device, const QString& characteristic, const Bytes& value,
                    const QString& type = QStringLiteral("command"));
  void centralDisconnect(const QString& device);
  bool isCentralConnected(const QString& device) const;
  std::vector<std::pair<QString, Bytes>> notifications(const QString& device) const;

  // bluetoothd goes away with every registration; comeBack() gives it the name again.
  void vanish();
  void comeBack();

  QString output() { return mock_->output(); }

 private:
  QVariantList control(const QString& method, const QVariantList& arguments) const;

  std::unique_ptr<MockService> mock_;
  QString uniqueName_;
};

}  // namespace brackwell::systemtest
