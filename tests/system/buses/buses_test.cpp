// SPDX-License-Identifier: GPL-3.0-or-later
// The private buses the system tests run on: both answer, neither is the machine's own,
// and a mocked service started on one is reachable there only.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>

#include <cstdlib>
#include <string>

#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

TEST(PrivateBuses, BothAnswerAndLiveInTheTestsOwnFolder) {
  for (const char* variable : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* address = std::getenv(variable);
    ASSERT_NE(address, nullptr) << variable;
    EXPECT_NE(std::string(address).find("brackwell-buses."), std::string::npos) << address;
  }
  EXPECT_TRUE(connectTo(Bus::System, "probe-system").isConnected());
  EXPECT_TRUE(connectTo(Bus::Session, "probe-session").isConnected());
}

TEST(PrivateBuses, AMockOnTheSystemBusIsNotOnTheSessionBus) {
  MockService mock(Bus::System, "org.freedesktop.hostname1",
                   {"org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.hostname1"});
  EXPECT_TRUE(connectTo(Bus::System, "probe-system").interface()->isServiceRegistered("org.freedesktop.hostname1"));
  EXPECT_FALSE(connectTo(Bus::Session, "probe-session").interface()->isServiceRegistered("org.freedesktop.hostname1"));
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
