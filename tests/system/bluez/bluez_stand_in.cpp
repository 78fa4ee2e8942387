// SPDX-License-Identifier: GPL-3.0-or-later
#include "bluez/bluez_stand_in.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace brackwell::systemtest {

BluezStandIn::BluezStandIn(const std::vector<std::pair<QString, bool>>& adapters, const QString& sealTool) {
  QJsonArray list;
  for (const auto& [name, powered] : adapters) list.append(QJsonArray{name, powered});
  QJsonObject parameters{{"adapters", list}};
  if (!sealTool.isEmpty()) parameters.insert("seal_tool", sealTool);
  mock_ = std::make_unique<MockService>(
      Bus::System, kBluez,
      QStringList{QStringLiteral("-t"), QStringLiteral(BRACKWELL_SOURCE_DIR "/tests/system/bluez/bluez_phone.py"), QStringLiteral("-p"),
                  QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
}

QVariantList BluezStandIn::control(const QString& method, const QVariantList& arguments) const {
  // Once bluetoothd has vanished, the stand-in is reached at its own connection's name.
  return call(Bus::System, uniqueName_.isEmpty() ? kBluez : uniqueName_, "/", "org.bluez.Mock", method, arguments);
}

QString BluezStandIn::addAdapter(const QString& name, bool powered) {
  return control("AddAdapter", {name, powered}).value(0).toString();
}

void BluezStandIn::removeAdapter(const QString& adapter) { control("RemoveAdapter", {adapter}); }

void BluezStandIn::setPowered(const QString& adapter, bool powered) { control("SetPowered", {adapter, powered}); }

bool BluezStandIn::isPowered(const QString& adapter) const {
  const auto reply = call(Bus::System, kBluez, adapter, "org.freedesktop.DBus.Properties", "Get",
                          {"org.bluez.Adapter1", "Powered"});
  return !reply.isEmpty() && reply.at(0).value<QDBusVariant>().variant().toBool();
}

QString BluezStandIn::powerState(const QString& adapter) const {
  const auto reply = call(Bus::System, kBluez, adapter, "org.freedesktop.DBus.Properties", "Get",
                          {"org.bluez.Adapter1", "PowerState"});
  return reply.isEmpty() ? QString() : reply.at(0).value<QDBusVariant>().variant().toString();
}

void BluezStandIn::setBlocked(const QString& adapter, bool blocked) { control("SetBlocked", {adapter, blocked}); }

std::vector<bool> BluezStandIn::powerRequests(const QString& adapter) const {
  std::vector<bool> requests;
  const QVariantList reply = control("GetPowerRequests", {adapter});
  if (reply.isEmpty()) return requests;
  if (!reply.at(0).canConvert<QDBusArgument>()) {
    for (const QVariant& value : reply.at(0).toList()) requests.push_back(value.toBool());
    return requests;
  }
  const QDBusArgument argument = reply.at(0).value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    bool value = false;
    argument >> value;
    requests.push_back(value);
  }
  argument.endArray();
  return requests;
}

bool BluezStandIn::isDiscovering(const QString& adapter) const {
  const auto reply = call(Bus::System, kBluez, adapter, "org.freedesktop.DBus.Properties", "Get",
                          {"org.bluez.Adapter1", "Discovering"});
  return !reply.isEmpty() && reply.at(0).value<QDBusVariant>().variant().toBool();
}

QString BluezStandIn::discoveryFilter(const QString& adapter) const {
  return control("GetDiscoveryFilter", {adapter}).value(0).toString();
}

QString BluezStandIn::addPhone(const QString& adapter, const QString& address, const QString& name,
                               const QStringList& uuids, int rssi, bool known) {
  return control("AddPhone", {adapter, address, name, uuids, QVariant::fromValue(static_cast<qint16>(rssi)), known})
      .value(0)
      .toString();
}

void BluezStandIn::advertise(const QString& device, int rssi, const QStringList& uuids) {
  control("Advertise", {device, QVariant::fromValue(static_cast<qint16>(rssi)), uuids});
}

void BluezStandIn::setServices(const QString& device,
                               const std::vector<std::pair<bt::UUID, std::vector<bt::UUID>>>& services) {
  QJsonArray database;
  for (const auto& [service, characteristics] : services) {
    QJsonArray list;
    for (const auto& characteristic : characteristics) list.append(lower(characteristic));
    database.append(QJsonArray{lower(service), list});
  }
  control("SetServices", {device, QString::fromUtf8(QJsonDocument(database).toJson(QJsonDocument::Compact))});
}

void BluezStandIn::notify(const QString& device, const bt::UUID& characteristic, const Bytes& value) {
  control("Notify", {device, lower(characteristic),
                     QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size()))});
}

std::vector<PhoneWrite> BluezStandIn::writes(const QString& device) const {
  std::vector<PhoneWrite> received;
  const auto json = QJsonDocument::fromJson(control("GetWrites", {device}).value(0).toString().toUtf8());
  for (const auto& entry : json.array()) {
    const auto row = entry.toArray();
    const QByteArray value = QByteArray::fromHex(row.at(2).toString().toLatin1());
    received.push_back({row.at(0).toString(), row.at(1).toString().toStdString(), Bytes(value.begin(), value.end())});
  }
  return received;
}

bool BluezStandIn::isConnected(const QString& device) const {
  return control("IsConnected", {device}).value(0).toBool();
}

bool BluezStandIn::isSubscribed(const QString& device, const bt::UUID& characteristic) const {
  return control("IsSubscribed", {device, lower(characteristic)}).value(0).toBool();
}

int BluezStandIn::sessions(const QString& device, const bt::UUID& characteristic) const {
  return control("CountSessions", {device, lower(characteristic)}).value(0).toInt();
}

void BluezStandIn::subscribeOther(const QString& device, const bt::UUID& characteristic) {
  control("SubscribeOther", {device, lower(characteristic)});
}

void BluezStandIn::setDisconnectDelay(const QString& device, int milliseconds) {
  control("SetDisconnectDelay", {device, milliseconds});
}

void BluezStandIn::disconnectPhone(const QString& device) { control("DisconnectPhone", {device}); }

void BluezStandIn::refuseConnections(const QString& device, const QString& errorName, const QString& text) {
  control("RefuseConnections", {device, errorName, text});
}

QString BluezStandIn::addLinkPhone(const QString& adapter, const QString& address, const QString& name,
                                   const QString& vendorUUID, const QString& randomUUID) {
  return control("AddLinkPhone", {adapter, address, name, vendorUUID, randomUUID}).value(0).toString();
}

QJsonObject BluezStandIn::linkPhone(const QString& device) const {
  return QJsonDocument::fromJson(control("GetLinkPhone", {device}).value(0).toString().toUtf8()).object();
}

void BluezStandIn::pairLinkPhone(const QString& device, const QString& password, const QString& deviceKey) {
  control("PairLinkPhone", {device, password, deviceKey});
}

void BluezStandIn::dropMidMessage(const QString& device, bool drop) { control("DropMidMessage", {device, drop}); }

void BluezStandIn::setInRange(const QString& device, bool inRange) { control("SetInRange", {device, inRange}); }

void BluezStandIn::setObjectsLate(const QString& device, bool late) { control("SetObjectsLate", {device, late}); }

void BluezStandIn::vanish() {
  uniqueName_ = connectTo(Bus::System, "bluez-stand-in-owner").interface()->serviceOwner(kBluez).value();
  ASSERT_FALSE(uniqueName_.isEmpty()) << "org.bluez has no owner to vanish";
  control("Vanish", {});
}

void BluezStandIn::comeBack() {
  ASSERT_FALSE(uniqueName_.isEmpty()) << "the stand-in never vanished";
  control("Return", {});
}

void BluezStandIn::hangConnections(const QString& device) { control("HangConnections", {device, true}); }

}  // namespace brackwell::systemtest
