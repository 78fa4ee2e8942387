// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences window as a first-time user and a screen-reader user meet it: what it
// says while no phone is paired, the list of phones and the message as a screen reader
// finds them, and the window standing in for the tray where a desktop shows none. Each
// state is saved to build/screenshots/.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>

#include <string>
#include <vector>

#include "host/brackwell_system_utils.h"
#include "qt_desktop.h"
#include "vault/brackwell_utils.h"

namespace brackwell::qtui::testing {
namespace {

const char* const kOtherVendor = "11111111-2222-4333-8444-555555555555";
const char* const kOtherRandom = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// The window as a screen reader finds it: the accessible interface of a control.
QAccessibleInterface* accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

struct AccessibleRow {
  std::string name;
  std::vector<std::string> buttons;  // the push buttons in the row, by name
  friend bool operator==(const AccessibleRow&, const AccessibleRow&) = default;
};

std::ostream& operator<<(std::ostream& out, const AccessibleRow& row) {
  out << row.name << " [";
  for (const std::string& b : row.buttons) out << b << ";";
  return out << "]";
}

// The list's rows as a screen reader reads them: each child of the list with its name and
// the buttons it holds. A child that is not a list item ends the reading with a row
// saying so.
std::vector<AccessibleRow> accessibleRows(QWidget* list) {
  std::vector<AccessibleRow> rows;
  QAccessibleInterface* iface = accessible(list);
  if (iface == nullptr || iface->role() != QAccessible::List) return {{"not a list", {}}};
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* row = iface->child(i);
    if (row == nullptr || row->role() != QAccessible::ListItem) return {{"a child that is not a list item", {}}};
    if (row->state().invisible) continue;
    AccessibleRow read{row->text(QAccessible::Name).toStdString(), {}};
    for (int j = 0; j < row->childCount(); ++j) {
      if (QAccessibleInterface* child = row->child(j); child != nullptr && child->role() == QAccessible::Button) {
        read.buttons.push_back(child->text(QAccessible::Name).toStdString());
      }
    }
    rows.push_back(read);
  }
  return rows;
}

void openPreferences(QtDesktop& d) {
  d.trayAction("Preferences")->trigger();
  d.settle();
  ASSERT_TRUE(d.window()->isVisible());
}

bool shows(const QtDesktop& d, const char* outlet) { return d.control(outlet)->isVisibleTo(d.window()); }

// --- First run ---------------------------------------------------------------------------

TEST(QtPreferencesFirstRun, SaysWhatAPhoneNeedsUntilOneIsPairedAndAgainOnceTheLastIsRemoved) {
  QtDesktop d;
  d.launch();
  ASSERT_NO_FATAL_FAILURE(openPreferences(d));

  auto* guidance = d.control<QLabel>("labelNoPhones");
  ASSERT_NE(guidance, nullptr);
  EXPECT_TRUE(shows(d, "labelNoPhones"));
  EXPECT_FALSE(shows(d, "tableViewPairedDevices"));
  // What the phone needs (and where the installed manual says more), that this
  // computer's Bluetooth must be on, and what to press.
  for (const char* words : {"brackwell-phone pair", "Bluetooth LE", "Bluetooth must be on", "\u201cPair new device\u201d"}) {
    EXPECT_TRUE(guidance->text().contains(QString::fromUtf8(words))) << words;
  }
  // The pointer names a section of a manual page that the package installs (the package
  // check holds docs/man/ to the installed pages).
  const QRegularExpressionMatch pointer =
      QRegularExpression(QStringLiteral("\u201c([A-Z ]+)\u201d in \u201cman ([a-z-]+)\u201d")).match(guidance->text());
  ASSERT_TRUE(pointer.hasMatch()) << guidance->text().toStdString();
  QFile page(QStringLiteral(BRACKWELL_SOURCE_DIR "/docs/man/") + pointer.captured(2) + QStringLiteral(".1"));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << page.fileName().toStdString();
  EXPECT_TRUE(QString::fromUtf8(page.readAll()).split('\n').contains(QStringLiteral(".SH ") + pointer.captured(1)))
      << pointer.captured(0).toStdString();
  // Read out by its text.
  EXPECT_EQ(accessible(guidance)->text(QAccessible::Name), guidance->text());
  saveScreenshot(d.window(), "empty");

  // A phone is paired: the list takes the guidance's place.
  sim::PhonePeer& phone = d.addPhone("Pixel");
  phone.waitForPairing();
  d.button("buttonPairNewDeviceOutlet")->click();
  ASSERT_TRUE(d.runUntil([&] { return !d.control("viewTypePassword")->isHidden(); }));
  QTest::keyClicks(d.passwordField(), kPassword);
  d.button("buttonSendPasswordOutlet")->click();
  ASSERT_TRUE(d.runUntil([&] { return phone.isPaired() && !d.app().isSettingUp; }));
  phone.stopAdvertising();
  d.settle(0.5);
  EXPECT_FALSE(shows(d, "labelNoPhones"));
  EXPECT_TRUE(shows(d, "tableViewPairedDevices"));
  EXPECT_EQ(accessibleRows(d.control("tableViewPairedDevices")), (std::vector<AccessibleRow>{{"Pixel", {"Remove Pixel"}}}));

  // It is removed: the guidance is back.
  d.control("tableViewPairedDevices")->findChild<QPushButton*>("buttonRemovePairedDevice")->click();
  drainEvents();
  auto* sheet = d.window()->findChild<QMessageBox*>();
  ASSERT_NE(sheet, nullptr);
  for (QAbstractButton* b : sheet->buttons()) {
    if (b->text() == QStringLiteral("Yes")) b->click();
  }
  d.settle();
  EXPECT_TRUE(BrackwellUtils(d.system.platform).getPairedDevicesArray().empty());
  EXPECT_TRUE(shows(d, "labelNoPhones"));
  EXPECT_FALSE(shows(d, "tableViewPairedDevices"));
}

// --- What a screen reader finds ------------------------------------------------------------

TEST(QtPreferencesAccessibility, TheListHasARowPerPhoneNamedForItWithItsRemoveButton) {
  QtDesktop d;
  BrackwellUtils utils(d.system.platform);
  ASSERT_TRUE(utils.storePairedDevice(kVendor, kRandom, "Work phone"));
  ASSERT_TRUE(utils.storePairedDevice(kOtherVendor, kOtherRandom, "Pixel"));
  d.launch();
  ASSERT_NO_FATAL_FAILURE(openPreferences(d));

  std::vector<AccessibleRow> expected;  // in the registry's order
  for (const Device& device : utils.getPairedDevicesArray()) {
    expected.push_back({device.name(), {"Remove " + device.name()}});
  }
  ASSERT_EQ(expected.size(), 2u);
  QWidget* list = d.control("tableViewPairedDevices");
  EXPECT_EQ(accessible(list)->text(QAccessible::Name), QStringLiteral("Paired phones"));
  EXPECT_EQ(accessibleRows(list), expected);
  EXPECT_FALSE(shows(d, "labelNoPhones"));
  saveScreenshot(d.window(), "phones");
}

TEST(QtPreferencesAccessibility, AMessageIsReadOutByItsTextAndTakesTheFocusToItsButton) {
  QtDesktop d;
  ASSERT_TRUE(BrackwellUtils(d.system.platform).storePairedDevice(kVendor, kRandom, "Test Phone"));
  d.launch();
  ASSERT_NO_FATAL_FAILURE(openPreferences(d));
  auto* label = d.control<QLabel>("labelMessage");
  QPushButton* ok = d.button("buttonMessageOkOutlet");
  EXPECT_EQ(accessible(label)->text(QAccessible::Name), QStringLiteral("Message"));

  // The phone is paired already: pressing "Pair new device" ends with a message.
  d.addPhone("Test Phone").waitForPairing();
  d.button("buttonPairNewDeviceOutlet")->click();
  ASSERT_TRUE(d.runUntil([&] { return !d.control("viewMessage")->isHidden(); }));
  const QString message = QStringLiteral("This device has already been paired.");
  ASSERT_EQ(label->text(), message);
  EXPECT_EQ(accessible(label)->text(QAccessible::Name), message);
  EXPECT_EQ(accessible(label)->text(QAccessible::Description), message);
  // The focus goes to the button, which the message describes: a screen reader says it.
  EXPECT_EQ(d.window()->focusWidget(), ok);
  EXPECT_EQ(accessible(ok)->text(QAccessible::Name), QStringLiteral("OK"));
  EXPECT_EQ(accessible(ok)->text(QAccessible::Description), message);
  saveScreenshot(d.window(), "message-already-paired");

  // Answered: the message goes, and so does its text from the label's name.
  ok->click();
  d.settle();
  EXPECT_TRUE(d.control("viewMessage")->isHidden());
  EXPECT_EQ(accessible(label)->text(QAccessible::Name), QStringLiteral("Message"));
}

// --- Without a tray ----------------------------------------------------------------------

// The program hands the window the tray menu's items, as brackwell does.
void standInForTheTray(QtDesktop& d) {
  QtMenu* menu = d.application.statusItem()->menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->action("Auto Launch"), nullptr);
  ASSERT_NE(menu->action("Close"), nullptr);
  d.interfaces.setTrayActions(menu->action("Auto Launch"), menu->action("Close"));
  d.interfaces.setWithoutTray(true);
}

TEST(QtPreferencesWithoutTray, ShowsTheStatusAutoLaunchAndAWayToQuitWhichWorkTheTrayMenusItems) {
  QtDesktop d;
  d.launch();
  ASSERT_NO_FATAL_FAILURE(standInForTheTray(d));
  ASSERT_NO_FATAL_FAILURE(openPreferences(d));
  int terminations = 0;
  d.application.setTerminationHandler([&] { ++terminations; });
  d.application.setQuitHandler([] {});

  for (const char* outlet : {"viewWithoutTray", "labelStatus", "checkBoxAutoLaunch", "buttonQuit", "labelTrayHint"}) {
    EXPECT_TRUE(shows(d, outlet)) << outlet;
  }
  EXPECT_EQ(d.control<QLabel>("labelStatus")->text(), QStringLiteral("Ready: no phone paired"));
  const QString hint = d.control<QLabel>("labelTrayHint")->text();
  EXPECT_TRUE(hint.contains("the system tray") || hint.contains("no system tray")) << hint.toStdString();
  EXPECT_FALSE(hint.contains("top bar", Qt::CaseInsensitive)) << hint.toStdString();
  EXPECT_TRUE(hint.contains("keeps running")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("\u201cQuit Brackwell\u201d")) << hint.toStdString();
  saveScreenshot(d.window(), "no-tray");

  // The status line follows the controller's status.
  BrackwellUtils(d.system.platform).storePairedDevice(kVendor, kRandom, "Pixel");
  d.app().loadPairedDevices();
  d.settle();
  EXPECT_EQ(d.control<QLabel>("labelStatus")->text(), QStringLiteral("Ready: 1 phone paired"));

  // "Auto Launch": the check box and the tray item's check mark are one.
  auto* autoLaunch = d.control<QCheckBox>("checkBoxAutoLaunch");
  EXPECT_TRUE(autoLaunch->isEnabled());
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    QTest::mouseClick(autoLaunch, Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(autoLaunch->isChecked(), on);
    EXPECT_EQ(d.trayAction("Auto Launch")->isChecked(), on);
    EXPECT_EQ(BrackwellSystemUtils(d.system.platform).launchOnLogin(), on);
  }
  // ... also when the tray's item is used, and when the box is toggled without a click
  // (the space bar, a screen reader's "toggle").
  d.trayAction("Auto Launch")->trigger();
  drainEvents();
  EXPECT_TRUE(autoLaunch->isChecked());
  autoLaunch->toggle();
  drainEvents();
  EXPECT_FALSE(autoLaunch->isChecked());
  EXPECT_FALSE(d.trayAction("Auto Launch")->isChecked());
  EXPECT_FALSE(BrackwellSystemUtils(d.system.platform).launchOnLogin());

  // "Quit Brackwell" ends it as the tray's "Close" does.
  d.button("buttonQuit")->click();
  drainEvents();
  EXPECT_EQ(terminations, 1);

  // A tray that comes takes them away.
  d.interfaces.setWithoutTray(false);
  EXPECT_FALSE(shows(d, "viewWithoutTray"));
}

TEST(QtPreferencesWithoutTray, TheUserClosingTheWindowIsHeardButTheControllerClosingItIsNot) {
  QtInterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  int closes = 0;
  loader.onPreferencesClosed([&] { ++closes; });
  in.window->makeKeyAndOrderFront();

  loader.preferencesWindow()->close();  // the title bar's close button
  EXPECT_EQ(closes, 0);  // heard from the event loop
  drainEvents();
  EXPECT_EQ(closes, 1);

  in.window->makeKeyAndOrderFront();
  in.window->close();
  drainEvents();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace brackwell::qtui::testing
