#include "platform/qt/widgets/application.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

#include "platform/qt/image.h"
#include "platform/qt/widgets/widgets.h"

namespace brackwell::qtui {
namespace {

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The name under which a StatusNotifier tray host's watcher is reached.
const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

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
  QAction* qaction = menu_->addAction(fromUtf8(title));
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

QtStatusItem::QtStatusItem() : tray_(std::make_unique<QSystemTrayIcon>()) {
  tray_->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  // A click on the icon opens the menu too, as a status item's menu does.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason != QSystemTrayIcon::Trigger) return;
                     if (QtMenu* m = menu()) m->qmenu()->popup(QCursor::pos());
                   });
  tray_->show();
}

QtStatusItem::~QtStatusItem() {
  // The icon lets go of the menu before the menu goes.
  tray_->setContextMenu(nullptr);
  tray_.reset();
}

void QtStatusItem::setImage(std::shared_ptr<const Image> image) {
  const auto* qt = dynamic_cast<const QtImage*>(image.get());
  if (qt != nullptr && !qt->qimage().isNull()) {
    tray_->setIcon(QIcon(QPixmap::fromImage(qt->qimage())));
  } else {
    tray_->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  }
}

void QtStatusItem::setMenu(std::shared_ptr<brackwell::Menu> menu) {
  menu_ = std::move(menu);
  QtMenu* qtMenu = this->menu();
  tray_->setContextMenu(qtMenu != nullptr ? qtMenu->qmenu() : nullptr);
  if (qtMenu != nullptr) qtMenu->setStatusLine(statusLine_);
}

void QtStatusItem::setStatusLine(const QString& text) {
  statusLine_ = text;
  tray_->setToolTip(text);
  if (QtMenu* m = menu()) m->setStatusLine(text);
}

void QtStatusItem::reshow() {
  tray_->hide();
  tray_->show();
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
  box->setText(fromUtf8(messageText_));
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
    QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    if (i == 0) {
      role = QMessageBox::AcceptRole;
    } else if (i + 1 == buttonTitles_.size()) {
      role = QMessageBox::RejectRole;
    }
    QPushButton* button = box->addButton(fromUtf8(buttonTitles_[i]), role);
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
    : aboveLockScreen_(canShowWindowAboveLockScreen), trayAvailable_(QSystemTrayIcon::isSystemTrayAvailable()) {
  if (sessionBus.isConnected()) {
    // A tray host may start after us (a desktop shell that comes up late, an extension
    // switched on): its watcher's name appears on the bus. No timer polls for it.
    trayWatcher_ = std::make_unique<QDBusServiceWatcher>(
        kStatusNotifierWatcher, sessionBus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(trayWatcher_.get(), &QDBusServiceWatcher::serviceRegistered, trayWatcher_.get(),
                     [this] { recheckTray(); });
    QObject::connect(trayWatcher_.get(), &QDBusServiceWatcher::serviceUnregistered, trayWatcher_.get(),
                     [this] { recheckTray(); });
  }
}

QtApplication::~QtApplication() = default;

void QtApplication::recheckTray() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  if (available == trayAvailable_) return;
  trayAvailable_ = available;
  if (available) {
    if (QtStatusItem* item = statusItem()) item->reshow();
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
  QCoreApplication::quit();
}

std::shared_ptr<brackwell::StatusItem> QtApplication::statusItemWithVariableLength() {
  auto item = std::make_shared<QtStatusItem>();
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
