// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated application, notification centre and interface files: alerts answer
// once, menus keep their items' state, notifications reach every observer of their
// name, and the Preferences window starts neutral with its controls in their views.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/application.h"
#include "platform/sim/interface_loader.h"
#include "platform/sim/host.h"
#include "platform/sim/session.h"

namespace brackwell::sim {
namespace {

// Plays the user against the simulated application objects by pressing alert buttons, choosing
// menu items and typing, then checks what the handlers received. In the loader tests a load call
// returns an interface of widget pointers, and the loader gives access to the same widgets with
// their recording side. A test changes controls through the interface, preferencesState takes a
// snapshot of them, and visibleView and describe turn that into text. The loader's widgets may be
// used only after the matching load. TestImage is a picture of fixed size for the snapshot text.
struct TestImage : Image {
  int width() const override { return 64; }
  int height() const override { return 48; }
};

TEST(Alert, SheetCompletionRunsOnceWithThePressedButton) {
  Application app;
  Window window;
  auto made = app.makeAlert();
  made->setMessageText("Remove?");
  made->addButtonWithTitle("Yes");
  made->addButtonWithTitle("No");
  std::vector<long> responses;
  made->beginSheetModalForWindow(window, [&](long r) { responses.push_back(r); });

  Alert* alert = app.showingAlert(&window);
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Yes", "No"}));
  EXPECT_EQ(alert->sheetWindow(), &window);

  // Button indexes start at 0 and answer codes at 1000, so index 1 answers 1001.
  EXPECT_TRUE(alert->pressButton(1));
  // The sheet has been answered, so a further press or response returns false and does not reach
  // the completion.
  EXPECT_FALSE(alert->pressButton(0));
  EXPECT_FALSE(alert->respond(kAlertFirstButtonReturn));
  EXPECT_EQ(responses, std::vector<long>{1001});
  EXPECT_EQ(app.showingAlert(), nullptr);
  // An index past the last button throws even on an answered alert, so a wrong index in a test is
  // not mistaken for an alert that is no longer showing.
  EXPECT_THROW(alert->pressButton(2), std::out_of_range);
}

TEST(Alert, CompletionMayShowTheSheetAgain) {
  Alert alert;
  Window window;
  alert.addButtonWithTitle("Yes");
  std::vector<long> responses;
  // Held in a named std::function, so that the lambda can hand itself to the alert again.
  std::function<void(long)> completion = [&](long r) {
    responses.push_back(r);
    // This works only if the alert stops counting as shown before it calls the completion;
    // otherwise it would throw as the second call below does. The size check limits the repeat to
    // one.
    if (responses.size() == 1) alert.beginSheetModalForWindow(window, completion);
  };
  alert.beginSheetModalForWindow(window, completion);
  EXPECT_THROW(alert.beginSheetModalForWindow(window, completion), std::logic_error);

  EXPECT_TRUE(alert.pressButton(0));
  EXPECT_TRUE(alert.isShowingSheet());
  // respond passes on whatever code it is given, so 7 arrives unchanged although no button has it.
  EXPECT_TRUE(alert.respond(7));
  EXPECT_FALSE(alert.isShowingSheet());
  EXPECT_EQ(responses, (std::vector<long>{1000, 7}));
}

TEST(Menu, ItemsKeepStateAndSeparatorsCannotBeChosen) {
  Menu menu;
  // Preferences adds 1 and Auto Launch adds 10, so the final 11 shows that each action ran exactly
  // once.
  int chosen = 0;
  menu.addItem("Preferences", [&] { ++chosen; });
  menu.addSeparator();
  // The reference must stay valid while more items are added, because it is compared and read
  // further down.
  brackwell::MenuItem& autoLaunch = menu.addItem("Auto Launch", [&] { chosen += 10; });
  menu.addSeparator();

  EXPECT_EQ(menu.itemWithTitle(""), nullptr);
  ASSERT_EQ(menu.itemWithTitle("Auto Launch"), &autoLaunch);
  EXPECT_FALSE(autoLaunch.state());
  menu.itemWithTitle("Auto Launch")->setState(true);
  EXPECT_TRUE(autoLaunch.state());
  EXPECT_FALSE(menu.itemWithTitle("Preferences")->state());

  EXPECT_TRUE(menu.chooseItem("Auto Launch"));
  EXPECT_TRUE(menu.chooseItem("Preferences"));
  EXPECT_FALSE(menu.chooseItem("Close"));
  // Index 1 is the first separator. The cast is needed because items() gives out const pointers,
  // while choose() is not const.
  EXPECT_FALSE(const_cast<MenuItem*>(menu.items()[1])->choose());
  EXPECT_EQ(chosen, 11);
  // Separators count too: two items and two separators.
  EXPECT_EQ(menu.numberOfItems(), 4u);
}

TEST(Application, TerminationHandlerRunsOnceAndPoliciesAreRecorded) {
  Application app;
  int handled = 0;
  app.setTerminationHandler([&] { ++handled; });
  app.setActivationPolicy(ActivationPolicy::Regular);
  app.setActivationPolicy(ActivationPolicy::Accessory);
  app.terminate();
  // The second call is still counted but does not run the handler again.
  app.terminate();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(app.terminateCount(), 2u);
  EXPECT_EQ(app.activationPolicyHistory(),
            (std::vector<ActivationPolicy>{ActivationPolicy::Regular, ActivationPolicy::Accessory}));
}

TEST(Session, EventsReachEveryObserverInOrderAndALateObserverHearsTheNextOne) {
  RunLoop loop;
  ScriptHost scripts;
  Session session(scripts, loop);
  std::vector<std::string> calls;
  session.observe([&](SessionEvent e) { calls.push_back(e == SessionEvent::Locked ? "lock 1" : "other 1"); });
  session.observe([&](SessionEvent e) {
    calls.push_back(e == SessionEvent::Locked ? "lock 2" : "other 2");
    // Adds an observer while an event is being delivered, so the session must cope with its list
    // growing under it. The count is 2 only the first time, which prevents another "late" observer
    // on wake.
    if (session.observerCount() == 2) session.observe([&](SessionEvent) { calls.push_back("late"); });
  });

  session.lock();
  // "late" is absent because an observer added during delivery waits for the next event.
  EXPECT_EQ(calls, (std::vector<std::string>{"lock 1", "lock 2"}));
  session.wake();
  EXPECT_EQ(calls, (std::vector<std::string>{"lock 1", "lock 2", "other 1", "other 2", "late"}));
}

TEST(InterfaceLoader, PreferencesStartNeutralOnThePairNewDeviceView) {
  InterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  const PreferencesWidgets& w = *loader.preferences();
  EXPECT_EQ(in.textFieldPassword, w.textFieldPassword);

  PreferencesState state = preferencesState(in);
  EXPECT_EQ(visibleView(state), "pair-new-device");
  // The text gives each control's own flags and ignores the views around it. textFieldPassword
  // reads as enabled with no "hidden", although isShown is false for it further down because
  // viewTypePassword is hidden.
  EXPECT_EQ(describe(state),
            "viewPairNewDevice=shown buttonPairNewDeviceOutlet=enabled spinnerResquestDeviceInfo=stopped,hidden "
            "tableViewPairedDevices=enabled viewTypePassword=hidden userImage=none textFieldPassword=empty,enabled "
            "buttonSendPasswordOutlet=enabled spinnerSendPassword=stopped,hidden labelInvalidPassword=hidden "
            "viewMessage=hidden labelMessage=empty,hidden buttonTurnBluetoothOnOutlet=enabled,hidden");
  // The texts are already set while their controls are hidden, so showing a control is enough to
  // make its message readable.
  EXPECT_EQ(w.labelInvalidPassword->stringValue(), "Wrong password, please try again.");
  EXPECT_EQ(w.buttonMessageOkOutlet->title(), "OK");
  EXPECT_EQ(w.buttonTurnBluetoothOnOutlet->title(), "Turn Bluetooth on");
  EXPECT_FALSE(w.window->isVisible());

  // The controls sit in their views: hiding a view hides what it holds.
  EXPECT_TRUE(isShown(*w.buttonPairNewDeviceOutlet));
  EXPECT_FALSE(isShown(*w.textFieldPassword));
  EXPECT_FALSE(isShown(*w.buttonMessageOkOutlet));
  // Only the outer view changes, and the button inside it becomes visible without being touched.
  in.viewTypePassword->setHidden(false);
  EXPECT_TRUE(isShown(*w.buttonSendPasswordOutlet));
  in.viewPairNewDevice->setHidden(true);
  EXPECT_FALSE(isShown(*w.spinnerResquestDeviceInfo));
  EXPECT_EQ(visibleView(preferencesState(in)), "password");
}

// The interface holds every recording widget of the window, each in its own place.
TEST(InterfaceLoader, TheInterfaceHoldsTheWidgetsEachInItsPlace) {
  InterfaceLoader loader;
  const PreferencesInterface in = loader.loadMainInterface();
  const PreferencesWidgets& w = *loader.preferences();
  // Collects the address of each control checked so far. insert reports false for an address
  // already there, which catches one widget wired to two fields.
  std::set<const void*> distinct;
  // Each control: the interface holds the very widget, and no other control is it.
  const auto expectHeld = [&](const char* name, const auto& held, const auto& widget) {
    // Checked first because two null pointers would compare equal and pass the next line.
    EXPECT_NE(widget, nullptr) << name;
    EXPECT_EQ(held, widget) << name;
    EXPECT_TRUE(distinct.insert(widget.get()).second) << name << " is another control too";
  };
  // A control added to the interface needs its own line here, since nothing lists the fields
  // automatically.
  expectHeld("window", in.window, w.window);
  expectHeld("scrollViewPairedDevices", in.scrollViewPairedDevices, w.scrollViewPairedDevices);
  expectHeld("tableViewPairedDevices", in.tableViewPairedDevices, w.tableViewPairedDevices);
  expectHeld("viewPairNewDevice", in.viewPairNewDevice, w.viewPairNewDevice);
  expectHeld("spinnerResquestDeviceInfo", in.spinnerResquestDeviceInfo, w.spinnerResquestDeviceInfo);
  expectHeld("buttonPairNewDeviceOutlet", in.buttonPairNewDeviceOutlet, w.buttonPairNewDeviceOutlet);
  expectHeld("viewTypePassword", in.viewTypePassword, w.viewTypePassword);
  expectHeld("textFieldPassword", in.textFieldPassword, w.textFieldPassword);
  expectHeld("spinnerSendPassword", in.spinnerSendPassword, w.spinnerSendPassword);
  expectHeld("buttonSendPasswordOutlet", in.buttonSendPasswordOutlet, w.buttonSendPasswordOutlet);
  expectHeld("userImage", in.userImage, w.userImage);
  expectHeld("labelInvalidPassword", in.labelInvalidPassword, w.labelInvalidPassword);
  expectHeld("viewMessage", in.viewMessage, w.viewMessage);
  expectHeld("labelMessage", in.labelMessage, w.labelMessage);
  expectHeld("buttonMessageOkOutlet", in.buttonMessageOkOutlet, w.buttonMessageOkOutlet);
  expectHeld("buttonTurnBluetoothOnOutlet", in.buttonTurnBluetoothOnOutlet, w.buttonTurnBluetoothOnOutlet);

  const LockScreenInterface overlay = loader.loadLockScreenInterface();
  EXPECT_EQ(overlay.window, loader.lockScreen()->window);
  EXPECT_EQ(overlay.userImage, loader.lockScreen()->userImage);
}

TEST(InterfaceLoader, SnapshotFollowsTheControlsAndNeverShowsThePassword) {
  InterfaceLoader loader;
  PreferencesInterface in = loader.loadMainInterface();
  const PreferencesWidgets& w = *loader.preferences();
  in.viewPairNewDevice->setHidden(true);
  in.viewMessage->setHidden(false);
  in.labelMessage->setStringValue("This device has already been paired.");
  in.labelMessage->setHidden(false);
  // Shown just long enough to type, because a field inside a hidden view refuses typing. The view
  // is hidden again below so that only the message view is visible in the first snapshot.
  in.viewTypePassword->setHidden(false);
  ASSERT_TRUE(w.textFieldPassword->type("hunter2"));
  in.viewTypePassword->setHidden(true);
  // The field takes the focus while its view is hidden, and the snapshot must report it all the
  // same.
  in.window->makeFirstResponder(in.textFieldPassword.get());
  auto picture = std::make_shared<TestImage>();
  in.userImage->setImage(picture);
  // Border 1, radius 42 and clipping come back in the text as "layer(border 1 radius 42 clips)".
  in.userImage->setLayerStyle({1.0, 42.0, true});

  PreferencesState state = preferencesState(in);
  EXPECT_EQ(visibleView(state), "message: This device has already been paired.");
  EXPECT_FALSE(state.textFieldPasswordEmpty);
  EXPECT_TRUE(state.textFieldPasswordFocused);
  EXPECT_EQ(state.userImagePicture, picture);
  const std::string text = describe(state);
  EXPECT_NE(text.find("textFieldPassword=typed,enabled,focused"), std::string::npos) << text;
  EXPECT_NE(text.find("userImage=picture(64x48),layer(border 1 radius 42 clips)"), std::string::npos) << text;
  EXPECT_NE(text.find("labelMessage=\"This device has already been paired.\",shown"), std::string::npos) << text;
  // describe says "typed" in place of the content, so a snapshot printed by a failing test does
  // not reveal what was entered.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;

  in.viewTypePassword->setHidden(false);
  // When two views are visible at once, both are named, joined by " + ", so a wrong overlap shows
  // up in a comparison.
  EXPECT_EQ(visibleView(preferencesState(in)), "password + message: This device has already been paired.");

  // The copy shares the widgets, but resetting its pointer leaves the original interface whole. A
  // snapshot with a control missing is refused instead of leaving it out.
  PreferencesInterface missing = in;
  missing.labelMessage.reset();
  EXPECT_THROW(preferencesState(missing), std::invalid_argument);
}

TEST(InterfaceLoader, LockScreenLoadsAreCountedAndStartAtTheDocumentedFrame) {
  InterfaceLoader loader;
  // Null until the first load, so a test can tell that the lock screen was never asked for.
  EXPECT_EQ(loader.lockScreen(), nullptr);
  LockScreenInterface overlay = loader.loadLockScreenInterface();
  EXPECT_EQ(loader.lockScreenInterfaceLoads(), 1u);
  EXPECT_EQ(overlay.userImage->frame(), InterfaceLoader::kLockScreenUserImageFrame);
  EXPECT_EQ(overlay.userImage->image(), nullptr);
  const Window& window = *loader.lockScreen()->window;
  EXPECT_TRUE(window.isOpaque());
  EXPECT_EQ(window.level(), WindowLevel::Normal);
  EXPECT_FALSE(window.isVisible());
  // The two interfaces are counted separately, so loading the lock screen leaves this at zero.
  EXPECT_EQ(loader.mainInterfaceLoads(), 0u);
}

}  // namespace
}  // namespace brackwell::sim
