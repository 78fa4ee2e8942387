// SPDX-License-Identifier: GPL-3.0-or-later
// One instance per user on the private session bus: two instances in this process, each
// on a connection of its own, as two processes would be.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <memory>

#include "program/application_id.h"
#include "program/single_instance.h"
#include "support/dbus_test.h"

namespace brackwell::program {
namespace {

using systemtest::Bus;
using systemtest::connectTo;

const QString kPath = QString::fromLatin1(kInstanceObjectPath.data());
const QString kInterface = QString::fromLatin1(kInstanceInterface.data());

// An instance of the program: its own connection, and a count of the Preferences shown.
struct Instance {
  explicit Instance(const QString& connectionName)
      : name(connectionName),
        bus(connectTo(Bus::Session, connectionName)),
        single(std::make_unique<SingleInstance>(bus, [this] { ++preferencesShown; })) {}
  ~Instance() {
    single.reset();
    QDBusConnection::disconnectFromBus(name);
  }
  QString name;
  QDBusConnection bus;
  int preferencesShown = 0;
  std::unique_ptr<SingleInstance> single;
};

QString ownerOf(const QString& name) {
  return connectTo(Bus::Session, "probe").interface()->serviceOwner(name).value();
}

TEST(SingleInstance, TheSecondStartShowsPreferencesInTheFirst) {
  Instance first("first");
  Instance second("second");
  ASSERT_EQ(first.single->claim(), SingleInstance::Claim::Owned) << first.single->error().toStdString();
  EXPECT_EQ(ownerOf(SingleInstance::defaultName()), first.bus.baseService());

  ASSERT_EQ(second.single->claim(), SingleInstance::Claim::AnotherRuns);
  EXPECT_EQ(second.single->showPreferencesInRunningInstance(), SingleInstance::Answer::Shown)
      << second.single->error().toStdString();
  EXPECT_EQ(first.preferencesShown, 1);
  EXPECT_EQ(second.preferencesShown, 0);
  // The second leaves nothing of its own on the bus.
  EXPECT_EQ(second.bus.objectRegisteredAt(kPath), nullptr);
  EXPECT_EQ(ownerOf(SingleInstance::defaultName()), first.bus.baseService());
}

TEST(SingleInstance, OfManyClaimsOneOwnsAndItsObjectAnswersAtOnce) {
  std::vector<std::unique_ptr<Instance>> instances;
  int owners = 0;
  for (int i = 0; i < 4; ++i) {
    instances.push_back(std::make_unique<Instance>(QStringLiteral("instance-%1").arg(i)));
    const SingleInstance::Claim claim = instances.back()->single->claim();
    EXPECT_NE(claim, SingleInstance::Claim::Failed) << instances.back()->single->error().toStdString();
    if (claim == SingleInstance::Claim::Owned) ++owners;
  }
  EXPECT_EQ(owners, 1);
  // The object is there before the name: a caller that sees the name owned finds it.
  const QDBusMessage reply = connectTo(Bus::Session, "caller").call(
      QDBusMessage::createMethodCall(SingleInstance::defaultName(), kPath, kInterface, "ShowPreferences"),
      QDBus::BlockWithGui, 10000);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(instances.front()->preferencesShown, 1);
  for (std::size_t i = 1; i < instances.size(); ++i) {
    EXPECT_EQ(instances[i]->single->showPreferencesInRunningInstance(), SingleInstance::Answer::Shown);
  }
  EXPECT_EQ(instances.front()->preferencesShown, 4);
}

TEST(SingleInstance, TheObjectIsIntrospectedUnderTheApplicationId) {
  Instance first("first");
  ASSERT_EQ(first.single->claim(), SingleInstance::Claim::Owned);
  const QDBusMessage reply = connectTo(Bus::Session, "caller").call(
      QDBusMessage::createMethodCall(SingleInstance::defaultName(), kPath, "org.freedesktop.DBus.Introspectable",
                                     "Introspect"),
      QDBus::BlockWithGui, 10000);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  const QString xml = reply.arguments().value(0).toString();
  EXPECT_TRUE(xml.contains(R"(<interface name="org.brackwell.Brackwell">)")) << xml.toStdString();
  EXPECT_TRUE(xml.contains(R"(<method name="ShowPreferences")")) << xml.toStdString();
}

TEST(SingleInstance, WhenTheFirstEndsTheNextStartOwnsTheName) {
  auto first = std::make_unique<Instance>("first");
  Instance second("second");
  ASSERT_EQ(first->single->claim(), SingleInstance::Claim::Owned);
  ASSERT_EQ(second.single->claim(), SingleInstance::Claim::AnotherRuns);
  first.reset();
  EXPECT_EQ(second.single->claim(), SingleInstance::Claim::Owned);
  Instance third("third");
  ASSERT_EQ(third.single->claim(), SingleInstance::Claim::AnotherRuns);
  EXPECT_EQ(third.single->showPreferencesInRunningInstance(), SingleInstance::Answer::Shown);
  EXPECT_EQ(second.preferencesShown, 1);
}

TEST(SingleInstance, AnOwnerThatDoesNotServeTheMethodIsNoAnswer) {
  // Something else holds the name and has no such object.
  QDBusConnection squatter = connectTo(Bus::Session, "squatter");
  ASSERT_TRUE(squatter.registerService(SingleInstance::defaultName()));
  Instance second("second");
  ASSERT_EQ(second.single->claim(), SingleInstance::Claim::AnotherRuns);
  EXPECT_EQ(second.single->showPreferencesInRunningInstance(std::chrono::seconds(2)),
            SingleInstance::Answer::NoAnswer);
  EXPECT_FALSE(second.single->error().isEmpty());
  squatter.unregisterService(SingleInstance::defaultName());
  QDBusConnection::disconnectFromBus("squatter");
}

TEST(SingleInstance, NoBusIsAFailureThatSaysSo) {
  const QString name = QStringLiteral("nowhere");
  QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
  {
    SingleInstance single(nowhere, [] {});
    EXPECT_EQ(single.claim(), SingleInstance::Claim::Failed);
    EXPECT_TRUE(single.error().startsWith("no session bus")) << single.error().toStdString();
  }
  QDBusConnection::disconnectFromBus(name);
}

}  // namespace
}  // namespace brackwell::program
