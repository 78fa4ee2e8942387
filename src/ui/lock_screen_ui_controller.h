// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock-screen overlay: a see-through window above the lock screen in which a
// radar animation loops while the computer looks for a paired phone. Where the
// platform cannot show a window above its lock screen, the controller keeps its state
// and shows nothing.

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace brackwell {

class LockScreenUIController {
 public:
  explicit LockScreenUIController(Platform& platform);
  ~LockScreenUIController();
  LockScreenUIController(const LockScreenUIController&) = delete;
  LockScreenUIController& operator=(const LockScreenUIController&) = delete;

  // Loads the window the first time (then windowDidLoad runs) and shows it.
  void showWindow();
  // Closes the window and stops the animation until it shows again.
  void closeWindow();
  // True between showWindow and closeWindow, whether or not a window could show.
  bool isShowing() const { return showing_; }
  // The overlay window; absent until it has been loaded.
  Window* window() const { return interface_.window.get(); }

  void windowDidLoad();
  void startUserImageAnimation();
  void changeAnimationImage();

  std::vector<std::shared_ptr<const Image>> animationImages;
  long animationImagesIndex = 0;
  // The view in which the frames are shown (connected when the window loads).
  ImageView* userImage() const { return interface_.userImage.get(); }

 private:
  Platform& platform_;
  LockScreenInterface interface_;
  bool showing_ = false;
  // The pending frame: it runs only while the overlay shows.
  std::shared_ptr<Timer> frameTimer_;
  // Shared with the pending animation timer, which does nothing once the controller
  // has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brackwell
