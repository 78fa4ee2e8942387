// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-phone as a user runs it, on the BlueZ stand-in: every failure's message and
// exit status, a pairing and an unlock with a computer played by hand, the store, and
// what a misbehaving computer gets.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>

#include "keyring/keyring_daemon.h"
#include "phone/phone_support.h"
#include "peer/phone_core.h"
#include "phone/options.h"
#include "support/mock_calls.h"
#include "vault/base64.h"
#include "vault/envelope.h"

namespace brackwell::systemtest {
namespace {

const QString kHci0 = PeripheralStandIn::adapterPath("hci0");

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + "/brackwell-phone"; }

void clearStore() { QDir(dataFolder()).removeRecursively(); }

struct Failure {
  const char* name;
  std::function<std::unique_ptr<PeripheralStandIn>()> bluetoothd;  // null: none runs
  QStringList arguments;
  std::function<void(QProcessEnvironment&)> environment;
  int exitCode;
  const char* says;
};

std::unique_ptr<PeripheralStandIn> standIn(std::vector<std::pair<QString, bool>> adapters,
                                           std::function<void(PeripheralStandIn&)> prepare = {}) {
  auto made = std::make_unique<PeripheralStandIn>(adapters);
  if (prepare) prepare(*made);
  return made;
}

const Failure kFailures[] = {
    {"NoSystemBus", nullptr, {"pair"},
     [](QProcessEnvironment& env) { env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"); },
     phone::kExitNoSystemBus, "cannot reach the system bus"},
    {"BluetoothdNotRunning", nullptr, {"pair"}, nullptr, phone::kExitNoBluetoothd, "bluetoothd is not running"},
    {"NoAdapter", [] { return standIn({}); }, {"pair"}, nullptr, phone::kExitNoAdapter, "no Bluetooth adapter"},
    {"NotThatAdapter", [] { return standIn({{"hci0", true}}); }, {"pair", "--adapter", "hci3"}, nullptr,
     phone::kExitNoAdapter, "no Bluetooth adapter hci3"},
    {"AdapterOff", [] { return standIn({{"hci0", false}}); }, {"pair"}, nullptr, phone::kExitAdapterOff,
     "the Bluetooth adapter hci0 is off"},
    {"TooManyAdvertisements",
     [] { return standIn({{"hci0", true}}, [](PeripheralStandIn& s) { s.setAdvertisingInstances(kHci0, 0); }); },
     {"pair"}, nullptr, phone::kExitAdvertisingRefused, "Maximum advertisements reached"},
    {"AdvertisingNotSupported",
     [] {
       return standIn({{"hci0", true}}, [](PeripheralStandIn& s) {
         s.refuseAdvertisement(kHci0, "org.bluez.Error.NotSupported", "Operation is not supported");
       });
     },
     {"pair"}, nullptr, phone::kExitAdvertisingRefused, "bluetoothd refused the advertisement: org.bluez.Error.NotSupported"},
    {"RegistrationRefused",
     [] {
       return standIn({{"hci0", true}}, [](PeripheralStandIn& s) {
         s.refuseApplication(kHci0, "org.bluez.Error.Failed", "Failed to create entry in database");
       });
     },
     {"pair"}, nullptr, phone::kExitApplicationRefused, "bluetoothd refused the GATT application"},
    {"StoreNotWritable", [] { return standIn({{"hci0", true}}); }, {"pair"},
     [](QProcessEnvironment& env) {
       // The store's folder cannot be made: a file holds its name (root writes anywhere else).
       const QString folder = qEnvironmentVariable("HOME") + "/blocked-data";
       QDir().mkpath(folder);
       QFile blocker(folder + "/brackwell-phone");
       blocker.open(QIODevice::WriteOnly);
       env.insert("XDG_DATA_HOME", folder);
     },
     phone::kExitStore, "cannot keep a pairing"},
    {"NothingPairedToServe", [] { return standIn({{"hci0", true}}); }, {"serve", "--auto"}, nullptr, phone::kExitNotPaired,
     "no computer is paired"},
    {"ForgetAStranger", nullptr, {"forget", "01234567-89AB-4CDE-8F01-23456789ABCD"}, nullptr, phone::kExitNotPaired,
     "no paired computer is"},
    {"UnknownCommand", nullptr, {"fly"}, nullptr, phone::kExitUsage, "unknown command 'fly'"},
    {"AskAndAuto", nullptr, {"serve", "--ask", "--auto"}, nullptr, phone::kExitUsage, "cannot be given together"},
    {"NotAnAdapterName", nullptr, {"pair", "--adapter", "/dev/hci0"}, nullptr, phone::kExitUsage,
     "--adapter takes an adapter name"},
};

class PhoneFailureTest : public ::testing::TestWithParam<Failure> {
 protected:
  void SetUp() override { clearStore(); }
};

TEST_P(PhoneFailureTest, SaysWhatIsWrongAndExitsWithItsStatus) {
  const Failure& failure = GetParam();
  auto bluetoothd = failure.bluetoothd ? failure.bluetoothd() : nullptr;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (failure.environment) failure.environment(env);
  PhoneProcess phone(failure.arguments, env);
  EXPECT_EQ(phone.exitCode(), failure.exitCode) << phone.err().toStdString();
  EXPECT_TRUE(phone.err().contains(QString::fromUtf8(failure.says))) << phone.err().toStdString();
  // Nothing stays registered with bluetoothd after a failure.
  if (bluetoothd && failure.exitCode != phone::kExitNoAdapter) {
    EXPECT_FALSE(bluetoothd->peripheral(kHci0).value("application").toBool());
    EXPECT_TRUE(bluetoothd->peripheral(kHci0).value("advertisements").toArray().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, PhoneFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& row) { return std::string(row.param.name); });

// --- a pairing and an unlock with a computer played by hand ---------------------------------

class PhonePairingTest : public ::testing::Test {
 protected:
  void SetUp() override { clearStore(); }

  // Pairs through `brackwell-phone pair` as a computer named `hostName` would; the
  // envelope it sent.
  Bytes pair(const QStringList& extra = {}, const std::string& hostName = "Study") {
    PhoneProcess phone(QStringList{"pair"} + extra);
    EXPECT_TRUE(phone.saysOnOutput("Waiting for a computer to pair")) << phone.err().toStdString();
    const QJsonObject state = bluetoothd.peripheral(kHci0);
    EXPECT_EQ(state.value("services").toArray(), QJsonArray{kSetupService});
    const QJsonObject characteristic = state.value("characteristics").toArray().at(0).toObject();
    EXPECT_EQ(characteristic.value("uuid").toString(), kSetupCharacteristic);
    EXPECT_EQ(characteristic.value("flags").toArray(),
              (QJsonArray{"read", "write", "write-without-response", "notify"}));
    const QJsonObject advertisement = state.value("advertisements").toArray().at(0).toObject();
    EXPECT_EQ(advertisement.value("type").toString(), "peripheral");
    EXPECT_EQ(advertisement.value("uuids").toArray(), QJsonArray{kSetupService});

    const QString computer = bluetoothd.centralConnect(kHci0, "C0:FF:EE:00:00:01");
    bluetoothd.centralSubscribe(computer, kSetupCharacteristic);
    EXPECT_TRUE(runUntil([&] { return !messagesOf(bluetoothd.notifications(computer)).empty(); }));
    const auto identity = messagesOf(bluetoothd.notifications(computer));
    EXPECT_EQ(identity.at(0).tag, "EOD");
    const std::string text(identity.at(0).payload.begin(), identity.at(0).payload.end());
    EXPECT_GE(text.size(), 72u);
    randomUUID = QString::fromStdString(text.substr(36, 36));
    name = QString::fromStdString(text.substr(72));
    // Every notification within the ATT default's 20 bytes.
    for (const auto& [uuid, value] : bluetoothd.notifications(computer)) EXPECT_LE(value.size(), 20u);

    const Bytes envelope = *EnvelopeEncryptor::encryptData(bytesOf("hunter2"), "PerDeviceKey123");
    writeMessage(bluetoothd, computer, kSetupCharacteristic, envelope, "EOP");
    writeMessage(bluetoothd, computer, kSetupCharacteristic, bytesOf(hostName), "EON");
    // The computer ends its model with a line break; the phone shows the model without it.
    writeMessage(bluetoothd, computer, kSetupCharacteristic, bytesOf("ThinkPad X1\n"), "EOT");
    writeMessage(bluetoothd, computer, kSetupCharacteristic, Bytes(100, 0xAB), "EOI");
    writeMessage(bluetoothd, computer, kSetupCharacteristic, bytesOf("0.1.0"), "EOV");
    writeMessage(bluetoothd, computer, kSetupCharacteristic, {}, "EOM");
    EXPECT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 2; }));
    EXPECT_EQ(messagesOf(bluetoothd.notifications(computer)).back().tag, "EOS");
    bluetoothd.centralDisconnect(computer);
    EXPECT_EQ(phone.exitCode(), phone::kExitOk) << phone.err().toStdString();
    EXPECT_TRUE(
        phone.out().contains("Paired with " + QString::fromStdString(hostName) + " (ThinkPad X1, Brackwell 0.1.0)"))
        << phone.out().toStdString();
    warnings = phone.err();
    // SIGTERM or not, nothing stays registered.
    EXPECT_FALSE(bluetoothd.peripheral(kHci0).value("application").toBool());
    return envelope;
  }

  // A computer at `address` comes to a login characteristic (by default the only one),
  // hears "EOUR" and sends `key`; its device on the stand-in.
  QString askToUnlock(const QString& address, const std::string& key = "k3yK3yk3yK",
                      const QString& characteristic = kLoginCharacteristic) {
    const QString computer = bluetoothd.centralConnect(kHci0, address);
    bluetoothd.centralSubscribe(computer, characteristic);
    EXPECT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 1; }));
    const auto messages = messagesOf(bluetoothd.notifications(computer));
    EXPECT_EQ(messages.empty() ? std::string() : messages.front().tag, "EOUR");
    writeMessage(bluetoothd, computer, characteristic, bytesOf(key), "EOUR");
    return computer;
  }
  // The login characteristic in the service of the computer paired under `uuid`.
  static QString loginCharacteristicOf(const QString& uuid) { return uuid.toLower() + "/" + kLoginCharacteristic; }
  // The envelope a computer got in its login payload under `key`; empty before "EOL".
  Bytes envelopeGot(const QString& computer, const std::string& key) {
    const auto messages = messagesOf(bluetoothd.notifications(computer));
    if (messages.size() < 2 || messages.at(1).tag != "EOL") return {};
    const auto outer = EnvelopeDecryptor::decryptData(messages.at(1).payload, key);
    return outer ? base64Decode(std::string(outer->begin(), outer->end())).value_or(Bytes{}) : Bytes{};
  }

  PeripheralStandIn bluetoothd{{{"hci0", true}}};
  QString randomUUID;
  QString name;
  QString warnings;
};

// python-dbusmock's notification daemon on the session bus: the questions brackwell-phone
// asks there, and the user's answers.
class NotificationServer {
 public:
  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

  std::vector<QVariantList> notifies() const { return methodCalls(Bus::Session, kService, kPath, "Notify"); }
  // The ids of the notifications brackwell-phone closed.
  std::vector<uint> closed() const {
    std::vector<uint> ids;
    for (const auto& args : methodCalls(Bus::Session, kService, kPath, "CloseNotification")) {
      ids.push_back(args.value(0).toUInt());
    }
    return ids;
  }
  // The body of the n-th notification (from 0).
  QString body(std::size_t n) const { return notifies().at(n).value(4).toString(); }
  // The user picks an action ("unlock", "not-now") of the notification with this id.
  void answer(uint id, const QString& action) const {
    emitMockSignal(Bus::Session, kService, kPath, kService, "ActionInvoked", "us", {QVariant::fromValue(id), action});
  }

 private:
  MockService mock_{Bus::Session, kService, {"-t", "notification_daemon"}};
};

// The wall-clock time a notification body gives for its link, "HH:mm:ss".
QTime linkTimeIn(const QString& body) {
  const QRegularExpressionMatch match = QRegularExpression("came up at (\\d\\d:\\d\\d:\\d\\d)").match(body);
  return match.hasMatch() ? QTime::fromString(match.captured(1), "HH:mm:ss") : QTime();
}

TEST_F(PhonePairingTest, PairThenServeAutoReturnsTheEnvelopeSealedUnderTheKey) {
  const Bytes envelope = pair({"--name", "Pinephone"});
  EXPECT_EQ(name, "Pinephone");
  EXPECT_TRUE(warnings.contains("no Secret Service runs")) << warnings.toStdString();
  const QString store = dataFolder() + "/pairings.json";
  struct stat st {};
  ASSERT_EQ(::stat(store.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PhoneProcess list({"list"});
  EXPECT_EQ(list.exitCode(), phone::kExitOk);
  EXPECT_TRUE(list.out().contains(randomUUID + "  Study  (ThinkPad X1, Brackwell 0.1.0)")) << list.out().toStdString();

  PhoneProcess serve({"serve", "--auto"});
  ASSERT_TRUE(serve.saysOnOutput("Serving 1 paired computer")) << serve.err().toStdString();
  const QJsonObject state = bluetoothd.peripheral(kHci0);
  EXPECT_EQ(state.value("advertisements").toArray().at(0).toObject().value("uuids").toArray(),
            QJsonArray{randomUUID.toLower()});

  const QString computer = askToUnlock("C0:FF:EE:00:00:01");
  ASSERT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 2; }));
  EXPECT_EQ(envelopeGot(computer, "k3yK3yk3yK"), envelope);

  writeMessage(bluetoothd, computer, kLoginCharacteristic, bytesOf(" "), "EOLW");
  EXPECT_TRUE(serve.saysOnOutput("Study: unlocked the computer.")) << serve.out().toStdString();

  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
  const QJsonArray events = bluetoothd.events(kHci0);
  ASSERT_GE(events.size(), 2);
  EXPECT_EQ(events.at(events.size() - 2).toString(), "UnregisterAdvertisement " + randomUUID.toLower());
  EXPECT_EQ(events.at(events.size() - 1).toString(), "UnregisterApplication");
}

// The computer's refusal is the same for every cause (a changed password, a keyring locked
// during the exchange, a locked account, a login that asks for more): the phone says that
// the computer refused and where to look, and names no cause as the cause.
TEST_F(PhonePairingTest, EOPCSaysTheComputerRefusedAndWhereToLookWithoutClaimingACause) {
  pair();
  PhoneProcess serve({"serve", "--auto"});
  ASSERT_TRUE(serve.saysOnOutput("Serving 1 paired computer")) << serve.err().toStdString();
  const QString computer = askToUnlock("C0:FF:EE:00:00:01");
  ASSERT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 2; }));
  writeMessage(bluetoothd, computer, kLoginCharacteristic, bytesOf(" "), "EOPC");
  ASSERT_TRUE(serve.saysOnOutput("Study: the computer refused the password: it does not say why on the link."))
      << serve.out().toStdString();
  const QString said = serve.out();
  EXPECT_TRUE(said.contains("See Brackwell's status on that computer (its tray menu or Preferences) or its log "
                            "(journalctl -t brackwell).")) << said.toStdString();
  EXPECT_FALSE(said.contains("its account password changed")) << said.toStdString();
  // Pairing again is the way out only when the computer says the password changed.
  EXPECT_TRUE(said.contains("If it says the password changed since this device was paired, pair again"))
      << said.toStdString();
  EXPECT_TRUE(said.contains("brackwell-phone forget " + randomUUID)) << said.toStdString();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
}

// The computer shows the first 8 characters of the phone's random UUID as the pairing's
// code and asks its user to check that the phone shows the same: the phone prints it
// before any computer has come, let alone sent a password.
TEST_F(PhonePairingTest, PairShowsTheComputersCodeBeforeAnyPasswordArrives) {
  PhoneProcess phone({"pair"});
  ASSERT_TRUE(phone.saysOnOutput("Waiting for a computer to pair")) << phone.err().toStdString();
  const QString before = phone.out();
  const QString computer = bluetoothd.centralConnect(kHci0, "C0:FF:EE:00:00:01");
  bluetoothd.centralSubscribe(computer, kSetupCharacteristic);
  ASSERT_TRUE(runUntil([&] { return !messagesOf(bluetoothd.notifications(computer)).empty(); }));
  const auto identity = messagesOf(bluetoothd.notifications(computer)).at(0);
  ASSERT_EQ(identity.tag, "EOD");
  const QString code =
      QString::fromStdString(std::string(identity.payload.begin(), identity.payload.end()).substr(36, 8));
  EXPECT_TRUE(before.contains("Pairing code " + code + ":")) << before.toStdString();
  phone.signal(SIGTERM);
  EXPECT_EQ(phone.exitCode(), phone::kExitFailed);
}

// serve never falls back to answering every device: without a notification server it does
// not start unless --auto is given, and --auto says in one line what it allows.
TEST_F(PhonePairingTest, ServeWithoutANotificationServerStartsOnlyWithAuto) {
  pair();
  struct Case {
    QStringList arguments;
    const char* says;
  };
  const Case refused[] = {
      {{"serve"}, "no notification server runs on the session bus to ask before each unlock, so serve does not start"},
      {{"serve", "--ask"}, "--ask needs a notification server on the session bus"},
  };
  const qsizetype registeredBefore = bluetoothd.events(kHci0).size();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    PhoneProcess serve(c.arguments);
    EXPECT_EQ(serve.exitCode(), phone::kExitFailed) << serve.out().toStdString() << serve.err().toStdString();
    EXPECT_TRUE(serve.err().contains(c.says)) << serve.err().toStdString();
    EXPECT_FALSE(serve.out().contains("Serving")) << serve.out().toStdString();
  }
  EXPECT_EQ(bluetoothd.events(kHci0).size(), registeredBefore) << "serve registered with bluetoothd";

  PhoneProcess serve({"serve", "--auto"});
  ASSERT_TRUE(serve.saysOnOutput("Serving 1 paired computer")) << serve.err().toStdString();
  const QStringList warning = serve.err().split('\n').filter("--auto");
  ASSERT_EQ(warning.size(), 1) << serve.err().toStdString();
  EXPECT_TRUE(warning.front().contains("any device that asks")) << warning.front().toStdString();
  EXPECT_TRUE(warning.front().contains("unlock that computer later")) << warning.front().toStdString();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
}

// With a notification server, serve asks before each unlock: "Not now" ends the link
// before the envelope leaves, "Unlock" sends it.
TEST_F(PhonePairingTest, ServeAsksInANotificationBeforeEachUnlock) {
  pair();
  NotificationServer server;
  PhoneProcess serve({"serve"});
  ASSERT_TRUE(serve.saysOnOutput("asking before each unlock")) << serve.err().toStdString();

  const QString first = askToUnlock("C0:FF:EE:00:00:01");
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 1; }));
  server.answer(1, "not-now");
  EXPECT_TRUE(runUntil([&] { return !bluetoothd.isCentralConnected(first); }));
  EXPECT_TRUE(serve.saysOnOutput("Not unlocking Study: the user declined"));

  const QString second = askToUnlock("C0:FF:EE:00:00:02");
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 2; }));
  runFor(0.3);
  EXPECT_EQ(messagesOf(bluetoothd.notifications(second)).size(), 1u);  // nothing before the answer
  server.answer(2, "unlock");
  ASSERT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(second)).size() == 2; }));
  EXPECT_EQ(messagesOf(bluetoothd.notifications(second)).at(1).tag, "EOL");
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
}

// Each link has its own question: a second link that comes while the first's question is
// open gets a question of its own, neither withdraws nor takes the first's, and the
// user's answer to each goes to its own link. Each question names the paired computer
// whose service the link used, when that link came up, and that it is not verified.
// (bluetoothd serves one central per characteristic, so two links at once are on two
// computers' services.)
TEST_F(PhonePairingTest, EachLinkGetsItsOwnQuestionAndItsOwnAnswer) {
  const Bytes studyEnvelope = pair({}, "Study");
  const QString study = randomUUID;
  pair({}, "Attic");
  const QString attic = randomUUID;
  NotificationServer server;
  PhoneProcess serve({"serve"});
  ASSERT_TRUE(serve.saysOnOutput("Serving 2 paired computers")) << serve.err().toStdString();

  // The time now, to the second, as the question gives it.
  const auto now = [] {
    const QTime t = QTime::currentTime();
    return QTime(t.hour(), t.minute(), t.second());
  };
  const QTime firstBefore = now();
  const QString first = askToUnlock("C0:FF:EE:00:00:01", "F1rstK3y00", loginCharacteristicOf(study));
  const QTime firstAfter = QTime::currentTime();
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 1; }));
  const QTime secondBefore = now();
  const QString second = askToUnlock("C0:FF:EE:00:00:02", "S3condK3y0", loginCharacteristicOf(attic));
  const QTime secondAfter = QTime::currentTime();
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 2; }));
  EXPECT_TRUE(server.closed().empty()) << "the second link's question withdrew the first's";
  EXPECT_EQ(messagesOf(bluetoothd.notifications(first)).size(), 1u);  // nothing before an answer
  EXPECT_EQ(messagesOf(bluetoothd.notifications(second)).size(), 1u);

  // What each question says.
  struct Said {
    const char* computer;
    QString uuid;
    QTime upFrom, upTo;
  };
  const Said said[] = {{"Study", study, firstBefore, firstAfter}, {"Attic", attic, secondBefore, secondAfter}};
  for (std::size_t n = 0; n < 2; ++n) {
    const QString body = server.body(n);
    SCOPED_TRACE(body.toStdString());
    EXPECT_EQ(server.notifies().at(n).value(3).toString(), QString("Unlock %1?").arg(said[n].computer));
    EXPECT_TRUE(body.contains(QString("the paired computer %1 (%2)").arg(said[n].computer, said[n].uuid.left(8))));
    EXPECT_TRUE(body.contains("The computer is not verified"));
    const QTime up = linkTimeIn(body);
    EXPECT_TRUE(up.isValid());
    if (!up.isValid()) continue;
    EXPECT_GE(up, said[n].upFrom);
    EXPECT_LE(up, said[n].upTo);
  }

  // "Not now" to the second ends the second link only; the first's question stays open.
  server.answer(2, "not-now");
  EXPECT_TRUE(runUntil([&] { return !bluetoothd.isCentralConnected(second); }));
  EXPECT_TRUE(serve.saysOnOutput("Not unlocking Attic: the user declined"));
  EXPECT_TRUE(bluetoothd.isCentralConnected(first));
  EXPECT_EQ(messagesOf(bluetoothd.notifications(first)).size(), 1u);
  EXPECT_TRUE(server.closed().empty());

  // "Unlock" to the first sends Study's envelope to the first link, under its own key.
  server.answer(1, "unlock");
  ASSERT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(first)).size() == 2; }));
  EXPECT_EQ(envelopeGot(first, "F1rstK3y00"), studyEnvelope);
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
}

// The computer's name goes into the question's body escaped: the body may hold markup.
TEST_F(PhonePairingTest, TheQuestionShowsMarkupInTheComputersNameAsWritten) {
  pair({}, "<b>Study</b> & <a href=\"http://x\">Co</a>");
  NotificationServer server;
  PhoneProcess serve({"serve"});
  ASSERT_TRUE(serve.saysOnOutput("asking before each unlock")) << serve.err().toStdString();
  askToUnlock("C0:FF:EE:00:00:01");
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 1; }));
  const QString body = server.body(0);
  EXPECT_TRUE(body.contains("&lt;b&gt;Study&lt;/b&gt; &amp; &lt;a href=&quot;http://x&quot;&gt;Co&lt;/a&gt; (" +
                            randomUUID.left(8) + ")"))
      << body.toStdString();
  EXPECT_FALSE(body.contains('<')) << body.toStdString();
  EXPECT_FALSE(body.contains('>')) << body.toStdString();
  serve.signal(SIGTERM);
  EXPECT_EQ(serve.exitCode(), phone::kExitOk);
}

// --- what serve prints: every outcome, in words; the protocol's tags with --verbose only ----

struct ServeOutcome;

class ServeOutcomeTest : public PhonePairingTest, public ::testing::WithParamInterface<ServeOutcome> {
 public:
  using PhonePairingTest::askToUnlock;
  using PhonePairingTest::bluetoothd;
  // A computer that came for the envelope, got it, and answers with `tag`.
  void unlockAndAnswer(const std::string& tag) {
    const QString computer = askToUnlock("C0:FF:EE:00:00:01");
    ASSERT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 2; }));
    writeMessage(bluetoothd, computer, kLoginCharacteristic, bytesOf(" "), tag);
  }
  // A computer that subscribed and heard the request for a key; its device.
  QString subscribed() {
    const QString computer = bluetoothd.centralConnect(kHci0, "C0:FF:EE:00:00:01");
    bluetoothd.centralSubscribe(computer, kLoginCharacteristic);
    EXPECT_TRUE(runUntil([&] { return messagesOf(bluetoothd.notifications(computer)).size() == 1; }));
    return computer;
  }
  // The notification server of the rows that ask (null for --auto).
  std::unique_ptr<NotificationServer> server;
};

struct ServeOutcome {
  const char* name;
  bool ask;  // with a notification server, asking before each unlock; else --auto
  // What happens once serve is serving; `serve` is the program, for waiting on what it says.
  std::function<void(ServeOutcomeTest&, PhoneProcess& serve)> act;
  std::vector<const char*> says;         // without --verbose
  std::vector<const char*> saysVerbose;  // with it
};

const ServeOutcome kServeOutcomes[] = {
    {"Unlocked", false, [](ServeOutcomeTest& t, PhoneProcess&) { t.unlockAndAnswer("EOLW"); },
     {"Study asks to be unlocked.\n", "Study: unlocked the computer.\n"},
     {"Study asks to be unlocked (EOUR).\n", "link: phone sent EOUR (0 bytes)\n", "link: computer sent EOUR (10 bytes)\n",
      "link: phone sent EOL (", "link: computer sent EOLW (1 bytes)\n", "Study: unlocked the computer (EOLW).\n"}},
    {"Refused", false, [](ServeOutcomeTest& t, PhoneProcess&) { t.unlockAndAnswer("EOPC"); },
     {"Study: the computer refused the password: it does not say why on the link. See Brackwell's status"},
     {"Study: the computer refused the password (EOPC): it does not say why on the link. See Brackwell's status"}},
    {"UserDeclined", true,
     [](ServeOutcomeTest& t, PhoneProcess&) {
       t.askToUnlock("C0:FF:EE:00:00:01");
       ASSERT_TRUE(runUntil([&] { return t.server->notifies().size() == 1; }));
       t.server->answer(1, "not-now");
     },
     {"Not unlocking Study: the user declined.\n"}, {"Not unlocking Study: the user declined.\n"}},
    {"NoAnswerInTime", true, [](ServeOutcomeTest& t, PhoneProcess&) { t.askToUnlock("C0:FF:EE:00:00:01"); },
     {"Not unlocking Study: no answer in time.\n"}, {"Not unlocking Study: no answer in time.\n"}},
    {"NotificationRefused", true,
     [](ServeOutcomeTest& t, PhoneProcess&) {
       addMockMethod(Bus::Session, NotificationServer::kService, NotificationServer::kPath,
                     NotificationServer::kService, "Notify", "susssasa{sv}i", "u",
                     "raise dbus.exceptions.DBusException('no room on the screen', "
                     "name='org.freedesktop.DBus.Error.Failed')");
       t.askToUnlock("C0:FF:EE:00:00:01");
     },
     {"Not unlocking Study: cannot ask in a notification (no room on the screen).\n"},
     {"Not unlocking Study: cannot ask in a notification (no room on the screen).\n"}},
    {"KeyNotAskedFor", false,
     [](ServeOutcomeTest& t, PhoneProcess&) {
       const QString computer = t.askToUnlock("C0:FF:EE:00:00:01");
       ASSERT_TRUE(runUntil([&] { return messagesOf(t.bluetoothd.notifications(computer)).size() == 2; }));
       writeMessage(t.bluetoothd, computer, kLoginCharacteristic, bytesOf("k3yK3yk3yK"), "EOUR");
     },
     {"Ended the link to Study: the computer sent a login key that was not asked for; nothing from it was kept.\n"},
     {"Ended the link to Study: the computer sent a login key that was not asked for (EOUR); nothing from it was "
      "kept.\n"}},
    {"NotAKey", false, [](ServeOutcomeTest& t, PhoneProcess&) { t.askToUnlock("C0:FF:EE:00:00:01", ""); },
     {"Ended the link to Study: the computer's login key is not one; nothing from it was kept.\n"},
     {"Ended the link to Study: the computer's login key is not one (EOUR); nothing from it was kept.\n"}},
    {"AnswerBeforeThePassword", false,
     [](ServeOutcomeTest& t, PhoneProcess&) {
       writeMessage(t.bluetoothd, t.subscribed(), kLoginCharacteristic, bytesOf(" "), "EOLW");
     },
     {"Ended the link to Study: the computer answered before it was sent the password; nothing from it was kept.\n"},
     {"Ended the link to Study: the computer answered before it was sent the password (EOLW); nothing from it was "
      "kept.\n"}},
    {"MessageOutOfPlace", false,
     [](ServeOutcomeTest& t, PhoneProcess&) { writeMessage(t.bluetoothd, t.subscribed(), kLoginCharacteristic, {}, "EOM"); },
     {"Ended the link to Study: the computer sent a message that has no place in an unlock; nothing from it was "
      "kept.\n"},
     {"Ended the link to Study: the computer sent a message that has no place in an unlock (EOM); nothing from it "
      "was kept.\n"}},
    {"BluetoothdRestarts", false,
     [](ServeOutcomeTest& t, PhoneProcess& serve) {
       t.bluetoothd.vanish();
       ASSERT_TRUE(serve.saysOnOutput("bluetoothd went away"));
       t.bluetoothd.comeBack();
     },
     {"bluetoothd went away; waiting for it to come back.\n", "Advertising again on hci0.\n"},
     {"bluetoothd went away; waiting for it to come back.\n", "Advertising again on hci0.\n"}},
    {"AdvertisementReleased", false, [](ServeOutcomeTest& t, PhoneProcess&) { t.bluetoothd.releaseAdvertisements(kHci0); },
     {"bluetoothd released an advertisement.\n"}, {"bluetoothd released an advertisement.\n"}},
    {"AdapterSwitchedOff", false,
     [](ServeOutcomeTest& t, PhoneProcess& serve) {
       t.bluetoothd.setPowered(kHci0, false);
       ASSERT_TRUE(serve.saysOnOutput("was switched off"));
       t.bluetoothd.setPowered(kHci0, true);
     },
     {"the Bluetooth adapter hci0 was switched off; waiting for it to come back on.\n", "Advertising again on hci0.\n"},
     {"the Bluetooth adapter hci0 was switched off; waiting for it to come back on.\n", "Advertising again on hci0.\n"}},
};

// Each row is one thing a computer (or bluetoothd, or the notification server) does while
// serve runs; serve says what came of it in words, and names the protocol's messages only
// with --verbose.
TEST_P(ServeOutcomeTest, SaysWhatHappenedInWordsAndTheTagsOnlyWithVerbose) {
  const ServeOutcome& row = GetParam();
  pair();
  const QRegularExpression anyTag("\\bEO[A-Z]{1,3}\\b");
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "with --verbose" : "without --verbose");
    server = row.ask ? std::make_unique<NotificationServer>() : nullptr;
    QStringList arguments{"serve"};
    if (!row.ask) arguments << "--auto";
    if (verbose) arguments << "--verbose";
    PhoneProcess serve(arguments);
    ASSERT_TRUE(serve.saysOnOutput(row.ask ? "Serving 1 paired computer on hci0, asking before each unlock. Ctrl+C stops.\n"
                                           : "Serving 1 paired computer on hci0, unlocking without asking. Ctrl+C stops.\n"))
        << serve.err().toStdString();
    row.act(*this, serve);
    // The consent's own time limit is the longest wait of a row.
    for (const char* line : verbose ? row.saysVerbose : row.says) {
      EXPECT_TRUE(serve.saysOnOutput(QString::fromUtf8(line), peer::PhoneCore::kConsentSeconds + 10))
          << line << "\n--- it said:\n" << serve.out().toStdString();
    }
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.exitCode(), phone::kExitOk) << serve.err().toStdString();
    EXPECT_TRUE(serve.out().endsWith("Stopping: unregistering from bluetoothd.\n")) << serve.out().toStdString();
    if (!verbose) {
      EXPECT_FALSE(anyTag.match(serve.out()).hasMatch()) << serve.out().toStdString();
      EXPECT_FALSE(anyTag.match(serve.err()).hasMatch()) << serve.err().toStdString();
    }
    server.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ServeOutcomeTest, ::testing::ValuesIn(kServeOutcomes),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PhonePairingTest, EachPairingHasANewRandomUUIDAndTheSameVendorUUID) {
  pair();
  const QString first = randomUUID;
  const QString vendor = QJsonDocument::fromJson([] {
                           QFile f(dataFolder() + "/device.json");
                           f.open(QIODevice::ReadOnly);
                           return f.readAll();
                         }()).object().value("vendorUUID").toString();
  pair();
  EXPECT_NE(randomUUID, first);
  PhoneProcess list({"list"});
  EXPECT_EQ(list.exitCode(), phone::kExitOk);
  EXPECT_TRUE(list.out().contains(first));
  EXPECT_TRUE(list.out().contains(randomUUID));
  EXPECT_FALSE(vendor.isEmpty());

  PhoneProcess forget({"forget", first});
  EXPECT_EQ(forget.exitCode(), phone::kExitOk);
  PhoneProcess after({"list"});
  EXPECT_EQ(after.exitCode(), phone::kExitOk);
  EXPECT_FALSE(after.out().contains(first));
  EXPECT_TRUE(after.out().contains(randomUUID));
}

TEST_F(PhonePairingTest, SigintWhileWaitingUnregistersAndSaysNothingWasPaired) {
  PhoneProcess phone({"pair"});
  ASSERT_TRUE(phone.saysOnOutput("Waiting for a computer to pair"));
  EXPECT_TRUE(bluetoothd.peripheral(kHci0).value("application").toBool());
  phone.signal(SIGINT);
  EXPECT_EQ(phone.exitCode(), phone::kExitFailed);
  EXPECT_FALSE(bluetoothd.peripheral(kHci0).value("application").toBool());
  EXPECT_TRUE(bluetoothd.peripheral(kHci0).value("advertisements").toArray().isEmpty());
}

TEST_F(PhonePairingTest, AComputerOutOfOrderGetsItsLinkEndedAndNothingIsKept) {
  PhoneProcess phone({"pair"});
  ASSERT_TRUE(phone.saysOnOutput("Waiting for a computer to pair"));
  const QString computer = bluetoothd.centralConnect(kHci0, "C0:FF:EE:00:00:02");
  bluetoothd.centralSubscribe(computer, kSetupCharacteristic);
  ASSERT_TRUE(runUntil([&] { return !messagesOf(bluetoothd.notifications(computer)).empty(); }));
  writeMessage(bluetoothd, computer, kSetupCharacteristic, {}, "EOM");
  EXPECT_TRUE(runUntil([&] { return !bluetoothd.isCentralConnected(computer); }));
  EXPECT_TRUE(phone.saysOnOutput("out of the pairing's order"));
  EXPECT_TRUE(phone.running());
  phone.signal(SIGTERM);
  EXPECT_EQ(phone.exitCode(), phone::kExitFailed);
  EXPECT_FALSE(QFile::exists(dataFolder() + "/pairings.json"));
}

TEST(PhoneStoreTest, ACorruptStoreIsMovedAsideNeverWrittenOver) {
  clearStore();
  QDir().mkpath(dataFolder());
  QFile file(dataFolder() + "/pairings.json");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{ not json");
  file.close();
  PhoneProcess list({"list"});
  EXPECT_EQ(list.exitCode(), phone::kExitOk);
  EXPECT_TRUE(list.err().contains("moved aside to " + dataFolder() + "/pairings.json.corrupt-1")) << list.err().toStdString();
  QFile aside(dataFolder() + "/pairings.json.corrupt-1");
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), "{ not json");
  EXPECT_TRUE(list.out().contains("No computer is paired"));
}

// An item in the keyring that holds no pairing (written by something else, or cut short) is
// set aside under another application name, byte for byte, and never read or written over.
TEST(PhoneStoreTest, AnUnreadableKeyringItemIsSetAsideNeverWrittenOver) {
  clearStore();
  removeKeyrings();
  KeyringDaemon keyring;
  ASSERT_EQ(secretTool({"store", "--label", "not a pairing", "application", "brackwell-phone", "computer", "c0ffee"},
                       "{ not json").exitCode,
            0);
  // The item as a desktop has it, written in an earlier session: gnome-keyring gives an item
  // it loads from its file, stored without a schema, the attribute "xdg:schema" =
  // "org.freedesktop.Secret.Generic". One stored just after the daemon started may lack it,
  // and the test then depended on which came first.
  keyring.stop();
  keyring.start();
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the first run" : "the run after");
    PhoneProcess list({"list"});
    EXPECT_EQ(list.exitCode(), phone::kExitOk) << list.err().toStdString();
    EXPECT_EQ(list.err().contains("it was set aside (application = brackwell-phone-unreadable)"), first)
        << list.err().toStdString();
    EXPECT_FALSE(list.err().contains("no Secret Service runs")) << list.err().toStdString();
    EXPECT_TRUE(list.out().contains("No computer is paired")) << list.out().toStdString();
  }
  const ToolRun kept = secretTool({"lookup", "application", "brackwell-phone-unreadable", "computer", "c0ffee"});
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.output.trimmed(), "{ not json");
  // secret-tool answers a search that finds nothing with success and no output.
  EXPECT_EQ(secretTool({"search", "application", "brackwell-phone"}).output, "") << "still read as a pairing";
  EXPECT_FALSE(QFile::exists(dataFolder() + "/pairings.json"));
}

}  // namespace
}  // namespace brackwell::systemtest
