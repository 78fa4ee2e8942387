// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences window on Qt: a whole pairing with the simulated phone, pressed and
// typed through the real widgets, with the window checked against the control table in
// each state and saved as a picture; the removal sheet; the password field; closing.

#include <gtest/gtest.h>

#include <QDir>
#include <QLayout>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>

#include <string>
#include <vector>

#include "platform/sim/interface_loader.h"
#include "qt_desktop.h"
#include "vault/brackwell_utils.h"

namespace brackwell::qtui::testing {
namespace {

using sim::PreferencesState;

// The controls as the user sees them. A control is "shown" by its own hidden flag (the
// views that hold it are judged by their own rows), as in the control table.
PreferencesState readWindow(const QtDesktop& d) {
  const auto shown = [&](const char* outlet) { return !d.control(outlet)->isHidden(); };
  const auto enabled = [&](const char* outlet) { return d.control(outlet)->isEnabled(); };
  PreferencesState s;
  s.viewPairNewDeviceShown = shown("viewPairNewDevice");
  s.buttonPairNewDeviceOutletEnabled = enabled("buttonPairNewDeviceOutlet");
  s.spinnerResquestDeviceInfoShown = shown("spinnerResquestDeviceInfo");
  s.spinnerResquestDeviceInfoAnimating = d.spinner("spinnerResquestDeviceInfo")->isAnimating();
  s.tableViewPairedDevicesEnabled = enabled("tableViewPairedDevices");
  s.viewTypePasswordShown = shown("viewTypePassword");
  s.userImageLayer = d.control<PictureWidget>("userImage")->layerStyle();
  s.textFieldPasswordEmpty = d.passwordField()->text().isEmpty();
  s.textFieldPasswordEnabled = enabled("textFieldPassword");
  s.textFieldPasswordFocused = d.window()->focusWidget() == d.passwordField();
  s.buttonSendPasswordOutletEnabled = enabled("buttonSendPasswordOutlet");
  s.spinnerSendPasswordShown = shown("spinnerSendPassword");
  s.spinnerSendPasswordAnimating = d.spinner("spinnerSendPassword")->isAnimating();
  s.labelInvalidPasswordShown = shown("labelInvalidPassword");
  s.viewMessageShown = shown("viewMessage");
  s.labelMessageShown = shown("labelMessage");
  s.labelMessageText = d.control<QLabel>("labelMessage")->text().toStdString();
  s.buttonTurnBluetoothOnShown = shown("buttonTurnBluetoothOnOutlet");
  s.buttonTurnBluetoothOnEnabled = enabled("buttonTurnBluetoothOnOutlet");
  return s;
}

const LayerStyle kRoundedPicture{.borderWidth = 1.0, .cornerRadius = 42.0, .masksToBounds = true};

PreferencesState passwordView() {
  PreferencesState s = PreferencesState::atRest();
  s.viewTypePasswordShown = true;
  s.userImageLayer = kRoundedPicture;
  s.textFieldPasswordFocused = true;
  return s;
}

// The names in the table, top to bottom.
std::vector<std::string> rowNames(const QtDesktop& d) {
  std::vector<std::string> names;
  QLayout* rows = d.control("tableViewPairedDevices")->layout();
  for (int i = 0; i < rows->count(); ++i) {
    QWidget* row = rows->itemAt(i)->widget();
    if (row == nullptr || row->isHidden()) continue;
    if (auto* name = row->findChild<QLabel*>("textFieldDeviceName")) names.push_back(name->text().toStdString());
  }
  return names;
}

struct Step {
  const char* name;
  std::function<void(QtDesktop&)> act;
  std::function<PreferencesState()> expected;
};

TEST(QtPreferencesWindowTest, APairingThroughTheWidgetsMatchesTheControlTableInEveryState) {
  QtDesktop d;
  d.launch();
  sim::PhonePeer& phone = d.addPhone("Test Phone");

  const std::vector<Step> steps{
      {"pair-new-device",
       [](QtDesktop& desk) {
         desk.trayAction("Preferences")->trigger();
         desk.settle();
         EXPECT_TRUE(desk.window()->isVisible());
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewPairNewDeviceShown = true;
         return s;
       }},
      {"waiting",
       [&phone](QtDesktop& desk) {
         phone.waitForPairing();
         desk.button("buttonPairNewDeviceOutlet")->click();
         drainEvents();  // the press reaches the controller; the radio has not moved yet
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewPairNewDeviceShown = true;
         s.buttonPairNewDeviceOutletEnabled = false;
         s.spinnerResquestDeviceInfoShown = true;
         s.spinnerResquestDeviceInfoAnimating = true;
         s.tableViewPairedDevicesEnabled = false;
         return s;
       }},
      {"password",
       [](QtDesktop& desk) {
         EXPECT_TRUE(desk.runUntil([&] { return !desk.control("viewTypePassword")->isHidden(); }));
       },
       passwordView},
      {"wrong-password",
       [](QtDesktop& desk) {
         QTest::keyClicks(desk.passwordField(), "not it");
         desk.button("buttonSendPasswordOutlet")->click();
         desk.settle();  // the account answers the check
       },
       [] {
         PreferencesState s = passwordView();
         s.textFieldPasswordEmpty = false;
         s.labelInvalidPasswordShown = true;
         return s;
       }},
      {"sending",
       [](QtDesktop& desk) {
         desk.passwordField()->clear();
         QTest::keyClicks(desk.passwordField(), kPassword);
         QTest::keyClick(desk.passwordField(), Qt::Key_Return);  // Return sends, as "Send" does
         desk.settle();
       },
       [] {
         PreferencesState s = passwordView();
         s.textFieldPasswordEmpty = false;
         s.textFieldPasswordEnabled = false;
         s.buttonSendPasswordOutletEnabled = false;
         s.spinnerSendPasswordShown = true;
         s.spinnerSendPasswordAnimating = true;
         s.textFieldPasswordFocused = false;  // a disabled field holds no focus
         return s;
       }},
      {"paired",
       [&phone](QtDesktop& desk) {
         EXPECT_TRUE(desk.runUntil([&] { return phone.isPaired() && !desk.app().isSettingUp; }));
         phone.stopAdvertising();
         desk.settle(0.5);
         EXPECT_EQ(rowNames(desk), std::vector<std::string>{"Test Phone"});
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewPairNewDeviceShown = true;
         s.userImageLayer = kRoundedPicture;  // unchanged since the password view
         return s;
       }},
      {"message",
       [&phone](QtDesktop& desk) {
         phone.waitForPairing();
         desk.button("buttonPairNewDeviceOutlet")->click();
         EXPECT_TRUE(desk.runUntil([&] { return !desk.control("viewMessage")->isHidden(); }));
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewMessageShown = true;
         s.labelMessageShown = true;
         s.labelMessageText = "This device has already been paired.";
         s.userImageLayer = kRoundedPicture;
         return s;
       }},
      // Bluetooth switched off: the original sentence, and beside it the button that
      // switches it on.
      {"bluetooth-off",
       [](QtDesktop& desk) {
         desk.button("buttonMessageOkOutlet")->click();
         desk.system.radio.powerOff();
         desk.settle(0.1);
         desk.button("buttonPairNewDeviceOutlet")->click();
         EXPECT_TRUE(desk.runUntil([&] { return !desk.control("viewMessage")->isHidden(); }));
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewMessageShown = true;
         s.labelMessageShown = true;
         s.labelMessageText = "Sorry, Bluetooth 4.0 is either unavailble or switched off.";
         s.buttonTurnBluetoothOnShown = true;
         s.userImageLayer = kRoundedPicture;
         return s;
       }},
      {"bluetooth-turned-on",
       [](QtDesktop& desk) {
         desk.button("buttonTurnBluetoothOnOutlet")->click();
         EXPECT_TRUE(desk.runUntil([&] { return !desk.control("viewPairNewDevice")->isHidden(); }));
         EXPECT_EQ(desk.system.radio.adapterState(), bt::ManagerState::PoweredOn);
       },
       [] {
         PreferencesState s = PreferencesState::atRest();
         s.viewPairNewDeviceShown = true;
         s.userImageLayer = kRoundedPicture;
         return s;
       }},
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(d);
    EXPECT_EQ(readWindow(d), step.expected());
    saveScreenshot(d.window(), step.name);
    // A busy indicator that animates really turns while the window shows.
    for (const char* outlet : {"spinnerResquestDeviceInfo", "spinnerSendPassword"}) {
      BusyIndicator* spinner = d.spinner(outlet);
      if (!spinner->isAnimating()) continue;
      const unsigned long before = spinner->steps();
      EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->steps() >= before + 2; })) << outlet;
    }
  }
  // The account picture stands in the password view (the bundle's "avatar").
  EXPECT_FALSE(d.control<PictureWidget>("userImage")->picture().isNull());
}

TEST(QtPreferencesWindowTest, AStoppedOrHiddenSpinnerKeepsNoTimerRunning) {
  QtDesktop d;
  d.launch();
  d.trayAction("Preferences")->trigger();
  d.settle();
  BusyIndicator* spinner = d.spinner("spinnerResquestDeviceInfo");
  QTimer* timer = spinner->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());  // stopped and hidden after start-up
  spinner->show();
  spinner->start();
  EXPECT_TRUE(timer->isActive());
  d.window()->hide();  // animating, but nothing shows it
  EXPECT_FALSE(timer->isActive());
  d.window()->show();
  EXPECT_TRUE(timer->isActive());
  spinner->stop();
  EXPECT_FALSE(timer->isActive());
}

// --- The removal sheet -----------------------------------------------------------------

struct SheetAnswer {
  const char* button;
  bool keepsWorkPhone;
};

class QtRemovalSheetTest : public ::testing::TestWithParam<SheetAnswer> {};

TEST_P(QtRemovalSheetTest, TheWindowModalQuestionRemovesOnlyOnYes) {
  QtDesktop d;
  BrackwellUtils utils(d.system.platform);
  ASSERT_TRUE(utils.storePairedDevice(kVendor, kRandom, "Work phone"));
  ASSERT_TRUE(utils.storePairedDevice("11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",
                                      "Pixel"));
  d.launch();
  d.trayAction("Preferences")->trigger();
  d.settle();
  std::vector<std::string> listed;  // in the registry's order
  for (const Device& device : utils.getPairedDevicesArray()) listed.push_back(device.name());
  ASSERT_EQ(rowNames(d), listed);

  // Each row has its own button, named for its phone.
  QPushButton* remove = nullptr;
  for (QPushButton* b : d.control("tableViewPairedDevices")->findChildren<QPushButton*>()) {
    if (b->accessibleName() == QStringLiteral("Remove Work phone")) remove = b;
  }
  ASSERT_NE(remove, nullptr);
  remove->click();
  drainEvents();

  QMessageBox* sheet = d.window()->findChild<QMessageBox*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->text(), QStringLiteral("Are you sure you want to remove this device?\n\nWork phone"));
  QAbstractButton* answer = nullptr;
  for (QAbstractButton* b : sheet->buttons()) {
    if (b->text() == QString::fromLatin1(GetParam().button)) answer = b;
  }
  ASSERT_NE(answer, nullptr);
  answer->click();
  d.settle();

  std::vector<std::string> expected = GetParam().keepsWorkPhone ? listed : std::vector<std::string>{"Pixel"};
  EXPECT_EQ(rowNames(d), expected);
  std::vector<std::string> registry;
  for (const Device& device : utils.getPairedDevicesArray()) registry.push_back(device.name());
  EXPECT_EQ(registry, expected);
  EXPECT_EQ(d.window()->findChild<QMessageBox*>(), nullptr);  // the sheet has gone
}

INSTANTIATE_TEST_SUITE_P(Answers, QtRemovalSheetTest,
                         ::testing::Values(SheetAnswer{"Yes", false}, SheetAnswer{"No", true}),
                         [](const auto& row) { return std::string(row.param.button); });

// --- The password field and the window's close button ------------------------------------

TEST(QtPreferencesWindowTest, ThePasswordFieldHidesWhatIsTypedAndClearEmptiesIt) {
  QtInterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  auto* field = loader.preferencesWindow()->findChild<QLineEdit*>("textFieldPassword");
  ASSERT_NE(field, nullptr);
  loader.preferencesWindow()->show();
  in.viewTypePassword->setHidden(false);

  QTest::keyClicks(field, "s3cret pass");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(field->displayText().contains(QStringLiteral("s3cret")));
  EXPECT_EQ(in.textFieldPassword->secretValue(), std::string_view("s3cret pass"));

  in.textFieldPassword->clear();
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(in.textFieldPassword->secretValue().empty());
}

// Clearing leaves nothing to bring back: not by undo, not by undo after the echo mode
// shows the text, not through the context menu's Undo.
TEST(QtPreferencesWindowTest, AClearedPasswordFieldCannotBeUndoneBackToThePassword) {
  QtInterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  auto* field = loader.preferencesWindow()->findChild<QLineEdit*>("textFieldPassword");
  ASSERT_NE(field, nullptr);
  loader.preferencesWindow()->show();
  in.viewTypePassword->setHidden(false);
  field->setFocus();

  QTest::keyClicks(field, "s3cret");
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "t pass");
  in.textFieldPassword->clear();
  EXPECT_FALSE(field->isUndoAvailable());
  EXPECT_FALSE(field->isRedoAvailable());
  field->setEchoMode(QLineEdit::Normal);
  // Each step back (and forward again) is looked at: one undo would bring back the
  // cleared text, and further ones would take it away again keystroke by keystroke.
  for (int i = 0; i < 20; ++i) {
    field->undo();
    EXPECT_TRUE(field->text().isEmpty()) << "after undo " << i + 1;
  }
  QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(field->text().isEmpty());
  for (int i = 0; i < 20; ++i) {
    field->redo();
    EXPECT_TRUE(field->text().isEmpty()) << "after redo " << i + 1;
  }
  EXPECT_FALSE(field->isModified());
}

class RecordingDelegate final : public WindowDelegate {
 public:
  void windowWillClose(Window& window) override { closed.push_back(&window); }
  std::vector<Window*> closed;
};

TEST(QtPreferencesWindowTest, TheCloseButtonTellsTheDelegateAndHidesTheWindowForLater) {
  QtInterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  RecordingDelegate delegate;
  in.window->setDelegate(&delegate);
  in.window->makeKeyAndOrderFront();
  QPointer<QWidget> window = loader.preferencesWindow();
  ASSERT_TRUE(window->isVisible());

  window->close();  // what the title bar's close button does
  EXPECT_TRUE(delegate.closed.empty());  // the delegate hears of it from the event loop
  drainEvents();
  EXPECT_EQ(delegate.closed, std::vector<Window*>{in.window.get()});
  ASSERT_FALSE(window.isNull());  // hidden, not deleted
  EXPECT_FALSE(window->isVisible());

  in.window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isVisible());
  in.window->close();  // the core closes it: the delegate hears at once
  EXPECT_EQ(delegate.closed.size(), 2u);
  EXPECT_FALSE(window->isVisible());
}

// The window is laid out, not placed: with the text twice as large (a screen at 200 %,
// a large-print setting) every control that shows still gets the room it asks for and
// stays inside the window, in each of the three views.
TEST(QtPreferencesWindowTest, WithTwiceTheTextSizeEveryShownControlGetsItsRoomInEveryView) {
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 2);
  QApplication::setFont(large);

  QtInterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  loader.setWithoutTray(true);
  in.labelInvalidPassword->setHidden(false);
  in.labelMessage->setStringValue("This device has already been paired.");
  in.labelMessage->setHidden(false);
  in.window->makeKeyAndOrderFront();
  QWidget* window = loader.preferencesWindow();

  const std::vector<std::pair<const char*, std::shared_ptr<View>>> views = {
      {"pair-new-device", in.viewPairNewDevice}, {"password", in.viewTypePassword}, {"message", in.viewMessage}};
  for (const auto& [name, shown] : views) {
    for (const auto& [other, view] : views) view->setHidden(view != shown);
    drainEvents();
    window->adjustSize();
    drainEvents();
    for (QWidget* control : window->findChildren<QWidget*>()) {
      if (!control->isVisibleTo(window) || control->objectName().isEmpty()) continue;
      const QSize wanted = control->minimumSizeHint();
      const std::string what = std::string(name) + ": " + control->objectName().toStdString();
      if (wanted.isValid()) {
        EXPECT_GE(control->width(), wanted.width()) << what;
        EXPECT_GE(control->height(), wanted.height()) << what;
      }
      const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
      EXPECT_TRUE(window->rect().contains(inWindow)) << what;
    }
    saveScreenshot(window, std::string("large-text-") + name);
  }
  QApplication::setFont(normal);
}

TEST(QtPreferencesWindowTest, TheTrayStandInsShowOnlyWhenAsked) {
  QtInterfaceLoader loader;
  loader.loadMainInterface();
  auto* view = loader.preferencesWindow()->findChild<QWidget*>("viewWithoutTray");
  auto* hint = loader.preferencesWindow()->findChild<QLabel*>("labelTrayHint");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(view->isAncestorOf(hint));
  EXPECT_TRUE(view->isHidden());
  loader.setWithoutTray(true);
  EXPECT_FALSE(view->isHidden());
  EXPECT_EQ(hint->text().toStdString(), QtInterfaceLoader::kTrayHintText);
  // A window loaded later shows them too.
  loader.loadMainInterface();
  EXPECT_FALSE(loader.preferencesWindow()->findChild<QWidget*>("viewWithoutTray")->isHidden());
  loader.setWithoutTray(false);
  EXPECT_TRUE(loader.preferencesWindow()->findChild<QWidget*>("viewWithoutTray")->isHidden());
}

TEST(QtPreferencesWindowTest, EveryControlHasItsOutletNameAndAnAccessibleName) {
  QtInterfaceLoader loader;
  loader.loadMainInterface();
  for (const char* outlet :
       {"scrollViewPairedDevices", "tableViewPairedDevices", "viewPairNewDevice", "buttonPairNewDeviceOutlet",
        "spinnerResquestDeviceInfo", "viewTypePassword", "userImage", "textFieldPassword", "buttonSendPasswordOutlet",
        "spinnerSendPassword", "labelInvalidPassword", "labelPairingPhone", "viewMessage", "labelMessage",
        "buttonMessageOkOutlet", "buttonTurnBluetoothOnOutlet", "viewWithoutTray", "checkBoxAutoLaunch",
        "buttonQuit"}) {
    auto* control = loader.preferencesWindow()->findChild<QWidget*>(QString::fromLatin1(outlet));
    ASSERT_NE(control, nullptr) << outlet;
    EXPECT_FALSE(control->accessibleName().isEmpty()) << outlet;
  }
}

}  // namespace
}  // namespace brackwell::qtui::testing
