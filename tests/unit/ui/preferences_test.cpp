// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences window: the state of every control after each switch, the styling,
// and the table.

#include <gtest/gtest.h>

#include <functional>

#include "simulated/simulated_product.h"
#include "vault/brackwell_utils.h"

namespace brackwell::sim {
namespace {

// Checks the Preferences window of a whole simulated product. The switch tests are table-driven: a
// row performs an action on a freshly launched product and then edits a copy of the rest state
// into what the window should look like, and the two states are compared as a whole. A control
// that a row does not mention must therefore still have its rest value, which catches leftovers
// from an earlier view. The remaining tests launch a product of their own and look at the picture,
// styling, setup mode and table.
constexpr const char* kPassword = "open sesame";

// Expect also receives the product, because some expected values, such as the avatar image, have
// to come from that product's own bundle.
struct SwitchCase {
  const char* name;
  std::function<void(SimulatedProduct&)> act;
  std::function<void(PreferencesState&, SimulatedProduct&)> expect;  // changes from the rest state
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

const LayerStyle kRoundedPicture{.borderWidth = 1.0, .cornerRadius = 42.0, .masksToBounds = true};

// The password view as it first shows.
void passwordView(PreferencesState& e, SimulatedProduct& s) {
  // Has to be cleared, since the test body turns this view on before it calls expect.
  e.viewPairNewDeviceShown = false;
  e.viewTypePasswordShown = true;
  // The avatar is the fallback here: these rows give the account no picture.
  e.userImagePicture = s.bundle.imageNamed("avatar");
  e.userImageLayer = kRoundedPicture;
  e.textFieldPasswordFocused = true;
}

const SwitchCase kSwitches[] = {
    {"PairNewDevice", [](SimulatedProduct& s) { s.app->switchToSetupView(); },
     [](PreferencesState& e, SimulatedProduct&) { e.viewPairNewDeviceShown = true; }},
    {"PairingScanRunning", [](SimulatedProduct& s) { s.preferences().buttonPairNewDeviceOutlet->performClick(); },
     [](PreferencesState& e, SimulatedProduct&) {
       e.viewPairNewDeviceShown = true;
       e.buttonPairNewDeviceOutletEnabled = false;
       e.spinnerResquestDeviceInfoShown = true;
       e.spinnerResquestDeviceInfoAnimating = true;
       e.tableViewPairedDevicesEnabled = false;
     }},
    {"Password", [](SimulatedProduct& s) { s.app->switchToPasswordView(); }, passwordView},
    {"WrongPassword",
     [](SimulatedProduct& s) {
       s.app->switchToPasswordView();
       s.preferences().textFieldPassword->type("not it");
       s.preferences().buttonSendPasswordOutlet->performClick();
       s.loop.runFor(0.01);  // the account answers the check
     },
     [](PreferencesState& e, SimulatedProduct& s) {
       passwordView(e, s);
       // A refused password stays in the field, which remains enabled and focused for another try.
       e.textFieldPasswordEmpty = false;
       e.labelInvalidPasswordShown = true;
     }},
    {"PasswordBeingSent",
     [](SimulatedProduct& s) {
       s.app->switchToPasswordView();
       s.preferences().textFieldPassword->type(kPassword);
       s.preferences().buttonSendPasswordOutlet->performClick();
       // The state is read while the sending is still under way, so the spinner runs and the field
       // and button are disabled.
       s.loop.runFor(0.01);  // the account answers the check
     },
     [](PreferencesState& e, SimulatedProduct& s) {
       passwordView(e, s);
       e.textFieldPasswordEmpty = false;
       e.textFieldPasswordEnabled = false;
       e.buttonSendPasswordOutletEnabled = false;
       e.spinnerSendPasswordShown = true;
       e.spinnerSendPasswordAnimating = true;
     }},
    {"Message", [](SimulatedProduct& s) { s.app->switchToMessageView("Something to say"); },
     [](PreferencesState& e, SimulatedProduct&) {
       e.viewPairNewDeviceShown = false;
       e.viewMessageShown = true;
       e.labelMessageShown = true;
       e.labelMessageText = "Something to say";
     }},
    {"EmptyMessage", [](SimulatedProduct& s) { s.app->switchToMessageView(""); },
     [](PreferencesState& e, SimulatedProduct&) {
       // An empty message still switches views and shows its label; the text is left at its rest
       // value.
       e.viewPairNewDeviceShown = false;
       e.viewMessageShown = true;
       e.labelMessageShown = true;
     }},
    {"BackFromAMessage",
     [](SimulatedProduct& s) {
       s.app->switchToMessageView("Something to say");
       // OK must undo the whole message view: the label's visibility and text are compared with
       // their rest values too.
       s.preferences().buttonMessageOkOutlet->performClick();
     },
     [](PreferencesState& e, SimulatedProduct&) { e.viewPairNewDeviceShown = true; }},
};

class PreferencesSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PreferencesSwitchTest, LeavesEveryControlAsTheViewWants) {
  SimulatedProduct system(kPassword);
  system.launch();
  GetParam().act(system);
  PreferencesState expected = PreferencesState::atRest();
  expected.viewPairNewDeviceShown = true;  // the window's first view, until a switch
  GetParam().expect(expected, system);
  // Comparing the whole struct means that a new control added to PreferencesState is checked in
  // all rows.
  EXPECT_EQ(preferencesState(system.preferences()), expected);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Views, PreferencesSwitchTest, ::testing::ValuesIn(kSwitches),
                         [](const ::testing::TestParamInfo<SwitchCase>& row) { return std::string(row.param.name); });

TEST(PreferencesTest, TheAccountPictureIsPreferredToTheAvatar) {
  SimulatedProduct system(kPassword);
  // Any image other than the avatar will do; with the avatar itself, the fallback would pass
  // unnoticed.
  auto picture = system.bundle.imageNamed("radar1");
  system.identity.setPicture(SimulatedProduct::kUserId, picture);
  system.launch();
  system.app->switchToPasswordView();
  EXPECT_EQ(system.preferences().userImage->image(), picture);
}

TEST(PreferencesTest, StartUpStylesTheWindowAndTheTable) {
  SimulatedProduct system(kPassword);
  system.launch();
  const auto& p = system.preferences();
  EXPECT_FALSE(p.window->isOpaque());
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(p.window->backgroundColor(), (Color{1.0, 0.5}));
  EXPECT_EQ(p.window->backgroundBlurRadius(), 20);
  EXPECT_EQ(p.window->delegate(), system.app.get());
  EXPECT_FALSE(p.scrollViewPairedDevices->drawsBackground());
  EXPECT_EQ(p.tableViewPairedDevices->backgroundColor(), (Color{1.0, 0.6}));
}

TEST(PreferencesTest, TheCancelWithoutAManagerStillLeavesSetupMode) {
  SimulatedProduct system(kPassword);
  system.launch();
  system.app->isSettingUp = true;
  // Leaving setup mode must not depend on the manager: the flag is set by hand, the manager is
  // dropped, and the switch still has to clear the flag.
  system.app->centralManager.reset();
  system.app->switchToSetupView();
  EXPECT_FALSE(system.app->isSettingUp);
  EXPECT_EQ(visibleView(preferencesState(system.preferences())), "pair-new-device");
}

TEST(PreferencesTest, RowsShowTheNamesAndCannotBeSelected) {
  SimulatedProduct system(kPassword);
  system.launch();
  BrackwellUtils utils(system.platform);
  utils.storePairedDevice("6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C", "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", "One");
  utils.storePairedDevice("11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "Two");
  // The devices were stored through a separate BrackwellUtils on the same platform, so the app has
  // to reload before its table shows them.
  system.app->loadPairedDevices();
  auto& table = *system.preferences().tableViewPairedDevices;
  EXPECT_EQ(table.rowTexts(), (std::vector<std::string>{"Two", "One"}));
  table.clickRow(0);
  // -1 stands for no selection, even straight after a click on an existing row.
  EXPECT_EQ(table.selectedRow(), -1);
}

}  // namespace
}  // namespace brackwell::sim
