// SPDX-License-Identifier: GPL-3.0-or-later
// Window blur: a translucent window whose background the window server blurs.

#include "host/brackwell_system_utils.h"

namespace brackwell {

void BrackwellSystemUtils::enableBlurForWindow(Window& window) {
  window.setOpaque(false);
  window.setBackgroundColor(Color{1.0, 0.5});
  window.setBackgroundBlurRadius(20);
}

}  // namespace brackwell
