// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/tray_presence.h"

namespace brackwell::program {

TrayReaction TrayPresence::trayChanged(bool available) {
  const bool first = !answered_;
  answered_ = true;
  available_ = available;
  // Only the first answer opens the window: a tray that goes away later leaves the
  // program as the user left it, with the hint in place for the next time it opens.
  return TrayReaction{.showHint = !available,
                      .openPreferences = first && (!available || !phonePaired_) && !background_};
}

bool TrayPresence::windowClosed() {
  // Before the first answer the tray is not known to be missing: nothing to tell.
  if (!answered_ || available_ || toldStillRunning_) return false;
  toldStillRunning_ = true;
  return true;
}

}  // namespace brackwell::program
