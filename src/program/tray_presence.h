// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program does as it learns whether a tray shows its icon. Without a tray the
// Preferences window is the only way in: it opens at start (unless the program was started
// to the background), stands in for the tray menu and says how to open it again. On a first
// run, with no phone paired, Preferences opens at start beside the tray icon too: it says
// what to do, where a lone icon would say nothing. A tray
// host that comes later takes the icon and the window's stand-ins go. Closing the window
// without a tray leaves Brackwell running, as it must to unlock the screen: the first
// time, a notification says so.

namespace brackwell::program {

struct TrayReaction {
  bool showHint = false;         // Preferences stands in for the tray and says how to reopen it
  bool openPreferences = false;  // open the window now
  friend bool operator==(const TrayReaction&, const TrayReaction&) = default;
};

class TrayPresence {
 public:
  // `background`: started with --background (the autostart entry), which shows no window.
  // `phonePaired`: at least one phone is paired as the program starts.
  explicit TrayPresence(bool background, bool phonePaired = true)
      : background_(background), phonePaired_(phonePaired) {}

  // The first call is the first answer about the tray; later calls are changes.
  TrayReaction trayChanged(bool available);

  // The user closed Preferences: true when that is to be told (the first close while
  // no tray is known to show the icon).
  bool windowClosed();

 private:
  bool background_;
  bool phonePaired_;
  bool answered_ = false;
  bool available_ = false;
  bool toldStillRunning_ = false;
};

}  // namespace brackwell::program
