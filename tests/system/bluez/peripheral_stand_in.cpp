// SPDX-License-Identifier: GPL-3.0-or-later
#include "bluez/peripheral_stand_in.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QJsonDocument>

namespace brackwell::systemtest {

namespace {
// Starts a mock that owns org.bluez on the private system bus and drives it from a test. The
// constructor turns the wanted adapters into JSON start parameters; after that, the test's steps
// go through control() as D-Bus calls, and answers come back as the first returned value,
// sometimes JSON text that is parsed here. The one state shared between calls, besides the mock
// itself, is uniqueName_: vanish() fills it, control() addresses by it from then on, and
// comeBack() requires it.
const QString kBluezName = QStringLiteral("org.bluez");
}

PeripheralStandIn::PeripheralStandIn(const std::vector<std::pair<QString, bool>>& adapters, bool bridge,
                                     const QString& sealTool) {
  QJsonArray list;
  // One [name, powered] pair per adapter, so the default arguments produce
  // {"adapters":[["hci0",true]],"bridge":false}.
  for (const auto& [name, powered] : adapters) list.append(QJsonArray{name, powered});
  QJsonObject parameters{{"adapters", list}, {"bridge", bridge}};
  if (!sealTool.isEmpty()) parameters.insert("seal_tool", sealTool);
  mock_ = std::make_unique<MockService>(
      Bus::System, kBluezName,
      QStringList{QStringLiteral("-t"), QStringLiteral(BRACKWELL_SOURCE_DIR "/tests/system/bluez/peripheral_stand_in.py"),
                  QStringLiteral("-p"), QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
}

// The well-known name serves until vanish() has stored the connection's unique name. That one
// still reaches the mock while nobody owns org.bluez, and it stays in use after comeBack().
QVariantList PeripheralStandIn::control(const QString& method, const QVariantList& arguments) const {
  return call(Bus::System, uniqueName_.isEmpty() ? kBluezName : uniqueName_, "/", "org.bluez.Mock", method, arguments);
}

QString PeripheralStandIn::addAdapter(const QString& name, bool powered) {
  return control("AddAdapter", {name, powered}).value(0).toString();
}
void PeripheralStandIn::removeAdapter(const QString& adapter) { control("RemoveAdapter", {adapter}); }
void PeripheralStandIn::setPowered(const QString& adapter, bool powered) { control("SetPowered", {adapter, powered}); }

// Text that does not parse to a JSON object yields an empty one, so events() is then empty and
// sawEvent() false.
QJsonObject PeripheralStandIn::peripheral(const QString& adapter) const {
  return QJsonDocument::fromJson(control("GetPeripheral", {adapter}).value(0).toString().toUtf8()).object();
}

// Fetches a fresh snapshot on each call, so it can be polled; the event text must match exactly.
bool PeripheralStandIn::sawEvent(const QString& adapter, const QString& event) const {
  for (const auto& e : events(adapter))
    if (e.toString() == event) return true;
  return false;
}

void PeripheralStandIn::refuseApplication(const QString& adapter, const QString& errorName, const QString& text) {
  control("RefuseApplication", {adapter, errorName, text});
}
void PeripheralStandIn::refuseAdvertisement(const QString& adapter, const QString& errorName, const QString& text) {
  control("RefuseAdvertisement", {adapter, errorName, text});
}
void PeripheralStandIn::setAdvertisingInstances(const QString& adapter, int count) {
  // The cast makes the argument a D-Bus byte rather than an int32. Keep count within 0 to 255: 256
  // would be sent as 0.
  control("SetAdvertisingInstances", {adapter, QVariant::fromValue(static_cast<uchar>(count))});
}
void PeripheralStandIn::releaseAdvertisements(const QString& adapter) { control("ReleaseAdvertisements", {adapter}); }

QString PeripheralStandIn::centralConnect(const QString& adapter, const QString& address, int mtu) {
  // The MTU travels as a D-Bus uint16, hence the explicit variant type.
  return control("CentralConnect", {adapter, address, QVariant::fromValue(static_cast<quint16>(mtu))}).value(0).toString();
}
void PeripheralStandIn::centralSubscribe(const QString& device, const QString& characteristic) {
  control("CentralSubscribe", {device, characteristic});
}
void PeripheralStandIn::centralWrite(const QString& device, const QString& characteristic, const Bytes& value,
                                     const QString& type) {
  control("CentralWrite", {device, characteristic,
                           QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())),
                           type});
}
void PeripheralStandIn::centralDisconnect(const QString& device) { control("CentralDisconnect", {device}); }
bool PeripheralStandIn::isCentralConnected(const QString& device) const {
  return control("IsCentralConnected", {device}).value(0).toBool();
}

std::vector<std::pair<QString, Bytes>> PeripheralStandIn::notifications(const QString& device) const {
  std::vector<std::pair<QString, Bytes>> received;
  const auto json = QJsonDocument::fromJson(control("GetNotifications", {device}).value(0).toString().toUtf8());
  for (const auto& entry : json.array()) {
    // Values arrive as hex text: "0aff" becomes the two bytes 0x0a and 0xff.
    const QByteArray value = QByteArray::fromHex(entry.toArray().at(1).toString().toLatin1());
    received.emplace_back(entry.toArray().at(0).toString(), Bytes(value.begin(), value.end()));
  }
  return received;
}

void PeripheralStandIn::vanish() {
  // The owner must be looked up before Vanish is sent, because afterwards the name no longer leads
  // to the mock. A failed lookup gives an empty string, and the assertion then returns before
  // anything is sent.
  uniqueName_ = connectTo(Bus::System, "peripheral-stand-in-owner").interface()->serviceOwner(kBluezName).value();
  ASSERT_FALSE(uniqueName_.isEmpty()) << "org.bluez has no owner to vanish";
  control("Vanish", {});
}

void PeripheralStandIn::comeBack() {
  ASSERT_FALSE(uniqueName_.isEmpty()) << "the stand-in never vanished";
  control("Return", {});
}

}  // namespace brackwell::systemtest
