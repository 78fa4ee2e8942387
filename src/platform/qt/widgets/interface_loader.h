#pragma once
// The two windows on Qt Widgets, built in code with layouts (they grow with the font and
// the screen's scale) and drawn in the desktop theme's colours.
//
// Preferences window (every control's objectName is its outlet name):
//   scrollViewPairedDevices        the paired phones, one row each: name, "Remove"
//     tableViewPairedDevices
//   viewPairNewDevice              shown when the window is first loaded
//     buttonPairNewDeviceOutlet    "Pair new device"
//     spinnerResquestDeviceInfo    stopped, hidden
//   viewTypePassword               hidden
//     userImage                    the account picture
//     textFieldPassword            echo mode Password
//     buttonSendPasswordOutlet     "Send"  (Return in the field presses it)
//     spinnerSendPassword          stopped, hidden
//     labelInvalidPassword         hidden, kInvalidPasswordText
//   viewMessage                    hidden
//     labelMessage                 hidden, empty
//     buttonMessageOkOutlet        "OK"
//   labelTrayHint                  hidden: how to open the window again without a tray
//
// Lock-screen overlay: a frameless, translucent window that stays on top, with one
// image view (`userImage`) for the radar frames.

#include <QPointer>

#include <memory>
#include <string_view>

#include "platform/widgets.h"

class QLabel;
class QWidget;

namespace brackwell::qtui {

class QtInterfaceLoader final : public InterfaceLoader {
 public:
  static constexpr std::string_view kInvalidPasswordText = "Wrong password. Try again.";
  static constexpr std::string_view kTrayHintText =
      "Brackwell has no icon in the top bar on this desktop: start it again from the applications menu to "
      "open this window.";

  // Each call builds a new window with new controls.
  PreferencesInterface loadMainInterface() override;
  LockScreenInterface loadLockScreenInterface() override;

  // Shows or hides, in the Preferences window, the line that says how to open the
  // window again when no tray shows our icon. It holds for windows loaded later too.
  void setTrayHint(bool shown);

  // The windows of the last loads, or null.
  QWidget* preferencesWindow() const;
  QWidget* lockScreenWindow() const;

 private:
  bool trayHint_ = false;
  PreferencesInterface preferences_;
  LockScreenInterface lockScreen_;
  QPointer<QLabel> trayHintLabel_;
};

}  // namespace brackwell::qtui
