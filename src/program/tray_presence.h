// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program does as it learns whether a tray shows its icon. Without a tray the
// Preferences window is the only way in: it opens at start (unless the program was started
// to the background), stands in for the tray menu and says how to open it again; a tray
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
  explicit TrayPresence(bool background) : background_(background) {}

  // The first call is the first answer about the tray; later calls are changes.
  TrayReaction trayChanged(bool available);

  // The user closed Preferences: true when that is to be told (the first close while
  // no tray is known to show the icon).
  bool windowClosed();

 private:
  bool background_;
  bool answered_ = false;
  bool available_ = false;
  bool toldStillRunning_ = false;
};

}  // namespace brackwell::program
