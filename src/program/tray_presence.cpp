#include "program/tray_presence.h"

namespace brackwell::program {

TrayReaction TrayPresence::trayChanged(bool available) {
  const bool first = !answered_;
  answered_ = true;
  // Only the first answer opens the window: a tray that goes away later leaves the
  // program as the user left it, with the hint in place for the next time it opens.
  return TrayReaction{.showHint = !available, .openPreferences = first && !available && !background_};
}

}  // namespace brackwell::program
