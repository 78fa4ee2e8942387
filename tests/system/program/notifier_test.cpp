// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications sent to python-dbusmock's notification daemon on the private
// session bus.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMetaType>

#include <string>
#include <string_view>
#include <vector>

#include "program/notifications.h"
#include "support/dbus_test.h"
#include "support/mock_calls.h"

namespace brackwell::program {
namespace {

using systemtest::Bus;

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

struct NotifyCall {
  QString appName;
  quint32 replacesId = 0;
  QString icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expireTimeout = 0;
};

std::vector<NotifyCall> notifyCalls() {
  std::vector<NotifyCall> calls;
  for (const QVariantList& args : systemtest::methodCalls(Bus::Session, Notifier::kService, kPath, "Notify")) {
    if (args.size() != 8) {
      ADD_FAILURE() << "Notify with " << args.size() << " arguments";
      continue;
    }
    NotifyCall c;
    c.appName = args[0].toString();
    c.replacesId = args[1].toUInt();
    c.icon = args[2].toString();
    c.summary = args[3].toString();
    c.body = args[4].toString();
    c.actions = args[5].toStringList();
    c.hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
    c.expireTimeout = args[7].toInt();
    calls.push_back(c);
  }
  return calls;
}

class NotifierTest : public ::testing::Test {
 protected:
  systemtest::MockService daemon{Bus::Session, Notifier::kService, {"-t", "notification_daemon"}};
  QStringList errors;
  Notifier notifier{systemtest::connectTo(Bus::Session, "notifier"), [this](const QString& e) { errors << e; }};
};

TEST_F(NotifierTest, SaysWhoSendsAndEachNotificationReplacesTheLast) {
  notifier.notify({"Screen not unlocked", "Could not unlock: the keyring is locked"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  const quint32 first = notifier.currentId();
  EXPECT_NE(first, 0u);
  notifier.notify({"Phone paired", "Paired with Pixel"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));

  const auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  for (const NotifyCall& c : calls) {
    EXPECT_EQ(c.appName, "Brackwell");
    EXPECT_EQ(c.icon, "org.brackwell.Brackwell");
    EXPECT_EQ(c.hints.value("desktop-entry").toString(), "org.brackwell.Brackwell");
    EXPECT_EQ(c.expireTimeout, -1);
  }
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].summary, "Screen not unlocked");
  EXPECT_EQ(calls[0].body, "Could not unlock: the keyring is locked");
  EXPECT_EQ(calls[1].replacesId, first);
  EXPECT_EQ(calls[1].summary, "Phone paired");
  EXPECT_EQ(notifier.currentId(), first);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
}

TEST_F(NotifierTest, NotificationsSentInARowWaitForTheIdAndOnlyTheNewestWaitingIsSent) {
  notifier.notify({"one", "1"});
  notifier.notify({"two", "2"});
  notifier.notify({"three", "3"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy() && notifyCalls().size() >= 2; }, 10.0));
  systemtest::runUntil([&] { return !notifier.busy(); }, 10.0);
  const auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "one");
  EXPECT_EQ(calls[1].summary, "three");
  EXPECT_EQ(calls[1].replacesId, notifier.currentId());
  EXPECT_NE(notifier.currentId(), 0u);
}

TEST_F(NotifierTest, ThePhonesNameIsNotReadAsMarkup) {
  notifier.notify({"Phone paired", "Paired with <b>Bob</b> & Co"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  const auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "Paired with &lt;b&gt;Bob&lt;/b&gt; &amp; Co");
}

const Notification kRefusal{"Screen not unlocked",
                            "Could not unlock: the phone declined",
                            {{"open-preferences", "Open Preferences"}, {"pair-again", "Try again"}}};

// The stand-in lists no "actions" among its capabilities (the default): no buttons go to
// a server that may not show them as buttons.
TEST_F(NotifierTest, AServerThatDoesNotListActionsGetsNone) {
  notifier.notify(kRefusal);
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  const auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Screen not unlocked");
  EXPECT_TRUE(calls[0].actions.isEmpty()) << calls[0].actions.join(", ").toStdString();
  EXPECT_FALSE(notifier.showsActions());
}

// A server that lists "actions" gets each action as its key and its label, and the one
// the user chooses on our notification is heard; a choice on another client's
// notification (the signal goes to every client) or a key we never offered is not.
TEST(NotifierWithActions, SendsTheActionsAndHearsTheOneChosenOnItsNotification) {
  systemtest::MockService daemon{Bus::Session, Notifier::kService,
                                 {"-t", "notification_daemon", "-p", R"({"capabilities": "body actions"})"}};
  Notifier notifier(systemtest::connectTo(Bus::Session, "notifier"));
  std::vector<std::string> heard;
  notifier.onAction([&](std::string_view key) { heard.emplace_back(key); });
  notifier.notify(kRefusal);
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  EXPECT_TRUE(notifier.showsActions());
  const auto calls = notifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actions,
            (QStringList{"open-preferences", "Open Preferences", "pair-again", "Try again"}));
  const quint32 id = notifier.currentId();
  ASSERT_NE(id, 0u);

  const auto choose = [](quint32 on, const QString& key) {
    systemtest::emitMockSignal(Bus::Session, Notifier::kService, kPath, "org.freedesktop.Notifications",
                               "ActionInvoked", "us", {QVariant::fromValue(on), key});
  };
  choose(id + 1, "open-preferences");  // another client's notification
  choose(id, "delete-everything");     // never offered
  choose(id, "pair-again");
  ASSERT_TRUE(systemtest::runUntil([&] { return !heard.empty(); }, 10.0)) << "the chosen action was not heard";
  choose(id, "open-preferences");
  ASSERT_TRUE(systemtest::runUntil([&] { return heard.size() >= 2; }, 10.0));
  EXPECT_EQ(heard, (std::vector<std::string>{"pair-again", "open-preferences"}));

  // A notification without actions replaces it: a late choice on the old buttons does nothing.
  notifier.notify({"Phone paired", "Paired with Pixel"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  EXPECT_TRUE(notifyCalls().back().actions.isEmpty());
  choose(id, "pair-again");
  // The server's answer to a later Notify comes after the signal, on the same connection.
  notifier.notify({"Phone paired", "Paired with Pixel again"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  EXPECT_EQ(heard.size(), 2u);
}

TEST(NotifierWithoutServer, SaysWhyAndCarriesOn) {
  QStringList errors;
  Notifier notifier(systemtest::connectTo(Bus::Session, "notifier"), [&](const QString& e) { errors << e; },
                    QStringLiteral("org.example.NoNotifications"));
  notifier.notify({"a", "b"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  notifier.notify({"c", "d"});
  ASSERT_TRUE(systemtest::runUntil([&] { return !notifier.busy(); }, 10.0));
  ASSERT_EQ(errors.size(), 2);
  EXPECT_TRUE(errors[0].startsWith("the notification could not be shown: ")) << errors[0].toStdString();
  EXPECT_EQ(notifier.currentId(), 0u);
}

}  // namespace
}  // namespace brackwell::program
