// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated application object: it records what the product asks of the
// application and the window server (activation policy, activation, termination) and
// makes recording status items, menus and alerts that a test or the demo operates as
// the user would: choosing a menu item, answering an alert sheet.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/widgets.h"

namespace brackwell::sim {

class Alert : public brackwell::Alert {
 public:
  void setMessageText(std::string_view text) override { messageText_ = text; }
  void addButtonWithTitle(std::string_view title) override { buttonTitles_.emplace_back(title); }
  // Records the sheet on `window` and keeps the completion until the sheet is
  // answered. Throws std::logic_error while this alert is already showing a sheet.
  void beginSheetModalForWindow(brackwell::Window& window, std::function<void(long response)> completion) override;

  const std::string& messageText() const { return messageText_; }
  const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
  bool isShowingSheet() const { return sheetWindow_ != nullptr; }
  // The window the sheet is showing on, or null.
  brackwell::Window* sheetWindow() const { return sheetWindow_; }
  // How many times the alert has been shown as a sheet.
  std::size_t sheetCount() const { return sheetCount_; }

  // Ends the showing sheet with `response`: the sheet goes away, then the completion
  // runs, once. Returns false (and does nothing) when no sheet is showing.
  bool respond(long response);
  // Presses the button at `index` (0 for the first): responds kAlertFirstButtonReturn
  // + index. Throws std::out_of_range for a button the alert does not have.
  bool pressButton(std::size_t index);

 private:
  std::string messageText_;
  std::vector<std::string> buttonTitles_;
  brackwell::Window* sheetWindow_ = nullptr;
  std::function<void(long)> completion_;
  std::size_t sheetCount_ = 0;
};

class MenuItem : public brackwell::MenuItem {
 public:
  MenuItem(std::string title, std::function<void()> action, bool isSeparator = false)
      : title_(std::move(title)), action_(std::move(action)), separator_(isSeparator) {}

  std::string title() const { return title_; }
  bool isSeparator() const { return separator_; }
  bool state() const override { return state_; }
  void setState(bool on) override { state_ = on; }

  // Chooses the item as the user would: runs its action. A separator cannot be
  // chosen; returns whether an action ran.
  bool choose();

 private:
  std::string title_;
  std::function<void()> action_;
  bool separator_;
  bool state_ = false;
};

class Menu : public brackwell::Menu {
 public:
  brackwell::MenuItem& addItem(std::string_view title, std::function<void()> action) override;
  void addSeparator() override;
  // The first item (not a separator) with the title, or null.
  MenuItem* itemWithTitle(std::string_view title);

  // The items in menu order, separators included.
  std::vector<const MenuItem*> items() const;
  std::size_t numberOfItems() const { return items_.size(); }
  // Chooses the item with the title as the user would. Returns false when the menu
  // has no such item.
  bool chooseItem(std::string_view title);

 private:
  std::vector<std::unique_ptr<MenuItem>> items_;  // stable addresses for addItem's reference
};

class StatusItem : public brackwell::StatusItem {
 public:
  void setImage(std::shared_ptr<const Image> image) override { image_ = std::move(image); }
  void setMenu(std::shared_ptr<brackwell::Menu> menu) override { menu_ = std::move(menu); }

  const std::shared_ptr<const Image>& image() const { return image_; }
  const std::shared_ptr<brackwell::Menu>& menu() const { return menu_; }
  // The attached menu when it is a recording one, else null.
  Menu* simMenu() const { return dynamic_cast<Menu*>(menu_.get()); }

 private:
  std::shared_ptr<const Image> image_;
  std::shared_ptr<brackwell::Menu> menu_;
};

class Application : public brackwell::Application {
 public:
  // The policy the bundle gives the process at start: a menu-bar application starts
  // without a Dock icon.
  explicit Application(ActivationPolicy initialPolicy = ActivationPolicy::Accessory)
      : policy_(initialPolicy) {}

  void setActivationPolicy(ActivationPolicy policy) override;
  void activateIgnoringOtherApps() override { ++activateCount_; }
  // Records the request; the first request runs the termination handler (the
  // application delegate's applicationWillTerminate), later ones do nothing more.
  void terminate() override;
  std::shared_ptr<brackwell::StatusItem> statusItemWithVariableLength() override;
  std::shared_ptr<brackwell::Menu> makeMenu() override;
  std::shared_ptr<brackwell::Alert> makeAlert() override;
  bool canShowWindowAboveLockScreen() const override { return aboveLockScreen_; }

  // Whether this desktop lets a window show above its lock screen (it does by default).
  void setCanShowWindowAboveLockScreen(bool can) { aboveLockScreen_ = can; }
  // Runs once, at the first terminate().
  void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }

  ActivationPolicy activationPolicy() const { return policy_; }
  // Every policy set, in order (the initial policy is not included).
  const std::vector<ActivationPolicy>& activationPolicyHistory() const { return policyHistory_; }
  std::size_t activateCount() const { return activateCount_; }
  bool terminateRequested() const { return terminateCount_ > 0; }
  std::size_t terminateCount() const { return terminateCount_; }

  const std::vector<std::shared_ptr<StatusItem>>& statusItems() const { return statusItems_; }
  const std::vector<std::shared_ptr<Menu>>& menus() const { return menus_; }
  const std::vector<std::shared_ptr<Alert>>& alerts() const { return alerts_; }
  // The alert showing a sheet (on `window`, when one is given), or null; the most
  // recently made one when several show.
  Alert* showingAlert(const brackwell::Window* window = nullptr) const;

 private:
  ActivationPolicy policy_;
  bool aboveLockScreen_ = true;
  std::vector<ActivationPolicy> policyHistory_;
  std::size_t activateCount_ = 0;
  std::size_t terminateCount_ = 0;
  std::function<void()> terminationHandler_;
  std::vector<std::shared_ptr<StatusItem>> statusItems_;
  std::vector<std::shared_ptr<Menu>> menus_;
  std::vector<std::shared_ptr<Alert>> alerts_;
};

}  // namespace brackwell::sim
