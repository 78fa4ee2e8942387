// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two windows on Qt Widgets, built in code with layouts (they grow with the font and
// the screen's scale) and drawn in the desktop theme's colours.
//
// Preferences window (every control's objectName is its outlet name):
//   scrollViewPairedDevices        the paired phones, one row each: name, "Remove"
//     labelNoPhones                shown instead of the list while no phone is paired:
//                                  what a phone needs and what to do (kNoPhonesText)
//     tableViewPairedDevices       a list of rows, for a screen reader too
//   labelStatus                    the status line ("Ready: ...", "Not ready: ..."), always
//                                  shown, tray or no tray
//   viewPairNewDevice              shown when the window is first loaded
//     buttonPairNewDeviceOutlet    "Pair new device"
//     spinnerResquestDeviceInfo    stopped, hidden
//   viewTypePassword               hidden
//     userImage                    the account picture
//     textFieldPassword            echo mode Password
//     buttonSendPasswordOutlet     "Send"  (Return in the field presses it)
//     spinnerSendPassword          stopped, hidden
//     labelInvalidPassword         hidden, kInvalidPasswordText
//   viewMessage                    hidden; the OK button takes the focus when it shows
//     labelMessage                 hidden, empty; read out by its text
//     buttonTurnBluetoothOnOutlet  "Turn Bluetooth on", hidden: shown beside the message
//                                  that Bluetooth is off, where it can be switched on
//     buttonMessageOkOutlet        "OK"
//   viewWithoutTray                hidden: what the tray menu offers, where no tray shows it
//     checkBoxAutoLaunch           "Auto Launch", the tray menu's choice
//     buttonQuit                   "Quit Brackwell", the tray menu's "Close"; its tooltip
//                                  and description say what quitting stops (kQuitNoteText)
//     labelTrayHint                that Brackwell keeps running, how to open the window again
//
// Lock-screen overlay: a frameless, translucent window that stays on top, with one
// image view (`userImage`) for the radar frames.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/widgets.h"

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace brackwell::qtui {

class QtInterfaceLoader final : public InterfaceLoader {
 public:
  static constexpr std::string_view kInvalidPasswordText = "Wrong password. Try again.";
  static constexpr std::string_view kNoPhonesText =
      "No phone is paired yet. The phone needs Bluetooth LE and a Brackwell phone app: on a Linux phone or "
      "device, run \u201cbrackwell-phone pair\u201d (see \u201cTHE PHONE\u201d in \u201cman brackwell\u201d). "
      "This computer\u2019s Bluetooth must be on. Then press \u201cPair new device\u201d and type the password "
      "of this account.";
  static constexpr std::string_view kTrayHintText =
      "This desktop shows no system tray, so this window stands in for it. Brackwell keeps running when you "
      "close it, to unlock the screen with your phone: start Brackwell again from the applications menu to "
      "come back here, or press \u201cQuit Brackwell\u201d to stop it.";
  // What quitting stops, beside "Quit Brackwell" and under the tray menu's "Close".
  static constexpr std::string_view kQuitNoteText = "Unlocking stops until Brackwell starts again";

  // Each call builds a new window with new controls.
  PreferencesInterface loadMainInterface() override;
  LockScreenInterface loadLockScreenInterface() override;

  // Shows or hides, in the Preferences window, what the tray menu offers where no tray
  // shows our icon: "Auto Launch", a way to quit, and the line that
  // says that Brackwell keeps running and how to open the window again. It holds for
  // windows loaded later too.
  void setWithoutTray(bool withoutTray);
  // The status line that the window shows.
  void setStatusLine(const QString& line);
  // The tray menu's items that the window's controls work: the check box shows and
  // toggles `autoLaunch`'s check mark, the button triggers `quit`. Either may be null.
  void setTrayActions(QAction* autoLaunch, QAction* quit);
  // Called, from the event loop, each time the user closes the Preferences window.
  void onPreferencesClosed(std::function<void()> listener) { closedListener_ = std::move(listener); }

  // The windows of the last loads, or null.
  QWidget* preferencesWindow() const;
  QWidget* lockScreenWindow() const;

 private:
  // The parts of the Preferences window that the loader keeps: the status line, and the
  // part that stands in for the tray (viewWithoutTray).
  QWidget* statusPart(QWidget* window);
  QWidget* withoutTrayPart(QWidget* window);
  void bindTrayActions();

  bool withoutTray_ = false;
  QString statusLine_;
  QPointer<QAction> autoLaunchAction_;
  QPointer<QAction> quitAction_;
  std::function<void()> closedListener_;
  PreferencesInterface preferences_;
  LockScreenInterface lockScreen_;
  QPointer<QWidget> withoutTrayView_;
  QPointer<QLabel> statusLabel_;
  QPointer<QCheckBox> autoLaunchBox_;
  QPointer<QPushButton> quitButton_;
};

}  // namespace brackwell::qtui
