// SPDX-License-Identifier: GPL-3.0-or-later
// The brackwell program end to end, from outside its process, on the mocked desktop of
// the system tests (BlueZ stand-in with a phone that speaks the link, logind and the
// screensaver mocked, gnome-keyring, PAM through pam_wrapper, a notification daemon) under
// Xvfb: its window is worked through AT-SPI, its tray menu over D-Bus as a tray host
// would (org.kde.StatusNotifierItem and com.canonical.dbusmenu).

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluez/bluez_stand_in.h"
#include "program/application_id.h"
#include "program/notifications.h"
#include "program/single_instance.h"
#include "keyring/keyring_daemon.h"
#include "pam/pam_services.h"
#include "platform/freedesktop/files/login_items.h"
#include "platform/freedesktop/files/user_defaults.h"
#include "platform/qt/widgets/interface_loader.h"
#include "session/login_mocks.h"
#include "support/contrast.h"
#include "support/dbus_test.h"
#include "support/gui_test.h"
#include "support/mock_calls.h"
#include "support/paired_phone.h"

namespace brackwell::systemtest {
namespace {

const QString kProgram = QStringLiteral(BRACKWELL_BIN_DIR "/brackwell");

const QString kWindowTitle = QStringLiteral("Brackwell Preferences");
const QString kTrayHint = QString::fromUtf8(qtui::QtInterfaceLoader::kTrayHintText.data(),
                                            static_cast<qsizetype>(qtui::QtInterfaceLoader::kTrayHintText.size()));
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kQuitNote = QString::fromUtf8(qtui::QtInterfaceLoader::kQuitNoteText.data(),
                                            static_cast<qsizetype>(qtui::QtInterfaceLoader::kQuitNoteText.size()));

QString autostartEntry() {
  return QString::fromStdString(freedesktop::autostartFolder()) + "/" +
         QString::fromUtf8(program::kApplicationId.data(), static_cast<qsizetype>(program::kApplicationId.size())) +
         ".desktop";
}


// One entry of the tray menu as a tray host reads it (com.canonical.dbusmenu GetLayout).
struct MenuEntry {
  int id = 0;
  QString label;
  QString type;  // "separator", or empty for an item
  bool enabled = true;
  QString toggleType;
  int toggleState = -1;
};

// (ia{sv}av): an entry and, in the variants, its children.
void readLayout(const QDBusArgument& argument, MenuEntry& entry, std::vector<MenuEntry>& children) {
  QVariantMap properties;
  argument.beginStructure();
  argument >> entry.id >> properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    MenuEntry childEntry;
    std::vector<MenuEntry> grandChildren;
    readLayout(child.variant().value<QDBusArgument>(), childEntry, grandChildren);
    children.push_back(childEntry);
  }
  argument.endArray();
  argument.endStructure();
  entry.label = properties.value("label").toString();
  entry.type = properties.value("type").toString();
  entry.enabled = properties.value("enabled", true).toBool();
  entry.toggleType = properties.value("toggle-type").toString();
  entry.toggleState = properties.value("toggle-state", -1).toInt();
}

// The tray icon as a StatusNotifier host sees it: the item the program registered with
// the watcher, its menu, and clicks on that menu.
class TrayItem {
 public:
  // The item last registered with the watcher, once there is one.
  static std::optional<TrayItem> registeredWith(const TrayWatcher& watcher) {
    std::optional<TrayItem> item;
    runUntil([&] {
      for (const TrayWatcher::Registration& r : watcher.registrations()) {
        if (r.kind != "item") continue;
        // A bus name, or a bus name followed by the item's object path.
        const qsizetype slash = r.service.indexOf('/');
        item = TrayItem(slash < 0 ? r.service : r.service.left(slash),
                        slash < 0 ? QStringLiteral("/StatusNotifierItem") : r.service.mid(slash));
      }
      return item.has_value();
    }, 10.0);
    return item;
  }

  const QString& service() const { return service_; }

  QVariant property(const QString& name) const {
    const QVariantList reply = call(Bus::Session, service_, itemPath_, "org.freedesktop.DBus.Properties", "Get",
                                    {QStringLiteral("org.kde.StatusNotifierItem"), name});
    return reply.isEmpty() ? QVariant() : reply.first().value<QDBusVariant>().variant();
  }

  // The tooltip's title (the ToolTip property is (sa(iiay)ss): icon, pixmaps, title, text).
  QString toolTipTitle() const {
    const QVariant toolTip = property("ToolTip");
    if (!toolTip.canConvert<QDBusArgument>()) return {};
    const auto argument = toolTip.value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
      int width = 0;
      int height = 0;
      QByteArray pixels;
      argument.beginStructure();
      argument >> width >> height >> pixels;
      argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
  }

  struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // ARGB32, in network byte order
  };
  // The IconPixmap property (a(iiay)): the pixels for hosts that do not look the name up.
  std::vector<Pixmap> iconPixmaps() const {
    std::vector<Pixmap> pixmaps;
    const QVariant value = property("IconPixmap");
    if (!value.canConvert<QDBusArgument>()) return pixmaps;
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
      Pixmap p;
      argument.beginStructure();
      argument >> p.width >> p.height >> p.argb;
      argument.endStructure();
      pixmaps.push_back(p);
    }
    argument.endArray();
    return pixmaps;
  }

  // The menu's top-level entries, in order.
  std::vector<MenuEntry> menu() const {
    std::vector<MenuEntry> entries;
    const QString path = menuPath();
    if (path.isEmpty()) return entries;
    const QVariantList reply = call(Bus::Session, service_, path, "com.canonical.dbusmenu", "GetLayout",
                                    {0, -1, QStringList{}});
    if (reply.size() != 2) return entries;
    MenuEntry root;
    readLayout(reply[1].value<QDBusArgument>(), root, entries);
    return entries;
  }

  std::optional<MenuEntry> entry(const QString& label) const {
    for (const MenuEntry& e : menu()) {
      if (e.label == label) return e;
    }
    return std::nullopt;
  }

  // The first line of the menu: the status line.
  QString firstLine() const {
    const std::vector<MenuEntry> entries = menu();
    return entries.empty() ? QString() : entries.front().label;
  }

  // Clicks the icon as a tray host does: "Activate" (the left click), "ContextMenu" (the
  // right click, from a host that asks the item for its menu).
  void activate(const QString& method) const {
    call(Bus::Session, service_, itemPath_, "org.kde.StatusNotifierItem", method, {0, 0});
  }

  // Clicks the item with the label, as a tray host does when the user picks it.
  bool click(const QString& label) const {
    const std::optional<MenuEntry> found = entry(label);
    if (!found) return false;
    call(Bus::Session, service_, menuPath(), "com.canonical.dbusmenu", "Event",
         {found->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    return true;
  }

 private:
  TrayItem(QString service, QString itemPath) : service_(std::move(service)), itemPath_(std::move(itemPath)) {}
  QString menuPath() const { return property("Menu").value<QDBusObjectPath>().path(); }

  QString service_;
  QString itemPath_;
};

std::string describe(const std::vector<MenuEntry>& entries) {
  std::string text;
  for (const MenuEntry& e : entries) {
    text += "[" + (e.type.isEmpty() ? e.label : e.type).toStdString() + (e.enabled ? "" : " (disabled)") + "] ";
  }
  return text;
}

// How many windows of the process are mapped on the test's X display.
int shownWindows(qint64 pid) {
  QProcess search;
  search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
  if (!search.waitForFinished(10000)) return -1;
  return static_cast<int>(QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

class BrackwellProgram : public ::testing::Test {
 protected:
  BrackwellProgram() {
    removeKeyrings();
    QDir(QFileInfo(QString::fromStdString(freedesktop::defaultsFilePath())).path()).removeRecursively();
    QFile::remove(autostartEntry());
    logind_.addSession(kSession);
    // The lock screen obeys logind: Session.Unlock ends it.
    logind_.unlockObeyed(kSession);
    keyring_ = std::make_unique<KeyringDaemon>();
    phone_ = addThePhone(bluez_);
  }

  // The program on the mocked desktop: pam_wrapper's environment comes from this test
  // program (it runs under it), the logind session is named.
  static std::unique_ptr<DesktopProgram> start(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_SESSION_ID", kSession);
    return std::make_unique<DesktopProgram>(kProgram, arguments, environment);
  }

  QJsonObject phone() const { return bluez_.linkPhone(phone_); }

  // The server gives every notification the id kNotificationId, so that a test can choose
  // an action on it.
  static constexpr quint32 kNotificationId = 42;
  void giveNotificationsAKnownId() const {
    addMockMethod(Bus::Session, program::Notifier::kService, kNotificationsPath, "org.freedesktop.Notifications",
                  "Notify", "susssasa{sv}i", "u", QStringLiteral("ret = %1").arg(kNotificationId));
  }

  std::vector<QVariantList> notifications() const {
    return methodCalls(Bus::Session, program::Notifier::kService, kNotificationsPath, "Notify");
  }

  BluezStandIn bluez_{{{"hci0", true}}, kTool};
  LogindMock logind_;
  std::unique_ptr<ScreenSaverMock> screenSaver_ = ScreenSaverMock::gnome();
  std::unique_ptr<KeyringDaemon> keyring_;
  // A server that shows actions, as GNOME's and KDE's do.
  MockService notificationDaemon_{Bus::Session, program::Notifier::kService,
                                  {"-t", "notification_daemon", "-p", R"({"capabilities": "body actions"})"}};
  QString phone_;
};

TEST_F(BrackwellProgram, PairsThroughItsWindowThePhoneUnlocksTheSessionAndSigtermEndsIt) {
  TrayWatcher watcher;
  auto program = start({"--preferences"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
  EXPECT_EQ(tray->firstLine(), "Ready: no phone paired") << describe(tray->menu());
  // The item as a tray lists it: its title, the symbolic icon by name for the desktop to
  // recolour, and pixels that show on light and dark panels for a host that does not find
  // the name.
  EXPECT_EQ(tray->property("Title").toString(), "Brackwell");
  EXPECT_EQ(tray->property("IconName").toString(), "org.brackwell.Brackwell-symbolic");
  const std::vector<TrayItem::Pixmap> pixmaps = tray->iconPixmaps();
  ASSERT_FALSE(pixmaps.empty());
  for (const TrayItem::Pixmap& p : pixmaps) {
    ASSERT_EQ(p.argb.size(), qsizetype{p.width} * p.height * 4);
    int opaque = 0;
    for (qsizetype i = 0; i < p.argb.size(); i += 4) {
      const auto byte = [&](int k) { return static_cast<unsigned char>(p.argb[i + k]); };
      if (byte(0) < 230) continue;
      ++opaque;
      // As each panel shows it (straight alpha): 3:1 at least on both.
      const brackwell::testing::Rgb colour{double(byte(1)), double(byte(2)), double(byte(3))};
      for (const brackwell::testing::Rgb panel : {brackwell::testing::kLightPanel, brackwell::testing::kDarkPanel}) {
        const double ratio = contrastRatio(brackwell::testing::over(colour, byte(0) / 255.0, panel), panel);
        EXPECT_GE(ratio, 3.0) << p.width << "px: a pixel at " << i / 4 << " does not show on the panel of luminance "
                              << relativeLuminance(panel);
      }
    }
    EXPECT_GT(opaque, p.width * p.height / 10) << p.width << "px";
  }

  // The user pairs the phone through the window.
  ASSERT_TRUE(program->press(kButton, "Pair new device")) << program->driverError().toStdString() << "\n"
                                                          << program->dump().toStdString();
  ASSERT_TRUE(program->waitFor(kPasswordField, "Password", 20.0))
      << "no password field; the tray says " << tray->firstLine().toStdString() << "\n"
      << program->dump().toStdString();
  ASSERT_TRUE(program->type(kPasswordField, "Password", pam::kRightPassword)) << program->driverError().toStdString();
  EXPECT_EQ(program->text(kPasswordField, "Password"), QString()) << "the field gives away what is typed";
  ASSERT_TRUE(program->press(kButton, "Send")) << program->driverError().toStdString();

  ASSERT_TRUE(runUntil([&] { return phone().value("paired").toBool(); }, 20.0))
      << "the phone was not paired: " << phoneJson(phone()) << "; the tray says " << tray->firstLine().toStdString();
  EXPECT_TRUE(program->waitFor(kButton, "Pair new device")) << program->dump().toStdString();
  // The paired phone is a row of the table, with its own remove button.
  EXPECT_TRUE(program->waitFor(kButton, "Remove " + kPhoneName)) << program->dump().toStdString();
  EXPECT_EQ(program->length(kPasswordField, "Password", 0.5), std::nullopt) << "the password view still shows";

  EXPECT_EQ(registryOnDisk(freedesktop::defaultsFilePath()), (QJsonObject{{kVendorUUID, QJsonArray{kRandomUUID, kPhoneName}}}));
  const ToolRun lookup = secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID});
  ASSERT_EQ(lookup.exitCode, 0) << "secret-tool found no key for the phone";
  EXPECT_EQ(openEnvelope(phone().value("envelope").toString(), lookup.output), std::string(pam::kRightPassword))
      << "the phone's envelope does not open with the key in the keyring to the account password";

  // The status reaches the tray menu, the tooltip and a notification.
  const QString paired = "Paired with " + kPhoneName;
  ASSERT_TRUE(runUntil([&] { return tray->firstLine().startsWith(paired + " at "); }, 5.0))
      << describe(tray->menu());
  EXPECT_FALSE(tray->menu().front().enabled);
  EXPECT_EQ(tray->toolTipTitle(), tray->firstLine());
  ASSERT_TRUE(runUntil([&] { return !notifications().empty(); }, 5.0)) << "no notification of the pairing";
  EXPECT_EQ(notifications().back().value(3).toString(), "Phone paired");
  ASSERT_TRUE(runUntil([&] { return !bluez_.isConnected(phone_); }, 5.0)) << "the pairing link was left open";

  // The session locks and the phone unlocks it.
  logind_.setLockedHint(kSession, true);
  ASSERT_TRUE(runUntil([&] { return unlockCalls(logind_) > 0; }, 30.0))
      << "no Unlock; the tray says " << tray->firstLine().toStdString() << "; the phone: " << phoneJson(phone());
  EXPECT_TRUE(runUntil([&] { return tray->firstLine().startsWith("Unlocked by " + kPhoneName + " at "); }, 5.0))
      << describe(tray->menu());
  // The answer goes to the phone before logind is asked, but through bluetoothd: the
  // stand-in may record it after logind has heard the Unlock.
  EXPECT_TRUE(runUntil([&] { return !phone().value("answers").toArray().isEmpty(); }, 5.0));
  EXPECT_EQ(phone().value("answers").toArray(), (QJsonArray{"EOLW"}));
  EXPECT_EQ(phone().value("problems").toArray(), QJsonArray{});
  EXPECT_EQ(unlockCalls(logind_), 1u);

  // Logout's SIGTERM ends it cleanly, and its icon leaves the tray.
  EXPECT_TRUE(program->stop());
  EXPECT_EQ(program->exitCode(), 0);
  EXPECT_TRUE(runUntil([&] { return watcher.registeredItems().isEmpty(); }));
  // What was paired stays.
  EXPECT_EQ(registryOnDisk(freedesktop::defaultsFilePath()).size(), 1);
}

// Why an unlock did not happen reaches the user: the tray line says it, and a notification
// tells it without naming the phone (it shows on the lock screen). Nothing is lost, and
// once the keyring is unlocked the phone unlocks the session on the next look.
TEST_F(BrackwellProgram, ARefusedUnlockIsToldInTheTrayAndANotificationThatNamesNoPhone) {
  ASSERT_NO_FATAL_FAILURE(pairDirectly(bluez_, phone_));
  giveNotificationsAKnownId();
  TrayWatcher watcher;
  auto program = start({"--background"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
  ASSERT_TRUE(runUntil([&] { return tray->firstLine() == "Ready: 1 phone paired"; }, 5.0)) << describe(tray->menu());

  keyring_->lock(keyring_->defaultCollection());
  logind_.setLockedHint(kSession, true);
  const QString why = QStringLiteral("Could not unlock: the keyring is locked");
  ASSERT_TRUE(runUntil([&] { return tray->firstLine().startsWith(why + " at "); }, 20.0))
      << describe(tray->menu()) << "; the phone: " << phoneJson(phone());
  EXPECT_EQ(tray->toolTipTitle(), tray->firstLine());
  ASSERT_TRUE(runUntil([&] { return !notifications().empty(); }, 5.0)) << "no notification of the refusal";
  const QVariantList notify = notifications().back();
  EXPECT_EQ(notify.value(0).toString(), "Brackwell");  // app_name, as the server shows it
  EXPECT_EQ(notify.value(2).toString(), "org.brackwell.Brackwell");  // app_icon
  EXPECT_EQ(notify.value(3).toString(), "Screen not unlocked");
  EXPECT_EQ(notify.value(4).toString(), why);
  // Its button opens Preferences, which says the same on its status line.
  EXPECT_EQ(notify.value(5).toStringList(), (QStringList{"open-preferences", "Open Preferences"}));
  EXPECT_TRUE(program->waitUntilGone("filler", kWindowTitle, 0.5));
  emitMockSignal(Bus::Session, program::Notifier::kService, kNotificationsPath, "org.freedesktop.Notifications",
                 "ActionInvoked", "us", {QVariant::fromValue(kNotificationId), QStringLiteral("open-preferences")});
  EXPECT_TRUE(program->waitFor("filler", kWindowTitle)) << "Open Preferences opened nothing\n"
                                                        << program->dump().toStdString();
  EXPECT_TRUE(program->waitFor(kLabel, tray->firstLine())) << program->dump().toStdString();
  for (const QVariantList& sent : notifications()) {
    EXPECT_FALSE(sent.value(3).toString().contains(kPhoneName) || sent.value(4).toString().contains(kPhoneName))
        << "a notification shown on the lock screen names the phone";
  }
  EXPECT_EQ(unlockCalls(logind_), 0u);
  // The icon tells it at a glance: the struck-through padlock, by its own name.
  const auto iconName = [&] { return tray->property("IconName").toString(); };
  EXPECT_TRUE(runUntil([&] { return iconName() == "org.brackwell.Brackwell-not-ready-symbolic"; }, 5.0))
      << iconName().toStdString();

  // Nothing was lost: the registry and the key are where they were.
  EXPECT_EQ(registryOnDisk(freedesktop::defaultsFilePath()).size(), 1);
  keyring_->unlockWithPassword(keyring_->defaultCollection());
  EXPECT_EQ(secretTool({"lookup", "service", "Quenvault", "account", kRandomUUID}).output, QByteArray(kDeviceKey));

  // The keyring is unlocked again: the next look finds the phone and it unlocks.
  ASSERT_TRUE(runUntil([&] { return unlockCalls(logind_) > 0; }, 30.0))
      << "no Unlock after the keyring was unlocked; the tray says " << tray->firstLine().toStdString();
  EXPECT_TRUE(runUntil([&] { return iconName() == "org.brackwell.Brackwell-symbolic"; }, 5.0)) << iconName().toStdString();
  EXPECT_TRUE(program->stop());
  EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(BrackwellProgram, TheTrayMenuSwitchesAutoLaunchAndASecondStartShowsPreferencesInTheFirst) {
  ASSERT_NO_FATAL_FAILURE(pairDirectly(bluez_, phone_));
  TrayWatcher watcher;
  auto first = start({"--background"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";

  // The status line above the core's items, then the items.
  ASSERT_TRUE(runUntil([&] { return tray->firstLine() == "Ready: 1 phone paired"; }, 5.0)) << describe(tray->menu());
  std::vector<QString> items;
  for (const MenuEntry& e : tray->menu()) {
    if (e.type != "separator") items.push_back(e.label);
  }
  EXPECT_EQ(items, (std::vector<QString>{"Ready: 1 phone paired", "Preferences", "Pair new device\u2026", "Auto Launch",
                                         "Close", kQuitNote}))
      << describe(tray->menu());
  EXPECT_FALSE(tray->menu().front().enabled);
  EXPECT_FALSE(tray->menu().back().enabled) << "the line under Close can be chosen";
  EXPECT_EQ(tray->toolTipTitle(), "Ready: 1 phone paired");
  // Started to the background: no window.
  EXPECT_TRUE(first->waitUntilGone("filler", kWindowTitle, 1.0)) << first->dump().toStdString();

  // Auto Launch on and off: the autostart entry comes and goes, the check mark follows.
  ASSERT_EQ(tray->entry("Auto Launch").value_or(MenuEntry{}).toggleType, "checkmark") << describe(tray->menu());
  EXPECT_EQ(tray->entry("Auto Launch")->toggleState, 0);
  struct Step {
    bool on;
  };
  for (const Step step : {Step{true}, Step{false}}) {
    SCOPED_TRACE(step.on ? "on" : "off");
    ASSERT_TRUE(tray->click("Auto Launch"));
    ASSERT_TRUE(runUntil([&] { return QFile::exists(autostartEntry()) == step.on; }, 5.0));
    EXPECT_TRUE(runUntil([&] { return tray->entry("Auto Launch")->toggleState == (step.on ? 1 : 0); }, 5.0));
    if (step.on) {
      QFile entry(autostartEntry());
      ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
      const QString text = QString::fromUtf8(entry.readAll());
      EXPECT_TRUE(text.contains("Exec=" + kProgram + " --background")) << text.toStdString();
    }
  }

  // A second start hands over to the first and ends; the first opens Preferences.
  auto second = start({});
  ASSERT_TRUE(second->waitForExit(10.0));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(second->lines(), QStringList{program::SingleInstance::anotherInstanceMessage()});
  EXPECT_TRUE(first->waitFor("filler", kWindowTitle)) << first->dump().toStdString();
  EXPECT_TRUE(first->waitFor(kButton, "Remove " + kPhoneName)) << first->dump().toStdString();
  EXPECT_TRUE(first->waitFor(kButton, "Pair new device"));
  // A tray is there: the window has no word about reopening it, nor a stand-in for it.
  EXPECT_TRUE(first->waitUntilGone(kLabel, kTrayHint, 0.5));
  EXPECT_TRUE(first->waitUntilGone(kButton, "Quit Brackwell", 0.5));

  // A screen reader finds the phones as a list, a row per phone with its button.
  EXPECT_EQ(first->children("list", "Paired phones").value_or(QStringList{first->driverError()}),
            QStringList{"list item\t" + kPhoneName + "\tlabel:" + kPhoneName + "\tpush button:Remove " + kPhoneName})
      << first->dump().toStdString();

  // The same phone, reset, waits to pair again: pressing "Pair new device" ends with a
  // message, which a screen reader hears as it comes and reads by its text.
  bluez_.addLinkPhone(BluezStandIn::adapterPath("hci0"), "5A:11:22:33:44:66", kPhoneName, kVendorUUID, kRandomUUID);
  const QString alreadyPaired = QStringLiteral("This device has already been paired.");
  ASSERT_TRUE(first->pressAndHear(kButton, "Pair new device", "object:property-change:accessible-name", alreadyPaired,
                                  30.0))
      << first->heard().toStdString() << "\n" << first->dump().toStdString();
  EXPECT_TRUE(first->waitFor(kLabel, alreadyPaired)) << first->dump().toStdString();
  EXPECT_EQ(first->description(kLabel, alreadyPaired), alreadyPaired);
  EXPECT_EQ(first->description(kButton, "OK"), alreadyPaired);
  ASSERT_TRUE(first->press(kButton, "OK"));
  EXPECT_TRUE(first->waitUntilGone(kLabel, alreadyPaired));
  EXPECT_TRUE(first->waitFor(kButton, "Pair new device"));
  EXPECT_EQ(watcher.registeredItems(), QStringList{tray->service()}) << "the second start made an icon of its own";

  // Closed, the window comes back on the next start, and from the tray's "Preferences".
  struct Reopen {
    const char* how;
    bool fromTray;
  };
  for (const Reopen reopen : {Reopen{"another start", false}, Reopen{"the tray menu", true}}) {
    SCOPED_TRACE(reopen.how);
    ASSERT_TRUE(first->closeWindow("filler", kWindowTitle)) << first->driverError().toStdString();
    ASSERT_TRUE(first->waitUntilGone("filler", kWindowTitle)) << "the window did not close";
    EXPECT_TRUE(first->isRunning()) << "closing the window ended the program";
    if (reopen.fromTray) {
      ASSERT_TRUE(tray->click("Preferences"));
    } else {
      auto again = start({});
      ASSERT_TRUE(again->waitForExit(10.0));
      EXPECT_EQ(again->exitCode(), 0);
    }
    EXPECT_TRUE(first->waitFor("filler", kWindowTitle)) << first->dump().toStdString();
  }

  // "Close" in the menu ends it, cleanly.
  ASSERT_TRUE(tray->click("Close"));
  ASSERT_TRUE(first->waitForExit(10.0)) << "Close did not end the program";
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_EQ(registryOnDisk(freedesktop::defaultsFilePath()).size(), 1);
}

// "Pair new device" where Bluetooth cannot be used says why, the cause the tray line says
// at the same moment, and what to do; the original sentence is kept for an adapter that is
// there and switched off, which is the only case offered "Turn Bluetooth on".
TEST_F(BrackwellProgram, PairNewDeviceWithoutBluetoothdSaysSoAndHowToStartIt) {
  bluez_.vanish();
  TrayWatcher watcher;
  auto program = start({"--preferences"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
  const QString cause = QStringLiteral("the Bluetooth service (bluetoothd) is not running");
  ASSERT_TRUE(runUntil([&] { return tray->firstLine() == "Not ready: " + cause; }, 10.0)) << describe(tray->menu());

  const QString alert = QStringLiteral("The Bluetooth service (bluetoothd) is not running; start it: `systemctl start bluetooth`");
  ASSERT_TRUE(program->pressAndHear(kButton, "Pair new device", "object:property-change:accessible-name", alert, 20.0))
      << program->heard().toStdString() << "\n" << program->dump().toStdString();
  EXPECT_TRUE(program->waitFor(kLabel, alert)) << program->dump().toStdString();
  EXPECT_TRUE(program->waitUntilGone(kButton, "Turn Bluetooth on", 0.5)) << "offered to switch on what is not there";
  EXPECT_TRUE(runUntil([&] { return tray->firstLine().startsWith("Could not pair: " + cause + " at "); }, 5.0))
      << describe(tray->menu());
  ASSERT_TRUE(program->press(kButton, "OK"));
  EXPECT_TRUE(program->waitFor(kButton, "Pair new device"));
  EXPECT_TRUE(program->stop());
}

// The adapter is there and switched off: the original sentence, and beside it "Turn
// Bluetooth on", which sets the adapter's Powered; then the pairing goes ahead.
TEST_F(BrackwellProgram, PairNewDeviceWithBluetoothOffOffersToTurnItOnAndThenPairs) {
  const QString adapter = BluezStandIn::adapterPath("hci0");
  bluez_.setPowered(adapter, false);
  TrayWatcher watcher;
  auto program = start({"--preferences"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
  ASSERT_TRUE(runUntil([&] { return tray->firstLine() == "Not ready: Bluetooth is off"; }, 10.0))
      << describe(tray->menu());

  const QString alert = QStringLiteral("Sorry, Bluetooth 4.0 is either unavailble or switched off.");
  ASSERT_TRUE(program->press(kButton, "Pair new device")) << program->driverError().toStdString();
  ASSERT_TRUE(program->waitFor(kLabel, alert)) << program->dump().toStdString();
  ASSERT_TRUE(program->waitFor(kButton, "Turn Bluetooth on")) << program->dump().toStdString();
  EXPECT_TRUE(bluez_.powerRequests(adapter).empty());

  ASSERT_TRUE(program->press(kButton, "Turn Bluetooth on")) << program->driverError().toStdString();
  ASSERT_TRUE(runUntil([&] { return bluez_.isPowered(adapter); }, 10.0)) << "the adapter stayed off";
  EXPECT_EQ(bluez_.powerRequests(adapter), std::vector<bool>{true});
  // The message no longer holds: the window goes back to pairing, the tray to ready.
  EXPECT_TRUE(program->waitUntilGone(kLabel, alert)) << program->dump().toStdString();
  EXPECT_TRUE(program->waitUntilGone(kButton, "Turn Bluetooth on"));
  EXPECT_TRUE(runUntil([&] { return tray->firstLine() == "Ready: no phone paired"; }, 5.0)) << describe(tray->menu());
  ASSERT_TRUE(program->press(kButton, "Pair new device")) << program->driverError().toStdString();
  EXPECT_TRUE(program->waitFor(kPasswordField, "Password", 20.0))
      << "no pairing after Bluetooth came on; the tray says " << tray->firstLine().toStdString();
  EXPECT_TRUE(program->stop());
}

// A first start, with no phone paired, shows the way: Preferences opens beside the tray
// icon (not when started to the background, as the autostart entry does), and says why an
// unlock could not work now on its status line. A left click on the icon (the tray host's
// Activate) opens Preferences; the menu is on the right click.
TEST_F(BrackwellProgram, AFirstStartOpensPreferencesWithTheStatusAndALeftClickOnTheIconOpensItAgain) {
  bluez_.vanish();
  TrayWatcher watcher;
  const QString notReady = QStringLiteral("Not ready: the Bluetooth service (bluetoothd) is not running");
  QString firstIcon;
  {
    auto background = start({"--background"});
    const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
    ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
    firstIcon = tray->service();
    ASSERT_TRUE(runUntil([&] { return tray->firstLine() == notReady; }, 10.0)) << describe(tray->menu());
    EXPECT_TRUE(background->waitUntilGone("filler", kWindowTitle, 1.0)) << "--background opened Preferences";
    EXPECT_TRUE(background->stop());
  }

  auto program = start({});
  ASSERT_TRUE(program->waitFor("filler", kWindowTitle)) << "a first start opened no window\n"
                                                        << program->dump().toStdString();
  // The status line, tray or no tray, beside what a phone needs.
  EXPECT_TRUE(program->waitFor(kLabel, notReady)) << program->dump().toStdString();
  EXPECT_TRUE(program->waitFor(kLabel, QString::fromUtf8(qtui::QtInterfaceLoader::kNoPhonesText.data(),
                                                        static_cast<qsizetype>(qtui::QtInterfaceLoader::kNoPhonesText.size()))));
  // A tray shows the icon: nothing stands in for it.
  EXPECT_TRUE(program->waitUntilGone(kLabel, kTrayHint, 0.5));
  EXPECT_TRUE(program->waitUntilGone(kButton, "Quit Brackwell", 0.5));

  // Closed, it comes back on a left click on the icon, and no menu opens with it.
  std::optional<TrayItem> tray;
  ASSERT_TRUE(runUntil([&] {
    tray = TrayItem::registeredWith(watcher);
    return tray && tray->service() != firstIcon;
  }, 10.0)) << "the second start's icon never registered";
  ASSERT_TRUE(program->closeWindow("filler", kWindowTitle)) << program->driverError().toStdString();
  ASSERT_TRUE(program->waitUntilGone("filler", kWindowTitle));
  tray->activate("Activate");
  EXPECT_TRUE(program->waitFor("filler", kWindowTitle)) << "a left click on the icon opened no Preferences\n"
                                                        << program->dump().toStdString();
  // Qt gives AT-SPI no popup menu: the X server tells whether one opened beside the window.
  EXPECT_EQ(shownWindows(program->pid()), 1) << "a left click opened the menu too";

  // A host that asks the item for its menu (ContextMenu, the right click) gets the menu.
  tray->activate("ContextMenu");
  EXPECT_TRUE(runUntil([&] { return shownWindows(program->pid()) == 2; }, 5.0)) << "the right click opened no menu";
  EXPECT_TRUE(program->stop());
}

// The tray menu starts a pairing as the window's button does, and says under "Close" what
// quitting stops.
TEST_F(BrackwellProgram, TheTrayMenusPairNewDeviceOpensPreferencesAndStartsAPairing) {
  TrayWatcher watcher;
  auto program = start({"--background"});
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the tray icon never registered";
  ASSERT_TRUE(runUntil([&] { return tray->firstLine() == "Ready: no phone paired"; }, 10.0)) << describe(tray->menu());
  const std::vector<MenuEntry> entries = tray->menu();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].label, "Close") << describe(entries);
  EXPECT_EQ(entries.back().label, kQuitNote) << describe(entries);
  EXPECT_FALSE(entries.back().enabled);
  EXPECT_TRUE(program->waitUntilGone("filler", kWindowTitle, 0.5));

  ASSERT_TRUE(tray->click("Pair new device\u2026")) << describe(tray->menu());
  EXPECT_TRUE(program->waitFor("filler", kWindowTitle)) << program->dump().toStdString();
  ASSERT_TRUE(program->waitFor(kPasswordField, "Password", 20.0))
      << "no pairing started; the tray says " << tray->firstLine().toStdString() << "\n" << program->dump().toStdString();
  EXPECT_TRUE(runUntil([&] { return tray->firstLine().startsWith("Pairing with "); }, 5.0)) << describe(tray->menu());
  EXPECT_TRUE(program->stop());
}

TEST_F(BrackwellProgram, WithoutATrayHostPreferencesOpensWithAHintAndAHostThatComesLaterGetsTheIcon) {
  auto program = start({});
  ASSERT_TRUE(program->waitFor(kLabel, kTrayHint)) << program->dump().toStdString();
  EXPECT_TRUE(program->waitFor(kButton, "Pair new device"));
  // What the tray menu would offer: the status, Auto Launch, a way to quit.
  EXPECT_TRUE(program->waitFor(kLabel, "Ready: no phone paired")) << program->dump().toStdString();
  EXPECT_TRUE(program->waitFor("check box", "Auto Launch"));
  EXPECT_TRUE(program->waitFor(kButton, "Quit Brackwell"));
  // No phone yet: the window says what a phone needs.
  EXPECT_TRUE(program->waitFor(kLabel, QString::fromUtf8(qtui::QtInterfaceLoader::kNoPhonesText.data(),
                                                         static_cast<qsizetype>(qtui::QtInterfaceLoader::kNoPhonesText.size()))))
      << program->dump().toStdString();

  // Closed, the window leaves Brackwell running, and a notification says so, once.
  for (int close = 0; close < 2; ++close) {
    ASSERT_TRUE(program->closeWindow("filler", kWindowTitle)) << program->driverError().toStdString();
    ASSERT_TRUE(program->waitUntilGone("filler", kWindowTitle));
    EXPECT_TRUE(program->isRunning());
    auto again = start({});
    ASSERT_TRUE(again->waitForExit(10.0));
    EXPECT_TRUE(program->waitFor("filler", kWindowTitle)) << program->dump().toStdString();
  }
  int told = 0;
  for (const QVariantList& sent : notifications()) told += sent.value(3).toString() == "Brackwell keeps running" ? 1 : 0;
  EXPECT_EQ(told, 1);

  TrayWatcher watcher;
  const std::optional<TrayItem> tray = TrayItem::registeredWith(watcher);
  ASSERT_TRUE(tray.has_value()) << "the icon never came to the tray host that started later";
  EXPECT_TRUE(runUntil([&] { return tray->firstLine() == "Ready: no phone paired"; }, 5.0)) << describe(tray->menu());
  EXPECT_TRUE(program->waitUntilGone(kLabel, kTrayHint)) << "the hint stayed with a tray there";
  EXPECT_TRUE(program->stop());
  EXPECT_EQ(program->exitCode(), 0);
}

TEST_F(BrackwellProgram, WithoutATrayHostPreferencesSwitchesAutoLaunchAndQuits) {
  auto program = start({});
  ASSERT_TRUE(program->waitFor("check box", "Auto Launch")) << program->dump().toStdString();
  EXPECT_FALSE(program->states("check box", "Auto Launch").value_or("checked").contains("checked"));
  ASSERT_TRUE(program->press("check box", "Auto Launch"));
  ASSERT_TRUE(runUntil([&] { return QFile::exists(autostartEntry()); }, 5.0)) << "no autostart entry";
  EXPECT_TRUE(runUntil([&] { return program->states("check box", "Auto Launch").value_or("").contains("checked"); }, 5.0));

  // It says what quitting stops, as the tray's "Close" does.
  EXPECT_EQ(program->description(kButton, "Quit Brackwell"), kQuitNote);
  ASSERT_TRUE(program->press(kButton, "Quit Brackwell"));
  ASSERT_TRUE(program->waitForExit(10.0)) << "Quit did not end the program";
  EXPECT_EQ(program->exitCode(), 0);
  EXPECT_TRUE(QFile::exists(autostartEntry()));
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) {
  // The program checks passwords with PAM: under pam_wrapper, which it inherits.
  // The program started by these tests runs Qt's xcb platform as well as PAM.
  brackwell::systemtest::pam::runUnderPamWrapper(argv, BRACKWELL_SOURCE_DIR "/tests/gui/lsan.supp");
  return brackwell::systemtest::runAllTests(argc, argv);
}
