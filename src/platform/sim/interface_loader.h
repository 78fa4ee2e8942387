// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated interface files: the Preferences window and the lock-screen overlay,
// built from recording widgets, and a snapshot of the Preferences controls that can
// be compared with the expected state of each view.
//
// Preferences window layout (content view of the window):
//   scrollViewPairedDevices
//     tableViewPairedDevices        rows: "Cell" views (text field, remove button)
//   viewPairNewDevice               shown when the window is first loaded
//     buttonPairNewDeviceOutlet     "Pair New Device"
//     spinnerResquestDeviceInfo     stopped, hidden
//   viewTypePassword                hidden
//     labelPairingPhone             empty: the phone being paired
//     userImage                     no image, no layer
//     textFieldPassword             secure, empty
//     buttonSendPasswordOutlet      "Send"
//     spinnerSendPassword           stopped, hidden
//     labelInvalidPassword          hidden, kInvalidPasswordText
//   viewMessage                     hidden
//     labelMessage                  hidden, empty
//     buttonMessageOkOutlet         "OK"
//     buttonTurnBluetoothOnOutlet   "Turn Bluetooth on", hidden
// Every control starts enabled; the window starts closed, opaque, at the normal level.
// The buttons have no action until their owner connects them.
//
// Lock-screen overlay: a closed, opaque window at the normal level whose content view
// holds `userImage` at kLockScreenUserImageFrame, without an image.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/widgets.h"
#include "platform/widgets.h"

namespace brackwell::sim {

// The recording widgets the simulated interface files are built from.
struct RecordingKinds {
  using Window = sim::Window;
  using View = sim::View;
  using ScrollView = sim::ScrollView;
  using TableView = sim::TableView;
  using ProgressIndicator = sim::ProgressIndicator;
  using Button = sim::Button;
  using SecureTextField = sim::SecureTextField;
  using ImageView = sim::ImageView;
  using Label = sim::Label;
};

// The controls of the windows as recording widgets (the same objects the interface
// hands to its owner; interfaceOf gives them as the core holds them).
using PreferencesWidgets = PreferencesControls<RecordingKinds>;
using LockScreenWidgets = LockScreenControls<RecordingKinds>;

class InterfaceLoader : public brackwell::InterfaceLoader {
 public:
  // Where the overlay's image view sits in its window when the window is loaded.
  static constexpr Rect kLockScreenUserImageFrame{40, 60, 110, 110};
  static constexpr std::string_view kInvalidPasswordText = "Wrong password, please try again.";

  // Each call builds a new window with new controls, as loading an interface file
  // again would.
  PreferencesInterface loadMainInterface() override;
  LockScreenInterface loadLockScreenInterface() override;

  std::size_t mainInterfaceLoads() const { return mainLoads_; }
  std::size_t lockScreenInterfaceLoads() const { return lockScreenLoads_; }
  // The controls of the last load, or null before the first.
  const PreferencesWidgets* preferences() const { return preferences_ ? &*preferences_ : nullptr; }
  const LockScreenWidgets* lockScreen() const { return lockScreen_ ? &*lockScreen_ : nullptr; }

 private:
  std::size_t mainLoads_ = 0;
  std::size_t lockScreenLoads_ = 0;
  std::optional<PreferencesWidgets> preferences_;
  std::optional<LockScreenWidgets> lockScreen_;
};

// The state of every Preferences control that the views are judged by. "Shown" is
// the control's own hidden flag (the views that hold a control are judged by their
// own fields). The password field is described only as empty or typed.
struct PreferencesState {
  bool viewPairNewDeviceShown = false;
  bool buttonPairNewDeviceOutletEnabled = false;
  bool spinnerResquestDeviceInfoShown = false;
  bool spinnerResquestDeviceInfoAnimating = false;
  bool tableViewPairedDevicesEnabled = false;
  bool viewTypePasswordShown = false;
  std::shared_ptr<const Image> userImagePicture;
  std::optional<LayerStyle> userImageLayer;
  bool textFieldPasswordEmpty = true;
  bool textFieldPasswordEnabled = false;
  bool textFieldPasswordFocused = false;  // the window's first responder
  bool buttonSendPasswordOutletEnabled = false;
  bool spinnerSendPasswordShown = false;
  bool spinnerSendPasswordAnimating = false;
  bool labelInvalidPasswordShown = false;
  bool viewMessageShown = false;
  bool labelMessageShown = false;
  std::string labelMessageText;
  bool buttonTurnBluetoothOnShown = false;
  bool buttonTurnBluetoothOnEnabled = false;

  // Every control at rest, as after resetViews: the views hidden, the controls enabled.
  static PreferencesState atRest() {
    PreferencesState s;
    s.buttonPairNewDeviceOutletEnabled = true;
    s.tableViewPairedDevicesEnabled = true;
    s.textFieldPasswordEnabled = true;
    s.buttonSendPasswordOutletEnabled = true;
    s.buttonTurnBluetoothOnEnabled = true;
    return s;
  }

  friend bool operator==(const PreferencesState&, const PreferencesState&) = default;
};

// Reads the controls. The window and the image view must be recording widgets (the
// focus and the layer are read from them); throws std::invalid_argument when a control
// is missing or is not one.
PreferencesState preferencesState(const PreferencesInterface& interface);
PreferencesState preferencesState(const PreferencesWidgets& widgets);

// One line, a name=state word per control in the window's order, e.g.
// "viewPairNewDevice=shown buttonPairNewDeviceOutlet=enabled
//  spinnerResquestDeviceInfo=stopped,hidden ... labelMessage=empty,hidden
//  buttonTurnBluetoothOnOutlet=enabled,hidden".
std::string describe(const PreferencesState& state);
// The view that shows: "pair-new-device", "password", "message: <text>" or "none";
// several shown views are joined with " + ". The message's "Turn Bluetooth on" is not
// named here (describe names it).
std::string visibleView(const PreferencesState& state);

std::ostream& operator<<(std::ostream& out, const PreferencesState& state);

}  // namespace brackwell::sim
