// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/application.h"

#include <stdexcept>
#include <utility>

namespace brackwell::sim {

// --- Alert ---------------------------------------------------------------------------

void Alert::beginSheetModalForWindow(brackwell::Window& window, std::function<void(long response)> completion) {
  // Checked before anything is stored, so a second call leaves the showing sheet with its own
  // window and completion.
  if (sheetWindow_ != nullptr) throw std::logic_error("beginSheetModalForWindow: the alert is already showing");
  // Only the address is kept; the alert does not own the window.
  sheetWindow_ = &window;
  completion_ = std::move(completion);
  ++sheetCount_;
}

// Both fields are cleared before the completion runs, so from inside it the alert already counts
// as not showing and a new sheet can begin without the logic_error.
bool Alert::respond(long response) {
  if (sheetWindow_ == nullptr) return false;
  sheetWindow_ = nullptr;
  // Taken out first: the completion may show this alert again.
  std::function<void(long)> completion = std::move(completion_);
  // A moved-from std::function has an unspecified value, so it is emptied explicitly. This must
  // come before the call, or it would wipe a completion stored by a sheet begun from inside it.
  completion_ = nullptr;
  if (completion) completion(response);
  return true;
}

// The range check comes first, so a bad index throws even when no sheet is showing; a good index
// then returns false.
bool Alert::pressButton(std::size_t index) {
  if (index >= buttonTitles_.size()) {
    throw std::out_of_range("pressButton: the alert has " + std::to_string(buttonTitles_.size()) +
                            " buttons, no button " + std::to_string(index));
  }
  return respond(kAlertFirstButtonReturn + static_cast<long>(index));
}

// --- Menu ----------------------------------------------------------------------------

bool MenuItem::choose() {
  if (separator_ || !action_) return false;
  // Runs a copy, so the function stays alive even if the action releases the menu that owns this
  // item. No member is touched after the call.
  std::function<void()> action = action_;
  action();
  return true;
}

brackwell::MenuItem& Menu::addItem(std::string_view title, std::function<void()> action) {
  items_.push_back(std::make_unique<MenuItem>(std::string(title), std::move(action)));
  return *items_.back();
}

void Menu::addSeparator() { items_.push_back(std::make_unique<MenuItem>(std::string(), nullptr, true)); }

MenuItem* Menu::itemWithTitle(std::string_view title) {
  for (const auto& item : items_) {
    // Separators have an empty title, so without the flag a search for "" could return one.
    if (!item->isSeparator() && item->title() == title) return item.get();
  }
  return nullptr;
}

std::vector<const MenuItem*> Menu::items() const {
  std::vector<const MenuItem*> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.get());
  return out;
}

bool Menu::chooseItem(std::string_view title) {
  MenuItem* item = itemWithTitle(title);
  // Also false when the item is found but was added with an empty action.
  return item != nullptr && item->choose();
}

// --- Application ---------------------------------------------------------------------

void Application::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  policyHistory_.push_back(policy);
}

void Application::terminate() {
  // Only the step from 0 to 1 goes on, so a terminate() made from inside the handler is counted
  // and returns here. A handler set after the first request does not run.
  if (++terminateCount_ != 1) return;
  if (terminationHandler_) {
    std::function<void()> handler = std::move(terminationHandler_);
    terminationHandler_ = nullptr;
    handler();
  }
}

std::shared_ptr<brackwell::StatusItem> Application::statusItemWithVariableLength() {
  statusItems_.push_back(std::make_shared<StatusItem>());
  return statusItems_.back();
}

std::shared_ptr<brackwell::Menu> Application::makeMenu() {
  menus_.push_back(std::make_shared<Menu>());
  return menus_.back();
}

std::shared_ptr<brackwell::Alert> Application::makeAlert() {
  alerts_.push_back(std::make_shared<Alert>());
  return alerts_.back();
}

Alert* Application::showingAlert(const brackwell::Window* window) const {
  // Walks from the newest alert back, so with several sheets up the one made last wins.
  for (auto it = alerts_.rbegin(); it != alerts_.rend(); ++it) {
    const Alert& alert = **it;
    if (alert.isShowingSheet() && (window == nullptr || alert.sheetWindow() == window)) return it->get();
  }
  return nullptr;
}

}  // namespace brackwell::sim
