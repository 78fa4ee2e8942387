// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/application.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>

#include <algorithm>
#include <iterator>

#include "platform/qt/image.h"
#include "platform/qt/widgets/tray_host.h"
#include "platform/qt/widgets/widgets.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::qtui {
namespace {

using qtdbus::toQString;

// The fallback's colours: mid-tones that keep a contrast of 3.6:1 with a light panel
// (#F6F5F4) and with a dark one (#2B2B2B) alike, grey at rest and amber when the icon calls
// for attention.
constexpr QRgb kReadyInk = qRgb(0x80, 0x80, 0x80);
constexpr QRgb kAttentionInk = qRgb(0xd6, 0x5a, 0x00);

// `picture`'s shape (its alpha) scaled into `size` and painted in `ink`.
QPixmap inkRendering(const QImage& picture, const QSize& size, QRgb ink) {
  QImage out(size, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  if (picture.isNull() || size.isEmpty()) return QPixmap::fromImage(out);
  const QImage scaled = picture.convertToFormat(QImage::Format_ARGB32)
                            .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const QPoint origin((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2);
  for (int y = 0; y < scaled.height(); ++y) {
    for (int x = 0; x < scaled.width(); ++x) {
      out.setPixel(origin.x() + x, origin.y() + y, qRgba(qRed(ink), qGreen(ink), qBlue(ink), qAlpha(scaled.pixel(x, y))));
    }
  }
  return QPixmap::fromImage(out);
}

// A theme icon's name with a picture of its own: QIcon::name() gives the name (Qt's
// StatusNotifierItem sends it as IconName) and the pixmaps are the picture's shape in the
// fallback's colour (sent as IconPixmap).
class NamedIconEngine final : public QIconEngine {
 public:
  NamedIconEngine(QString name, QImage picture, QRgb ink) : name_(std::move(name)), picture_(std::move(picture)), ink_(ink) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override { return inkRendering(picture_, size, ink_); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  // The sizes trays draw at, and twice them.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(44, 44)};
  }
  QString iconName() override { return name_; }
  bool isNull() override { return picture_.isNull(); }
  QString key() const override { return QStringLiteral("brackwell.named"); }
  QIconEngine* clone() const override { return new NamedIconEngine(name_, picture_, ink_); }

 private:
  QString name_;
  QImage picture_;
  QRgb ink_;
};

}  // namespace

QIcon themedTrayIcon(const QString& themeName, const QImage& picture, bool needsAttention) {
  if (themeName.isEmpty()) return QIcon(QPixmap::fromImage(picture));
  return QIcon(new NamedIconEngine(themeName, picture, needsAttention ? kAttentionInk : kReadyInk));
}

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

QAction* QtMenu::action(std::string_view title) const {
  const QString wanted = toQString(title);
  for (const auto& item : items_) {
    if (QAction* a = item->action(); a != nullptr && a->text() == wanted) return a;
  }
  return nullptr;
}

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

void QtMenu::setItemNote(std::string_view title, const QString& text) {
  QAction* item = action(title);
  if (item == nullptr) return;
  auto found = std::find_if(notes_.begin(), notes_.end(), [item](const auto& note) { return note.first == item; });
  if (text.isEmpty()) {
    if (found != notes_.end()) {
      delete found->second;
      notes_.erase(found);
    }
    return;
  }
  if (found == notes_.end()) {
    const QList<QAction*> actions = menu_->actions();
    const qsizetype at = actions.indexOf(item);
    QAction* next = at + 1 < actions.size() ? actions[at + 1] : nullptr;
    auto* note = new QAction(menu_.get());
    note->setEnabled(false);
    menu_->insertAction(next, note);
    notes_.emplace_back(item, note);
    found = std::prev(notes_.end());
  }
  found->second->setText(text);
  // A menu that Qt draws shows it as the item's tooltip too.
  item->setToolTip(text);
  menu_->setToolTipsVisible(true);
}

// --- Status item ---------------------------------------------------------------------

QtStatusItem::QtStatusItem(bool attachNow, QString iconName, bool needsAttention)
    : iconName_(std::move(iconName)),
      needsAttention_(needsAttention),
      icon_(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)) {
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
  // A left click (a StatusNotifier host's Activate) opens Preferences, as KDE Connect and
  // Blueman do. A host that draws the exported menu shows it on the right click by itself;
  // one that asks the item for it (ContextMenu), a click whose button the panel does not
  // tell (Unknown), and a left click with no handler get the menu drawn by Qt.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
                         activationHandler_) {
                       postToEventLoop(activationHandler_);
                       return;
                     }
                     if (reason == QSystemTrayIcon::MiddleClick || reason == QSystemTrayIcon::DoubleClick) return;
                     QtMenu* m = menu();
                     // An XEmbed tray has opened the menu on the right click already.
                     if (m != nullptr && !m->qmenu()->isVisible()) m->qmenu()->popup(QCursor::pos());
                   });
  tray_->show();
}

void QtStatusItem::setIcon(QString themeName, std::shared_ptr<const Image> image, bool needsAttention) {
  iconName_ = std::move(themeName);
  needsAttention_ = needsAttention;
  setImage(std::move(image));
}

void QtStatusItem::setImage(std::shared_ptr<const Image> image) {
  const auto* qt = dynamic_cast<const QtImage*>(image.get());
  if (qt != nullptr && !qt->qimage().isNull()) {
    icon_ = themedTrayIcon(iconName_, qt->qimage(), needsAttention_);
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

void QtApplication::onTrayActivated(std::function<void()> handler) {
  trayActivated_ = std::move(handler);
  if (QtStatusItem* item = statusItem()) item->setActivationHandler(trayActivated_);
}

std::shared_ptr<brackwell::StatusItem> QtApplication::statusItemWithVariableLength() {
  // On a bus, the icon is made once a tray host is there to take it.
  auto item = std::make_shared<QtStatusItem>(!watchesBus_ || trayAvailable_, trayIconName_, trayNeedsAttention_);
  item->setStatusLine(QString::fromStdString(statusLine_));
  item->setActivationHandler(trayActivated_);
  statusItem_ = item;
  return item;
}

std::shared_ptr<brackwell::Menu> QtApplication::makeMenu() { return std::make_shared<QtMenu>(); }

std::shared_ptr<brackwell::Alert> QtApplication::makeAlert() { return std::make_shared<QtAlert>(); }

void QtApplication::setTrayIcon(QString themeName, std::shared_ptr<const Image> picture, bool needsAttention) {
  trayIconName_ = std::move(themeName);
  trayNeedsAttention_ = needsAttention;
  if (QtStatusItem* item = statusItem()) item->setIcon(trayIconName_, std::move(picture), needsAttention);
}

void QtApplication::setStatusLine(const std::string& text) {
  statusLine_ = text;
  if (QtStatusItem* item = statusItem()) item->setStatusLine(QString::fromStdString(text));
}

}  // namespace brackwell::qtui
