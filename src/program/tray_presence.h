#pragma once
// What the program does as it learns whether a tray shows its icon. Without a tray the
// Preferences window is the only way in: it opens at start (unless the program was started
// to the background) and says how to open it again; a tray host that comes later takes the
// icon and the line goes.

namespace brackwell::program {

struct TrayReaction {
  bool showHint = false;         // the line in Preferences on how to reopen the window
  bool openPreferences = false;  // open the window now
  friend bool operator==(const TrayReaction&, const TrayReaction&) = default;
};

class TrayPresence {
 public:
  // `background`: started with --background (the autostart entry), which shows no window.
  explicit TrayPresence(bool background) : background_(background) {}

  // The first call is the first answer about the tray; later calls are changes.
  TrayReaction trayChanged(bool available);

 private:
  bool background_;
  bool answered_ = false;
};

}  // namespace brackwell::program
