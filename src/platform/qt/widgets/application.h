// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object on Qt Widgets: the tray icon (QSystemTrayIcon) with the
// core's menu and, above it, a line that says what Brackwell is doing; menus, alert
// sheets, termination; and whether a tray host is there to show the icon at all.

#include <QAction>
#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/widgets.h"


class QMenu;
class QSystemTrayIcon;

namespace brackwell::qtui {

class QtMenuItem final : public brackwell::MenuItem {
 public:
  explicit QtMenuItem(QAction* action) : action_(action) {}
  // The check mark is the core's: a click does not toggle it, the action sets it.
  bool state() const override { return state_; }
  void setState(bool on) override;
  QAction* action() const { return action_.data(); }

 private:
  QPointer<QAction> action_;
  bool state_ = false;
};

// A QMenu whose actions reach the core from the event loop. Above the core's items it
// can hold one disabled line of text (the status line) and a separator.
class QtMenu final : public brackwell::Menu {
 public:
  QtMenu();
  ~QtMenu() override;
  brackwell::MenuItem& addItem(std::string_view title, std::function<void()> action) override;
  void addSeparator() override;

  // Shows `text` as the first, disabled line of the menu; an empty text removes it.
  void setStatusLine(const QString& text);
  // Shows `text` as a disabled line right under the item with `title` (what choosing it
  // does); an empty text removes it. A tray host draws no tooltips of a menu's items, so
  // the line is the way that every panel shows it.
  void setItemNote(std::string_view title, const QString& text);
  // The action of the item added with this title, or null.
  QAction* action(std::string_view title) const;
  QMenu* qmenu() const { return menu_.get(); }

 private:
  std::unique_ptr<QMenu> menu_;
  std::vector<std::unique_ptr<QtMenuItem>> items_;  // stable addresses for addItem's reference
  QAction* statusLine_ = nullptr;
  QAction* statusSeparator_ = nullptr;
  std::vector<std::pair<QPointer<QAction>, QAction*>> notes_;  // item, its note
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The tray icon's picture: a name from the desktop's icon theme, which a tray host looks
// up and, for a "-symbolic" one, recolours to suit its panel; for hosts that cannot find
// the name (or take pixels only), the shape of the picture given, painted in a mid-tone
// that shows on light and dark panels alike: grey, or amber when the icon calls for
// attention. Without a name the picture is drawn as it is.
QIcon themedTrayIcon(const QString& themeName, const QImage& picture, bool needsAttention = false);

class QtStatusItem final : public brackwell::StatusItem {
 public:
  // With `attachNow` the tray icon is made at once; else it waits for attach(), when a
  // tray host is known to be there. `iconName`, `needsAttention`: see themedTrayIcon().
  explicit QtStatusItem(bool attachNow = true, QString iconName = {}, bool needsAttention = false);
  ~QtStatusItem() override;
  // A picture held as QtImage. Without one the icon is a generic one of the style, so
  // that the menu stays in reach.
  void setImage(std::shared_ptr<const Image> image) override;
  // Another icon: its theme name, its picture and whether it calls for attention (see
  // themedTrayIcon()). Qt's tray item has no way to send the StatusNotifierItem status
  // NeedsAttention on its own (only with a message), so the icon alone tells it.
  void setIcon(QString themeName, std::shared_ptr<const Image> image, bool needsAttention);
  const QIcon& icon() const { return icon_; }
  void setMenu(std::shared_ptr<brackwell::Menu> menu) override;
  void setStatusLine(const QString& text);
  // What a click on the icon does: see QtApplication::onTrayActivated().
  void setActivationHandler(std::function<void()> handler) { activationHandler_ = std::move(handler); }
  // Makes the tray icon, with the picture, menu and tooltip set so far, and shows it.
  // Qt settles once per process whether its tray icons go to a StatusNotifier host, at
  // the first icon it makes: so the icon is made only once a host is there.
  void attach();
  // The icon, or null before attach().
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  // The attached menu when it is ours, else null.
  QtMenu* menu() const { return dynamic_cast<QtMenu*>(menu_.get()); }

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  QString iconName_;
  bool needsAttention_ = false;
  QIcon icon_;
  std::shared_ptr<brackwell::Menu> menu_;
  QString statusLine_;
  std::function<void()> activationHandler_;
};

// A question shown as a window-modal QMessageBox on its window. The box is owned by
// the window and deletes itself when answered; the completion gets
// kAlertFirstButtonReturn + the index of the button pressed. Closing the box without a
// button (Escape, the close button) answers with the last button.
class QtAlert final : public brackwell::Alert {
 public:
  void setMessageText(std::string_view text) override { messageText_ = text; }
  void addButtonWithTitle(std::string_view title) override { buttonTitles_.emplace_back(title); }
  void beginSheetModalForWindow(brackwell::Window& window, std::function<void(long response)> completion) override;

 private:
  std::string messageText_;
  std::vector<std::string> buttonTitles_;
};

class TrayHostWatcher;

class QtApplication final : public brackwell::Application {
 public:
  // `sessionBus` is where a tray host (a StatusNotifierWatcher with a host registered)
  // is looked for, now and whenever one comes or goes. Without a connected bus the tray
  // icon is made at once and the tray counts as there when Qt says so.
  // `canShowWindowAboveLockScreen` is false on the Linux desktop: no client window can
  // draw above a Wayland lock screen, nor above the X11 lock screens of GNOME and KDE.
  explicit QtApplication(QDBusConnection sessionBus = QDBusConnection(QString()),
                         bool canShowWindowAboveLockScreen = false);
  ~QtApplication() override;
  QtApplication(const QtApplication&) = delete;
  QtApplication& operator=(const QtApplication&) = delete;

  // The Dock and the main menu bar of the original have no counterpart here: a Linux
  // desktop shows a window in its task list whatever the application's "policy", so
  // there is nothing to switch.
  void setActivationPolicy(ActivationPolicy) override {}
  // Raises and activates the application's shown windows.
  void activateIgnoringOtherApps() override;
  // Runs the termination handler (the first time only), then the quit handler: by
  // default it quits the event loop.
  void terminate() override;
  std::shared_ptr<brackwell::StatusItem> statusItemWithVariableLength() override;
  std::shared_ptr<brackwell::Menu> makeMenu() override;
  std::shared_ptr<brackwell::Alert> makeAlert() override;
  bool canShowWindowAboveLockScreen() const override { return aboveLockScreen_; }

  void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }
  // Replaces the quitting of the event loop after the termination handler: a program
  // that waits for a phone's link to close before it quits does the quitting itself.
  void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

  // The theme name of the tray icon made from now on (see themedTrayIcon()).
  void setTrayIconName(QString name) { trayIconName_ = std::move(name); }
  // The tray icon from now on: its theme name, its picture and whether it calls for
  // attention (see QtStatusItem::setIcon()). An icon made later takes the name and the
  // attention; its picture is the one the controller gives it.
  void setTrayIcon(QString themeName, std::shared_ptr<const Image> picture, bool needsAttention);

  // The line above the tray menu's items, and the tray icon's tooltip.
  void setStatusLine(const std::string& text);
  const std::string& statusLine() const { return statusLine_; }

  // Whether a tray shows our icon.
  bool trayAvailable() const { return trayAvailable_; }
  // Whether the first look for a tray host has been answered (at once without a bus).
  bool trayKnown() const { return trayKnown_; }
  // The listener hears the first answer about the tray host and then every change: a
  // tray host can appear (or go) while we run. Set it before the event loop runs.
  void onTrayAvailabilityChanged(std::function<void(bool available)> listener) { trayListener_ = std::move(listener); }
  // What a left click on the tray icon does (a StatusNotifier host's Activate, Qt's
  // Trigger), for icons made before and after: without a handler it opens the menu. The
  // menu stays on the right click, and on a click whose button the panel does not tell.
  void onTrayActivated(std::function<void()> handler);
  // The tray icon made last, or null.
  QtStatusItem* statusItem() const { return statusItem_.lock().get(); }

 private:
  void trayHostChanged(bool available);

  bool aboveLockScreen_;
  bool terminated_ = false;
  bool trayAvailable_ = false;
  bool trayKnown_ = false;
  bool watchesBus_ = false;
  std::function<void()> terminationHandler_;
  std::function<void()> quitHandler_;
  std::function<void(bool)> trayListener_;
  std::function<void()> trayActivated_;
  std::string statusLine_;
  QString trayIconName_;
  bool trayNeedsAttention_ = false;
  std::weak_ptr<QtStatusItem> statusItem_;
  std::unique_ptr<TrayHostWatcher> trayWatcher_;
};

}  // namespace brackwell::qtui
