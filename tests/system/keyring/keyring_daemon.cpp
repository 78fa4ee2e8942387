// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyring/keyring_daemon.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>

#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

// Runs gnome-keyring-daemon as a child process, drives it over the session bus, and runs
// secret-tool as a separate client. Ownership of the bus name tells whether the service is up:
// start() waits for the name to appear and stop() for it to go, so the two must alternate. The
// D-Bus methods go through callService(), which turns an error reply into a test failure.
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kGnomeInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// The Secret Service's secret struct (oayays): session, parameters, value, content type.
struct TransferSecret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

// Qt runs this operator to work out the type's D-Bus signature, so the order of the fields here
// must stay that of (oayays).
QDBusArgument& operator<<(QDBusArgument& argument, const TransferSecret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

// Registering the type needs this operator too, although secrets are only sent here.
const QDBusArgument& operator>>(const QDBusArgument& argument, TransferSecret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

bool nameOwned(const QDBusConnection& bus) { return bus.interface()->isServiceRegistered(KeyringDaemon::kBusName); }

QDBusMessage callService(const QDBusConnection& bus, const QString& interface, const QString& method,
                         const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(KeyringDaemon::kBusName, kServicePath, interface, method);
  message.setArguments(arguments);
  // An error reply is recorded and still returned. Callers read it with value(n), which yields an
  // empty value when the argument is not there, so they go on without crashing.
  const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
  EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage)
      << method.toStdString() << ": " << reply.errorMessage().toStdString();
  return reply;
}

}  // namespace

}  // namespace brackwell::systemtest

// The macro has to stand at global scope, so the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(brackwell::systemtest::TransferSecret)

namespace brackwell::systemtest {

KeyringDaemon::KeyringDaemon()
    : bus_(connectTo(Bus::Session, "keyring-driver")), process_(std::make_unique<QProcess>()) {
  // Must come before unlockWithPassword(), since Qt cannot send the struct inside a QVariant until
  // it is registered.
  qDBusRegisterMetaType<TransferSecret>();
  start();
}

void KeyringDaemon::start() {
  EXPECT_FALSE(nameOwned(bus_)) << "another Secret Service is on the private bus";
  process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
  process_->write(kPassword);
  // The daemon reads the password up to the end of its input, so it would go on waiting if the
  // channel stayed open.
  process_->closeWriteChannel();
  // An early exit ends the wait too, so a daemon that fails at once does not cost the full 15
  // seconds. That is why the name is checked again below.
  const bool up = runUntil([&] { return process_->state() == QProcess::NotRunning || nameOwned(bus_); }, 15.0);
  if (!up || !nameOwned(bus_)) {
    ADD_FAILURE() << "gnome-keyring-daemon did not start: " << process_->readAll().toStdString();
  }
}

KeyringDaemon::~KeyringDaemon() { stop(); }

// Asks politely first and kills after 5 seconds. When the process has already ended, as in the
// destructor after an explicit stop(), only the name is checked.
void KeyringDaemon::stop() {
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(5000)) process_->kill();
    process_->waitForFinished(5000);
  }
  EXPECT_TRUE(runUntil([&] { return !nameOwned(bus_); }, 5.0)) << "the Secret Service's name stayed owned";
}

QString KeyringDaemon::defaultCollection() {
  const QDBusMessage reply = callService(bus_, kServiceInterface, "ReadAlias", {QString("default")});
  return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

void KeyringDaemon::lock(const QString& collection) {
  const QList<QDBusObjectPath> objects{QDBusObjectPath(collection)};
  // The reply holds the locked objects first and the prompt's path second.
  const QDBusMessage reply = callService(bus_, kServiceInterface, "Lock", {QVariant::fromValue(objects)});
  // A prompt path other than "/" would mean the daemon wants somebody to answer.
  EXPECT_EQ(reply.arguments().value(1).value<QDBusObjectPath>().path(), "/");
}

void KeyringDaemon::unlockWithPassword(const QString& collection) {
  // The password travels in a "plain" transfer session of this connection.
  const QVariant noInput = QVariant::fromValue(QDBusVariant(QString()));
  const QDBusMessage opened = callService(bus_, kServiceInterface, "OpenSession", {QString("plain"), noInput});
  // The session's path is the second value of the reply, after the service's output.
  const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
  const TransferSecret master{session, {}, QByteArray(kPassword), "text/plain"};
  callService(bus_, kGnomeInterface, "UnlockWithMasterPassword",
              {QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(master)});
}

void removeKeyrings() {
  // A folder that does not exist counts as removed, so this also works in a new HOME.
  QDir(QDir::homePath() + "/.local/share/keyrings").removeRecursively();
}

ToolRun secretTool(const QStringList& arguments, const QByteArray& input) {
  QProcess tool;
  // Kept apart so that the output holds the secret alone, without warnings mixed in.
  tool.setProcessChannelMode(QProcess::SeparateChannels);
  tool.start("secret-tool", arguments);
  tool.write(input);
  tool.closeWriteChannel();
  // Also false when the tool could not be started; the default result then carries exit code -1.
  if (!tool.waitForFinished(15000)) {
    tool.kill();
    tool.waitForFinished();
    ADD_FAILURE() << "secret-tool " << arguments.join(' ').toStdString() << " did not finish";
    return {};
  }
  // After a crash the exit code means nothing, so -1 keeps it from passing for success.
  return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

}  // namespace brackwell::systemtest
