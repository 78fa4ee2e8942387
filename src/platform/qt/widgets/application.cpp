#include "platform/qt/widgets/application.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

#include "platform/qt/image.h"
#include "platform/qt/widgets/tray_host.h"
#include "platform/qt/widgets/widgets.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::qtui {
namespace {

using qtdbus::toQString;

}  // namespace

// --- Menus ---------------------------------------------------------------------------

void QtMenuItem::setState(bool on) {
  state_ = on;
  if (action_) {
    action_->setCheckable(true);
    action_->setChecked(on);
  }
}

QtMenu::QtMenu() : menu_(std::make_unique<QMenu>()) {}

QtMenu::~QtMenu() = default;

brackwell::MenuItem& QtMenu::addItem(std::string_view title, std::function<void()> action) {
  QAction* qaction = menu_->addAction(toQString(title));
  items_.push_back(std::make_unique<QtMenuItem>(qaction));
  QtMenuItem* item = items_.back().get();
  QObject::connect(qaction, &QAction::triggered, qaction,
                   [item, action = std::move(action), alive = std::weak_ptr<int>(alive_)] {
                     // Qt toggles a checkable item on its own: put back the core's mark.
                     if (QAction* a = item->action(); a != nullptr && a->isCheckable()) a->setChecked(item->state());
                     postToEventLoop([action, alive] {
                       if (!alive.expired() && action) action();
                     });
                   });
  return *item;
}

void QtMenu::addSeparator() { menu_->addSeparator(); }

void QtMenu::setStatusLine(const QString& text) {
  if (text.isEmpty()) {
    delete statusLine_;
    delete statusSeparator_;
    statusLine_ = nullptr;
    statusSeparator_ = nullptr;
    return;
  }
  if (statusLine_ == nullptr) {
    QAction* first = menu_->actions().isEmpty() ? nullptr : menu_->actions().constFirst();
    statusLine_ = new QAction(menu_.get());
    statusLine_->setEnabled(false);
    statusSeparator_ = new QAction(menu_.get());
    statusSeparator_->setSeparator(true);
    menu_->insertAction(first, statusLine_);
    menu_->insertAction(first, statusSeparator_);
  }
  statusLine_->setText(text);
}

// --- Status item ---------------------------------------------------------------------

QtStatusItem::QtStatusItem(bool attachNow) : icon_(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)) {
  if (attachNow) attach();
}

QtStatusItem::~QtStatusItem() {
  // The icon lets go of the menu before the menu goes.
  if (tray_) tray_->setContextMenu(nullptr);
  tray_.reset();
}

void QtStatusItem::attach() {
  if (tray_) return;
  tray_ = std::make_unique<QSystemTrayIcon>(icon_);
  tray_->setToolTip(statusLine_);
  if (QtMenu* m = menu()) tray_->setContextMenu(m->qmenu());
  // A click on the icon opens the menu too, as a status item's menu does.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger) return;
                     if (QtMenu* m = menu()) m->qmenu()->popup(QCursor::pos());
                   });
  tray_->show();
}

void QtStatusItem::setImage(std::shared_ptr<const Image> image) {
  const auto* qt = dynamic_cast<const QtImage*>(image.get());
  if (qt != nullptr && !qt->qimage().isNull()) {
    icon_ = QIcon(QPixmap::fromImage(qt->qimage()));
  } else {
    icon_ = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  }
  if (tray_) tray_->setIcon(icon_);
}

void QtStatusItem::setMenu(std::shared_ptr<brackwell::Menu> menu) {
  menu_ = std::move(menu);
  QtMenu* qtMenu = this->menu();
  if (tray_) tray_->setContextMenu(qtMenu != nullptr ? qtMenu->qmenu() : nullptr);
  if (qtMenu != nullptr) qtMenu->setStatusLine(statusLine_);
}

void QtStatusItem::setStatusLine(const QString& text) {
  statusLine_ = text;
  if (tray_) tray_->setToolTip(text);
  if (QtMenu* m = menu()) m->setStatusLine(text);
}

// --- Alert ---------------------------------------------------------------------------

void QtAlert::beginSheetModalForWindow(brackwell::Window& window, std::function<void(long response)> completion) {
  QWidget* parent = nullptr;
  if (auto* qtWindow = dynamic_cast<QtWindow*>(&window)) parent = qtWindow->widget();

  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(QStringLiteral("Brackwell"));
  box->setTextFormat(Qt::PlainText);
  box->setText(toQString(messageText_));
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    if (i == 0) {
      role = QMessageBox::AcceptRole;
    } else if (i + 1 == buttonTitles_.size()) {
      role = QMessageBox::RejectRole;
    }
    QPushButton* button = box->addButton(toQString(buttonTitles_[i]), role);
    button->setAccessibleName(button->text());
    buttons.push_back(button);
  }
  if (!buttons.empty()) box->setEscapeButton(buttons.back());

  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion = std::move(completion)] {
    long index = buttons.empty() ? 0 : static_cast<long>(buttons.size()) - 1;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == box->clickedButton()) index = static_cast<long>(i);
    }
    postToEventLoop([completion, index] {
      if (completion) completion(kAlertFirstButtonReturn + index);
    });
  });
  // Not exec(): the sheet answers later, from the event loop, with no loop of its own.
  box->open();
}

// --- Application ---------------------------------------------------------------------

QtApplication::QtApplication(QDBusConnection sessionBus, bool canShowWindowAboveLockScreen)
    : aboveLockScreen_(canShowWindowAboveLockScreen), watchesBus_(sessionBus.isConnected()) {
  if (!watchesBus_) {
    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    trayKnown_ = true;
    return;
  }
  // Only StatusNotifier hosts are used: Qt would settle on the first answer for the life
  // of the process, and a host that comes later (a desktop shell that starts late, an
  // extension switched on) is a StatusNotifier host on every current desktop.
  trayWatcher_ = std::make_unique<TrayHostWatcher>(sessionBus, [this](bool available) { trayHostChanged(available); });
}

QtApplication::~QtApplication() = default;

void QtApplication::trayHostChanged(bool available) {
  const bool first = !trayKnown_;
  trayKnown_ = true;
  if (!first && available == trayAvailable_) return;
  trayAvailable_ = available;
  if (available) {
    if (QtStatusItem* item = statusItem()) item->attach();
  }
  if (trayListener_) trayListener_(available);
}

void QtApplication::activateIgnoringOtherApps() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) continue;
    window->raise();
    window->activateWindow();
  }
}

void QtApplication::terminate() {
  if (terminated_) return;
  terminated_ = true;
  if (terminationHandler_) {
    std::function<void()> handler = std::move(terminationHandler_);
    terminationHandler_ = nullptr;
    handler();
  }
  if (quitHandler_) {
    quitHandler_();
  } else {
    QCoreApplication::quit();
  }
}

std::shared_ptr<brackwell::StatusItem> QtApplication::statusItemWithVariableLength() {
  // On a bus, the icon is made once a tray host is there to take it.
  auto item = std::make_shared<QtStatusItem>(!watchesBus_ || trayAvailable_);
  item->setStatusLine(QString::fromStdString(statusLine_));
  statusItem_ = item;
  return item;
}

std::shared_ptr<brackwell::Menu> QtApplication::makeMenu() { return std::make_shared<QtMenu>(); }

std::shared_ptr<brackwell::Alert> QtApplication::makeAlert() { return std::make_shared<QtAlert>(); }

void QtApplication::setStatusLine(const std::string& text) {
  statusLine_ = text;
  if (QtStatusItem* item = statusItem()) item->setStatusLine(QString::fromStdString(text));
}

}  // namespace brackwell::qtui
