// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BrackwellSystemUtils: stateless system operations. Callers make one per call.
//
// Window blur    (host/window_blur.cpp)
// Display wake   (host/screen_unlock.cpp)
// Launch at login (host/launch_at_login.cpp)

#include "platform/platform.h"

namespace brackwell {

class BrackwellSystemUtils {
 public:
  explicit BrackwellSystemUtils(Platform& platform) : platform_(platform) {}

  // --- Window blur (host/window_blur.cpp) --------------------------------------------
  void enableBlurForWindow(Window& window);

  // --- Display wake (host/screen_unlock.cpp) -----------------------------------------
  void wakeDisplay();

  // --- Launch at login (host/launch_at_login.cpp) ------------------------------------
  void addLoginItem();
  void removeLoginItem();
  void setLaunchOnLogin(bool flag);
  bool launchOnLogin();

 private:
  Platform& platform_;
};

}  // namespace brackwell
