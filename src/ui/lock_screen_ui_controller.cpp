// SPDX-License-Identifier: GPL-3.0-or-later
// The lock-screen overlay: a see-through window above the lock screen in which the
// radar frames loop while it shows. The frames are loaded once, with the window; the
// frame timer runs only while the window shows, so an idle process never wakes for it.

#include "ui/lock_screen_ui_controller.h"

#include <string>

#include "vault/brackwell_utils.h"

namespace brackwell {
namespace {

constexpr int kAnimationFrameCount = 36;
constexpr double kAnimationFrameInterval = 0.05;

}  // namespace

LockScreenUIController::LockScreenUIController(Platform& platform) : platform_(platform) {}

LockScreenUIController::~LockScreenUIController() {
  if (frameTimer_) frameTimer_->invalidate();
}

void LockScreenUIController::showWindow() {
  showing_ = true;
  if (platform_.application == nullptr || !platform_.application->canShowWindowAboveLockScreen()) return;
  if (!interface_.window) {
    if (platform_.interfaceLoader == nullptr) return;
    interface_ = platform_.interfaceLoader->loadLockScreenInterface();
    if (!interface_.window) return;
    windowDidLoad();
  } else if (!frameTimer_ || !frameTimer_->isValid()) {
    changeAnimationImage();
  }
  interface_.window->makeKeyAndOrderFront();
}

void LockScreenUIController::closeWindow() {
  showing_ = false;
  if (frameTimer_) frameTimer_->invalidate();
  frameTimer_.reset();
  if (interface_.window) interface_.window->close();
}

void LockScreenUIController::windowDidLoad() {
  if (Window* overlay = window()) {
    overlay->setBackgroundColor(Color::clear());
    overlay->setOpaque(false);
    overlay->setLevel(WindowLevel::AboveLockScreen);
  }

  if (ImageView* view = userImage(); view != nullptr && BrackwellUtils(platform_).getOsVersion() == "10.10") {
    Rect frame = view->frame();
    frame.width = 72;
    frame.height = 72;
    view->setFrame(frame);

    frame = view->frame();
    frame.x += 5;
    view->setFrame(frame);

    frame = view->frame();
    frame.y += 6;
    view->setFrame(frame);
  }

  startUserImageAnimation();
}

void LockScreenUIController::startUserImageAnimation() {
  for (int n = 1; n <= kAnimationFrameCount; ++n) {
    const std::string name = "radar" + std::to_string(n);
    std::shared_ptr<const Image> frame = platform_.bundle != nullptr ? platform_.bundle->imageNamed(name) : nullptr;
    if (frame) {
      animationImages.push_back(std::move(frame));
    } else if (platform_.systemLog != nullptr) {
      platform_.systemLog->log("Missing animation frame " + name);
    }
  }
  animationImagesIndex = 0;
  changeAnimationImage();
}

void LockScreenUIController::changeAnimationImage() {
  // With no frame there is nothing to show and nothing to schedule.
  if (animationImages.empty()) return;
  if (animationImagesIndex < 0 || animationImagesIndex >= static_cast<long>(animationImages.size())) {
    animationImagesIndex = 0;
  }
  if (ImageView* view = userImage()) view->setImage(animationImages[static_cast<std::size_t>(animationImagesIndex)]);
  ++animationImagesIndex;

  // The chain goes on only while the overlay shows; closing it invalidates the timer.
  if (platform_.runLoop == nullptr || !showing_) return;
  frameTimer_ = platform_.runLoop->scheduledTimer(
      kAnimationFrameInterval,
      [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) changeAnimationImage();
      },
      false);
}

}  // namespace brackwell
