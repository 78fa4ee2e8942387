// SPDX-License-Identifier: GPL-3.0-or-later
// The D-Bus side of the BlueZ core on the private system bus: what bluetoothd sends reaches
// the core as the plain values bluez_calls.h describes, and what the core sends goes out
// with the D-Bus types it means. A peer on a second connection answers in bluetoothd's
// shapes and says what it received.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <optional>

#include "platform/freedesktop/bluez/core/bluez_calls.h"
#include "platform/freedesktop/bluez/core/bluez_objects.h"
#include "platform/freedesktop/bluez/dbus/bluez_dbus.h"
#include "platform/freedesktop/bluez/dbus/object_signals.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::BluezObjectPath;
using freedesktop::BluezReply;
using freedesktop::BluezVariant;
using freedesktop::BusObjects;
using freedesktop::Interfaces;
using Manufacturer = QMap<quint16, QDBusVariant>;

const QString kDevice = QStringLiteral("/org/bluez/hci0/dev_D0_00_00_00_00_01");

// Answers List with one device object as bluetoothd lists it (a{oa{sa{sv}}}), Echo with
// the signature of what it received and the D-Bus types inside its variants, and Refuse
// with one of bluetoothd's errors.
class Peer final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus(connection);
    if (message.member() == QLatin1String("List")) {
      const QVariantMap device{
          {"Address", QStringLiteral("D0:00:00:00:00:01")},
          {"Adapter", QVariant::fromValue(QDBusObjectPath("/org/bluez/hci0"))},
          {"RSSI", QVariant::fromValue(qint16(-50))},
          {"UUIDs", QStringList{"0000180d-0000-1000-8000-00805f9b34fb"}},
          {"ServiceData", QVariantMap{{"0000180d-0000-1000-8000-00805f9b34fb", QByteArray("sd")}}},
          {"ManufacturerData", QVariant::fromValue(Manufacturer{{76, QDBusVariant(QByteArray("md"))}})},
          {"Sets", QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/bluez/hci0/set0")})},
      };
      BusObjects objects;
      objects.insert(QDBusObjectPath(kDevice), Interfaces{{"org.bluez.Device1", device}});
      bus.send(message.createReply(QVariantList{QVariant::fromValue(objects)}));
      return true;
    }
    if (message.member() == QLatin1String("Echo")) {
      const auto inner = [](const QVariant& value) { return QString::fromLatin1(value.metaType().name()); };
      const QVariantList arguments = message.arguments();
      const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(2));
      bus.send(message.createReply(QVariantList{message.signature(),
                                                inner(arguments.value(0).value<QDBusVariant>().variant()),
                                                inner(options.value("device")), inner(options.value("flag"))}));
      return true;
    }
    if (message.member() == QLatin1String("Refuse")) {
      bus.send(message.createErrorReply("org.bluez.Error.NotReady", "Resource Not Ready"));
      return true;
    }
    return false;
  }
};

class BluezDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<BusObjects>();
    qDBusRegisterMetaType<Manufacturer>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    ASSERT_TRUE(peerBus.registerVirtualObject("/peer", &peer));
  }
  void TearDown() override {
    peerBus.unregisterObject("/peer");
    client.reset();
    QDBusConnection::disconnectFromBus("bluez-dbus-peer");
    QDBusConnection::disconnectFromBus("bluez-dbus-client");
  }
  BluezReply call(const QString& method, const QVariantList& arguments = {}) {
    std::optional<BluezReply> reply;
    client->call("/peer", "org.brackwell.Test", method, arguments, [&](const BluezReply& r) { reply = r; }, -1);
    EXPECT_TRUE(runUntil([&] { return reply.has_value(); }));
    return reply.value_or(BluezReply::error("no reply", "no reply"));
  }

  Peer peer;
  QDBusConnection peerBus = connectTo(Bus::System, "bluez-dbus-peer");
  std::unique_ptr<freedesktop::BluezDbus> client =
      std::make_unique<freedesktop::BluezDbus>(connectTo(Bus::System, "bluez-dbus-client"), peerBus.baseService());
};

TEST_F(BluezDbusTest, WhatBluetoothdListsReachesTheCoreAsPlainValues) {
  const BluezReply reply = call("List");
  ASSERT_FALSE(reply.failed()) << reply.errorMessage.toStdString();
  const freedesktop::ManagedObjects objects = freedesktop::managedObjectsOf(reply.arguments.value(0));
  ASSERT_TRUE(objects.contains(kDevice));
  const QVariantMap device = objects.value(kDevice).value("org.bluez.Device1");
  const auto plain = [&](const char* name, QMetaType type) {
    SCOPED_TRACE(name);
    EXPECT_EQ(device.value(name).metaType(), type) << device.value(name).metaType().name();
  };
  plain("Address", QMetaType::fromType<QString>());
  plain("Adapter", QMetaType::fromType<QString>());
  plain("UUIDs", QMetaType::fromType<QStringList>());
  plain("ServiceData", QMetaType::fromType<QVariantMap>());
  plain("ManufacturerData", QMetaType::fromType<QVariantMap>());
  plain("Sets", QMetaType::fromType<QStringList>());
  EXPECT_EQ(device.value("Adapter").toString(), "/org/bluez/hci0");
  EXPECT_EQ(device.value("RSSI").toInt(), -50);
  EXPECT_EQ(device.value("ServiceData").toMap().value("0000180d-0000-1000-8000-00805f9b34fb").toByteArray(), "sd");
  EXPECT_EQ(device.value("ManufacturerData").toMap().value("76").toByteArray(), "md");
  EXPECT_EQ(device.value("Sets").toStringList(), QStringList{"/org/bluez/hci0/set0"});
}

TEST_F(BluezDbusTest, WhatTheCoreSendsGoesOutWithTheTypesItWraps) {
  const BluezReply reply =
      call("Echo", {QVariant::fromValue(BluezVariant{true}), QVariant::fromValue(BluezObjectPath{"/org/brackwell/app"}),
                    QVariantMap{{"device", QVariant::fromValue(BluezObjectPath{kDevice})}, {"flag", false}},
                    QByteArray("ab"), QStringList{"x"}});
  ASSERT_FALSE(reply.failed()) << reply.errorMessage.toStdString();
  EXPECT_EQ(reply.arguments.value(0).toString(), "voa{sv}ayas");
  EXPECT_EQ(reply.arguments.value(1).toString(), "bool");
  EXPECT_EQ(reply.arguments.value(2).toString(), "QDBusObjectPath");
  EXPECT_EQ(reply.arguments.value(3).toString(), "bool");
}

TEST_F(BluezDbusTest, AnErrorReachesTheCoreWithItsNameAndText) {
  const BluezReply reply = call("Refuse");
  EXPECT_TRUE(reply.failed());
  EXPECT_EQ(reply.errorName.toStdString(), "org.bluez.Error.NotReady");
  EXPECT_EQ(reply.errorMessage.toStdString(), "Resource Not Ready");
  EXPECT_TRUE(reply.arguments.isEmpty());
}

}  // namespace
}  // namespace brackwell::systemtest
