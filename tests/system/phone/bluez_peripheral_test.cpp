// SPDX-License-Identifier: GPL-3.0-or-later
// The BlueZ peripheral backend on the stand-in, as bluetoothd calls it back: what it
// registers, notifications and writes on a link, and bluetoothd's moods (Release, the
// adapter going off or away, bluetoothd restarting, too few advertising instances).

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bluez/peripheral_stand_in.h"
#include "wire/vocabulary.h"
#include "platform/freedesktop/bluez/dbus/bluez_peripheral.h"
#include "platform/qt/run_loop.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::BluezPeripheralRole;
using freedesktop::PeripheralReport;

const QString kHci0 = PeripheralStandIn::adapterPath("hci0");
const bt::UUID kLoginChar = bt::UUID::fromConstant(wire::LOGIN_CHARACTERISTIC_UUID);
const bt::UUID kServiceA = bt::UUID::fromConstant("0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D");
const bt::UUID kServiceB = bt::UUID::fromConstant("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const QString kCharText = QString::fromLatin1(wire::LOGIN_CHARACTERISTIC_UUID.data()).toLower();

QString lower(const bt::UUID& uuid) { return QString::fromStdString(uuid.UUIDString()).toLower(); }

class RecordingDelegate final : public bt::PeripheralRoleDelegate {
 public:
  void centralDidSubscribe(bt::LinkId link, const bt::Offer& offer) override {
    links.push_back(link);
    subscribed.push_back(offer.service);
  }
  void centralDidWrite(bt::LinkId, const Bytes& value) override { writes.push_back(value); }
  void centralDidLeave(bt::LinkId link) override { left.push_back(link); }
  std::vector<bt::LinkId> links;
  std::vector<bt::UUID> subscribed;
  std::vector<Bytes> writes;
  std::vector<bt::LinkId> left;
};

class BluezPeripheralTest : public ::testing::Test {
 protected:
  void TearDown() override {
    peripheral.reset();
    QDBusConnection::disconnectFromBus("peripheral-under-test");
  }

  void start(const std::vector<bt::Offer>& offers) {
    peripheral = std::make_unique<BluezPeripheralRole>(connectTo(Bus::System, "peripheral-under-test"),
                                                   QStringLiteral("org.bluez"), QString(), "Pine", loop,
                                                   [this](const PeripheralReport& r) { reports.push_back(r); });
    peripheral->setDelegate(&delegate);
    peripheral->advertise(offers);
    peripheral->start();
    ASSERT_TRUE(advertisingReports(1)) << output();
  }
  bool advertisingReports(std::size_t count, double limit = 5.0) {
    return runUntil([&] {
      std::size_t n = 0;
      for (const auto& r : reports) n += r.kind == PeripheralReport::Kind::Advertising ? 1 : 0;
      return n >= count;
    }, limit);
  }
  bool reported(PeripheralReport::Kind kind, double limit = 5.0) {
    return runUntil([&] {
      for (const auto& r : reports)
        if (r.kind == kind) return true;
      return false;
    }, limit);
  }
  int count(const QString& event) {
    int n = 0;
    for (const auto& e : bluetoothd.events(kHci0)) n += e.toString() == event ? 1 : 0;
    return n;
  }
  std::string output() { return bluetoothd.output().toStdString(); }
  // A central on hci0 subscribed to the login characteristic; its link.
  QString subscribe(int mtu = 23) {
    const QString device = bluetoothd.centralConnect(kHci0, "C0:FF:EE:00:00:01", mtu);
    bluetoothd.centralSubscribe(device, kCharText);
    EXPECT_TRUE(runUntil([&] { return !delegate.links.empty(); }));
    return device;
  }

  PeripheralStandIn bluetoothd{{{"hci0", true}}};
  qtui::QtRunLoop loop;
  RecordingDelegate delegate;
  std::vector<PeripheralReport> reports;
  std::unique_ptr<BluezPeripheralRole> peripheral;
};

TEST_F(BluezPeripheralTest, RegistersOneServicePerOfferAndOneAdvertisementEach) {
  start({{kServiceA, kLoginChar}, {kServiceB, kLoginChar}});
  const QJsonObject state = bluetoothd.peripheral(kHci0);
  EXPECT_TRUE(state.value("application").toBool());
  EXPECT_EQ(state.value("services").toArray(), (QJsonArray{lower(kServiceA), lower(kServiceB)}));
  const QJsonArray ads = state.value("advertisements").toArray();
  ASSERT_EQ(ads.size(), 2);
  for (const auto& ad : ads) {
    EXPECT_EQ(ad.toObject().value("type").toString(), "peripheral");
    EXPECT_EQ(ad.toObject().value("uuids").toArray().size(), 1);  // two 128-bit UUIDs do not fit in 31 bytes
    EXPECT_EQ(ad.toObject().value("name").toString(), "Pine");
  }
}

TEST_F(BluezPeripheralTest, ValuesGoOutAsNotificationsInOrderWithinTheMtu) {
  start({{kServiceA, kLoginChar}});
  QString device = subscribe();
  EXPECT_EQ(delegate.subscribed, std::vector<bt::UUID>{kServiceA});
  Bytes value(50);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
  peripheral->sendValue(delegate.links.at(0), value);
  peripheral->sendValue(delegate.links.at(0), bytesOf("EOD"));
  ASSERT_TRUE(runUntil([&] { return bluetoothd.notifications(device).size() == 4; })) << output();
  const auto received = bluetoothd.notifications(device);
  EXPECT_EQ(received[0].second.size(), 20u);
  EXPECT_EQ(received[1].second.size(), 20u);
  EXPECT_EQ(received[2].second.size(), 10u);
  Bytes joined;
  for (int i = 0; i < 3; ++i) joined.insert(joined.end(), received[i].second.begin(), received[i].second.end());
  EXPECT_EQ(joined, value);
  EXPECT_EQ(received[3].second, bytesOf("EOD"));

  // A larger MTU, told with the central's first write, allows larger values.
  bluetoothd.centralDisconnect(device);
  ASSERT_TRUE(runUntil([&] { return delegate.left.size() == 1; }));
  device = subscribe(100);
  bluetoothd.centralWrite(device, kCharText, bytesOf("hello"), "command");
  bluetoothd.centralWrite(device, kCharText, bytesOf("EOP"), "request");
  ASSERT_TRUE(runUntil([&] { return delegate.writes.size() == 2; }));
  EXPECT_EQ(delegate.writes, (std::vector<Bytes>{bytesOf("hello"), bytesOf("EOP")}));
  peripheral->sendValue(delegate.links.at(1), Bytes(200, 7));
  ASSERT_TRUE(runUntil([&] { return bluetoothd.notifications(device).size() == 3; }));
  EXPECT_EQ(bluetoothd.notifications(device)[0].second.size(), 97u);
}

TEST_F(BluezPeripheralTest, EndingALinkDisconnectsTheCentral) {
  start({{kServiceA, kLoginChar}});
  const QString device = subscribe();
  bluetoothd.centralWrite(device, kCharText, bytesOf("x"), "command");
  ASSERT_TRUE(runUntil([&] { return delegate.writes.size() == 1; }));
  peripheral->endLink(delegate.links.at(0));
  EXPECT_TRUE(runUntil([&] { return !bluetoothd.isCentralConnected(device); }));
  EXPECT_TRUE(runUntil([&] { return delegate.left.size() == 1; }));
}

// A computer writes its answer and leaves at once: the answer still arrives, before the leave.
TEST_F(BluezPeripheralTest, WritesJustBeforeTheCentralLeavesStillArriveFirst) {
  start({{kServiceA, kLoginChar}});
  const QString device = subscribe();
  bluetoothd.centralWrite(device, kCharText, bytesOf(" "), "command");
  bluetoothd.centralWrite(device, kCharText, bytesOf("EOLW"), "request");
  bluetoothd.centralDisconnect(device);
  ASSERT_TRUE(runUntil([&] { return delegate.left.size() == 1; }));
  EXPECT_EQ(delegate.writes, (std::vector<Bytes>{bytesOf(" "), bytesOf("EOLW")}));
}

TEST_F(BluezPeripheralTest, BluetoothdRestartingEndsTheLinksAndRegistersAgain) {
  start({{kServiceA, kLoginChar}});
  subscribe();
  bluetoothd.vanish();
  ASSERT_TRUE(reported(PeripheralReport::Kind::Waiting));
  EXPECT_TRUE(runUntil([&] { return delegate.left.size() == 1; }));
  bluetoothd.comeBack();
  ASSERT_TRUE(advertisingReports(2)) << output();
  EXPECT_TRUE(bluetoothd.peripheral(kHci0).value("application").toBool());
  EXPECT_EQ(bluetoothd.peripheral(kHci0).value("advertisements").toArray().size(), 1);
}

TEST_F(BluezPeripheralTest, ReleasedAdvertisementIsRegisteredAgain) {
  start({{kServiceA, kLoginChar}});
  bluetoothd.releaseAdvertisements(kHci0);
  ASSERT_TRUE(reported(PeripheralReport::Kind::Released));
  EXPECT_TRUE(runUntil([&] { return bluetoothd.peripheral(kHci0).value("advertisements").toArray().size() == 1; }));
  EXPECT_EQ(count("RegisterAdvertisement " + lower(kServiceA)), 2);
}

TEST_F(BluezPeripheralTest, AdapterGoneThenBackRegistersAgain) {
  start({{kServiceA, kLoginChar}});
  bluetoothd.removeAdapter(kHci0);
  ASSERT_TRUE(reported(PeripheralReport::Kind::Waiting));
  bluetoothd.addAdapter("hci0", true);
  ASSERT_TRUE(advertisingReports(2)) << output();
  EXPECT_TRUE(bluetoothd.peripheral(kHci0).value("application").toBool());
}

TEST_F(BluezPeripheralTest, AdapterOffThenOnEndsTheLinksAndAdvertisesAgain) {
  start({{kServiceA, kLoginChar}});
  subscribe();
  bluetoothd.setPowered(kHci0, false);
  ASSERT_TRUE(reported(PeripheralReport::Kind::AdapterOff));
  EXPECT_TRUE(runUntil([&] { return delegate.left.size() == 1; }));
  bluetoothd.setPowered(kHci0, true);
  ASSERT_TRUE(advertisingReports(2)) << output();
  EXPECT_TRUE(bluetoothd.peripheral(kHci0).value("application").toBool());
}

TEST_F(BluezPeripheralTest, ServicesTakeTurnsWhenTheControllerHoldsOneAdvertisement) {
  bluetoothd.setAdvertisingInstances(kHci0, 1);
  start({{kServiceA, kLoginChar}, {kServiceB, kLoginChar}});
  std::set<QString> heard;
  const bool both = runUntil([&] {
    const QJsonArray ads = bluetoothd.peripheral(kHci0).value("advertisements").toArray();
    EXPECT_LE(ads.size(), 1);
    for (const auto& ad : ads) heard.insert(ad.toObject().value("uuids").toArray().at(0).toString());
    return heard.size() == 2;
  }, 3 * BluezPeripheralRole::kTurnSeconds);
  EXPECT_TRUE(both) << output();
}

}  // namespace
}  // namespace brackwell::systemtest
