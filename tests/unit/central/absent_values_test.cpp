// SPDX-License-Identifier: GPL-3.0-or-later
// Platform callbacks that arrive without the values a platform normally gives: the
// controller logs what it can and goes on.

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "support/fake_bt.h"

namespace brackwell {
namespace {


// A service whose characteristic list the platform never filled in.
class EmptyService : public bt::Service {
 public:
  bt::UUID uuid() const override { return bt::UUID::fromConstant(LinkState::SETUP_SERVICE_UUID); }
  std::optional<std::vector<std::shared_ptr<bt::Characteristic>>> characteristics() const override {
    return std::nullopt;
  }
};

class AbsentValuesTest : public ::testing::Test, protected testing::ControllerFixture {};

TEST_F(AbsentValuesTest, AConnectionWithoutIdentifierOrErrorIsStillLogged) {
  app->isSettingUp = true;
  app->centralManagerDidConnectPeripheral(*manager, peripheral);
  EXPECT_TRUE(log.contains("Connected to Fake (nil)"));
  app->centralManagerDidFailToConnectPeripheral(*manager, peripheral, std::nullopt);
  EXPECT_TRUE(log.contains("Problem connecting to Fake: unknown error"));
  app->centralManagerDidDiscoverPeripheral(*manager, nullptr, {}, -40);
  app->centralManagerDidConnectPeripheral(*manager, nullptr);
  EXPECT_EQ(manager->connects, 0);
}

TEST_F(AbsentValuesTest, NoServiceListCountsAsNoServices) {
  app->peripheralDidDiscoverServices(*peripheral, std::nullopt);
  EXPECT_TRUE(log.contains("Discovered 0 services"));
  EXPECT_TRUE(app->shouldRestartScan);
}

TEST_F(AbsentValuesTest, NoCharacteristicListCountsAsNoCharacteristics) {
  app->peripheralDidDiscoverCharacteristicsForService(*peripheral, std::make_shared<EmptyService>(), std::nullopt);
  EXPECT_TRUE(log.contains("Discovered 0 characteristics"));
  EXPECT_FALSE(app->peripheralCharacteristic);
  app->peripheralDidDiscoverCharacteristicsForService(*peripheral, nullptr, std::nullopt);
  app->peripheralDidUpdateNotificationStateForCharacteristic(*peripheral, nullptr, std::nullopt);
  app->peripheralDidUpdateValueForCharacteristic(*peripheral, nullptr, std::nullopt);
  EXPECT_TRUE(app->data.empty());
}

}  // namespace
}  // namespace brackwell
