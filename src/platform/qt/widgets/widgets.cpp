// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/qt/image.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::qtui {

void postToEventLoop(std::function<void()> call) {
  // The application object is the receiver, so the call survives the widget that
  // posted it (a row may be deleted by what its own button set off).
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

namespace {

using qtdbus::toQString;

void setWidgetHidden(QWidget* widget, bool hidden) {
  if (widget != nullptr) widget->setHidden(hidden);
}

}  // namespace

// --- QtViewBase ----------------------------------------------------------------------

QtViewBase::QtViewBase(QWidget* widget, bool owns) : widget_(widget), owns_(owns) {}

QtViewBase::~QtViewBase() {
  if (owns_ && widget_) delete widget_.data();
}

QWidget* widgetOf(const brackwell::View* view) {
  const auto* base = dynamic_cast<const QtViewBase*>(view);
  return base != nullptr ? base->widget() : nullptr;
}

void QtView::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }

// --- Buttons and text ----------------------------------------------------------------

QtButton::QtButton(QPushButton* button, bool owns) : QtViewBase(button, owns) {
  QObject::connect(button, &QPushButton::clicked, button, [this, alive = aliveToken()] {
    postToEventLoop([this, alive] {
      if (alive.expired() || !action_ || widget() == nullptr) return;
      // The action may replace this button's action while it runs.
      Action action = action_;
      action(this);
    });
  });
}

QPushButton* QtButton::button() const { return static_cast<QPushButton*>(widget()); }
void QtButton::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtButton::setEnabled(bool enabled) {
  if (QWidget* w = widget()) w->setEnabled(enabled);
}

QtTextField::QtTextField(QLabel* label) : QtViewBase(label, false) { label->setTextFormat(Qt::PlainText); }

void QtTextField::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtTextField::setEnabled(bool enabled) {
  if (QWidget* w = widget()) w->setEnabled(enabled);
}
void QtTextField::setStringValue(std::string_view text) {
  auto* label = static_cast<QLabel*>(widget());
  if (label == nullptr) return;
  label->setText(toQString(text));
  if (listener_) listener_(label->text());
}

QtSecureTextField::QtSecureTextField(QLineEdit* edit) : QtViewBase(edit, false) {
  edit->setEchoMode(QLineEdit::Password);
}

QLineEdit* QtSecureTextField::lineEdit() const { return static_cast<QLineEdit*>(widget()); }
void QtSecureTextField::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtSecureTextField::setEnabled(bool enabled) {
  if (QWidget* w = widget()) w->setEnabled(enabled);
}

void QtSecureTextField::clear() {
  if (QLineEdit* edit = lineEdit()) {
    // clear() is an edit that undo() reverts, and the history keeps what was typed; a
    // new text replaces the history, so nothing typed can be brought back.
    edit->setText(QString());
    edit->setModified(false);
  }
}

SecretString QtSecureTextField::secretValue() const {
  QLineEdit* edit = lineEdit();
  if (edit == nullptr) return {};
  // The QString shares the field's own buffer, which is outside our reach; the UTF-8
  // copy is ours and goes once the secret holds it.
  QByteArray utf8 = edit->text().toUtf8();
  SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  secureWipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
  return secret;
}

QtLabel::QtLabel(QLabel* label, bool speaks, QWidget* describes)
    : QtViewBase(label, false), speaks_(speaks), quietName_(label->accessibleName()), describes_(describes) {
  label->setTextFormat(Qt::PlainText);
}
void QtLabel::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtLabel::setStringValue(std::string_view text) {
  auto* label = static_cast<QLabel*>(widget());
  if (label == nullptr) return;
  label->setText(toQString(text));
  if (!speaks_) return;
  // Each change is sent to the accessibility bus as a change of the name and of the
  // description (AT-SPI "object:property-change:accessible-name" and "...-description").
  label->setAccessibleName(text.empty() ? quietName_ : label->text());
  label->setAccessibleDescription(label->text());
  if (describes_) describes_->setAccessibleDescription(label->text());
}

// --- Image view ----------------------------------------------------------------------

void QtImageView::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }

PictureWidget* QtImageView::pictureWidget() const { return static_cast<PictureWidget*>(widget()); }

void QtImageView::setImage(std::shared_ptr<const Image> image) {
  image_ = std::move(image);
  const auto* qt = dynamic_cast<const QtImage*>(image_.get());
  if (PictureWidget* picture = pictureWidget()) picture->setPicture(qt != nullptr ? qt->qimage() : QImage());
}

Rect QtImageView::frame() const {
  const QWidget* w = widget();
  if (w == nullptr) return {};
  const QRect g = w->geometry();
  return Rect{static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
              static_cast<double>(g.height())};
}

void QtImageView::setFrame(const Rect& frame) {
  QWidget* w = widget();
  if (w == nullptr) return;
  const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  w->setFixedSize(px(frame.width), px(frame.height));
  w->move(px(frame.x), px(frame.y));
}

void QtImageView::setLayerStyle(const LayerStyle& style) {
  if (PictureWidget* picture = pictureWidget()) picture->setLayerStyle(style);
}

// --- Progress indicator --------------------------------------------------------------

BusyIndicator* QtProgressIndicator::indicator() const { return static_cast<BusyIndicator*>(widget()); }
void QtProgressIndicator::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtProgressIndicator::startAnimation() {
  if (BusyIndicator* b = indicator()) b->start();
}
void QtProgressIndicator::stopAnimation() {
  if (BusyIndicator* b = indicator()) b->stop();
}

// --- Scroll view and table -----------------------------------------------------------

QtScrollView::QtScrollView(QScrollArea* area) : QtViewBase(area, false) {}
void QtScrollView::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }
void QtScrollView::setDrawsBackground(bool draws) {
  auto* area = static_cast<QScrollArea*>(widget());
  if (area == nullptr) return;
  area->viewport()->setAutoFillBackground(draws);
  if (area->widget() != nullptr) area->widget()->setAutoFillBackground(draws);
}

namespace {

// The accessible roles of the device list and its rows (Qt asks each factory with the
// class name of the widget, then of each base class in turn).
QAccessibleInterface* deviceListAccessible(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (className == QLatin1String(DeviceListWidget::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::List);
  }
  if (className == QLatin1String(DeviceRowWidget::staticMetaObject.className())) {
    return new QAccessibleWidget(widget, QAccessible::ListItem);
  }
  return nullptr;
}

void installDeviceListRoles() {
  static const bool installed = [] {
    QAccessible::installFactory(&deviceListAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

DeviceListWidget::DeviceListWidget(QWidget* parent) : QWidget(parent) { installDeviceListRoles(); }

DeviceRowWidget::DeviceRowWidget(QWidget* parent) : QWidget(parent) { installDeviceListRoles(); }

QtTableCellView::QtTableCellView() : QtViewBase(new DeviceRowWidget, true) {
  QWidget* row = widget();
  auto* layout = new QHBoxLayout(row);
  auto* name = new QLabel(row);
  name->setObjectName("textFieldDeviceName");
  name->setTextInteractionFlags(Qt::NoTextInteraction);
  name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* remove = new QPushButton(QStringLiteral("Remove"), row);
  remove->setObjectName("buttonRemovePairedDevice");
  remove->setAccessibleName(remove->text());
  layout->addWidget(name);
  layout->addWidget(remove);
  textField_ = std::make_shared<QtTextField>(name);
  removeButton_ = std::make_shared<QtButton>(remove);
  // The row is named for its phone, and the button says which phone it removes.
  textField_->onTextChanged([row = QPointer<QWidget>(row), remove = QPointer<QPushButton>(remove)](const QString& text) {
    if (row) row->setAccessibleName(text);
    if (remove) remove->setAccessibleName(QStringLiteral("Remove ") + text);
  });
}

void QtTableCellView::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }

QtTableView::QtTableView(QWidget* container) : QtViewBase(container, false), layout_(new QVBoxLayout(container)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addStretch(1);
}

QtTableView::~QtTableView() { clearRows(); }

void QtTableView::setEmptyView(QWidget* view) {
  emptyView_ = view;
  showRowsOrEmptyView();
}

void QtTableView::showRowsOrEmptyView() {
  const bool empty = rows_.empty();
  setWidgetHidden(widget(), empty && emptyView_);
  setWidgetHidden(emptyView_.data(), !empty);
}

void QtTableView::setHidden(bool hidden) { setWidgetHidden(widget(), hidden); }

void QtTableView::setEnabled(bool enabled) {
  if (QWidget* w = widget()) w->setEnabled(enabled);
}

void QtTableView::clearRows() {
  for (const auto& row : rows_) {
    if (QWidget* w = widgetOf(row.get()); w != nullptr && widget() != nullptr) layout_->removeWidget(w);
  }
  // A row view that only the table held deletes its widget as it goes.
  rows_.clear();
}

void QtTableView::reloadData() {
  clearRows();
  rows_ = pullRows(*this, dataSource_, delegate_);
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (QWidget* w = widgetOf(rows_[row].get()); w != nullptr && widget() != nullptr) {
      // Before the stretch that keeps the rows at the top.
      layout_->insertWidget(static_cast<int>(row), w);
      w->show();
    }
  }
  showRowsOrEmptyView();
}

std::shared_ptr<brackwell::TableCellView> QtTableView::makeViewWithIdentifier(std::string_view identifier) {
  if (identifier != kCellIdentifier) return nullptr;
  return std::make_shared<QtTableCellView>();
}

long QtTableView::rowForView(const brackwell::View* view) const {
  if (view == nullptr) return -1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const brackwell::View* row = rows_[i].get();
    if (row == nullptr) continue;
    if (row == view) return static_cast<long>(i);
    if (auto* cell = dynamic_cast<brackwell::TableCellView*>(const_cast<brackwell::View*>(row))) {
      if (cell->removeButton() == view || cell->textField() == view) return static_cast<long>(i);
    }
  }
  return -1;
}

std::shared_ptr<brackwell::View> QtTableView::rowView(long row) const {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

// --- Windows -------------------------------------------------------------------------

WindowWidget::WindowWidget(Qt::WindowFlags flags) : QWidget(nullptr, flags) {
  // Closing hides the window; the core shows the same window again later.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  event->accept();
  if (closeListener_) closeListener_();
}

QtWindow::QtWindow(WindowWidget* window, Background background)
    : QtViewBase(window, true), background_(background) {
  // Closed by the user (the title bar's close button, the window manager): the core
  // hears of it from the event loop, after the window has gone from the screen.
  window->setCloseListener([this, alive = aliveToken()] {
    postToEventLoop([this, alive] {
      if (!alive.expired() && delegate_ != nullptr) delegate_->windowWillClose(*this);
    });
  });
}

WindowWidget* QtWindow::windowWidget() const { return static_cast<WindowWidget*>(widget()); }

void QtWindow::setFlag(Qt::WindowType flag, bool on) {
  QWidget* w = widget();
  if (w == nullptr || w->windowFlags().testFlag(flag) == on) return;
  // Changing the flags of a shown window hides it: show it again.
  const bool wasVisible = w->isVisible();
  w->setWindowFlag(flag, on);
  if (wasVisible) w->show();
}

void QtWindow::setOpaque(bool opaque) {
  QWidget* w = widget();
  if (w == nullptr || background_ == Background::Theme) return;
  w->setAttribute(Qt::WA_TranslucentBackground, !opaque);
  w->setAttribute(Qt::WA_NoSystemBackground, !opaque);
}

void QtWindow::setBackgroundColor(const Color& color) {
  QWidget* w = widget();
  // The core asks for a translucent white window with the desktop blurred behind it.
  // Here the window keeps the theme's window colour instead: a half-white window is
  // unreadable in a dark theme, and Qt cannot blur what lies behind a window.
  if (w == nullptr || background_ == Background::Theme) return;
  const int grey = static_cast<int>(std::lround(std::clamp(color.white, 0.0, 1.0) * 255));
  QColor fill(grey, grey, grey);
  fill.setAlphaF(static_cast<float>(std::clamp(color.alpha, 0.0, 1.0)));
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, fill);
  w->setPalette(palette);
  w->setAutoFillBackground(fill.alpha() > 0);
}

void QtWindow::setBackgroundBlurRadius(int) {
  // No blur behind windows in Qt: the theme's window colour stands in (see
  // setBackgroundColor).
}

void QtWindow::setLevel(WindowLevel level) {
  // The nearest a client can ask for: above the other windows. No client window draws
  // above a Wayland lock screen, nor above GNOME's and KDE's X11 lock screens; the
  // application says so (canShowWindowAboveLockScreen) and the overlay never shows
  // there.
  setFlag(Qt::WindowStaysOnTopHint, level == WindowLevel::AboveLockScreen);
}

void QtWindow::makeKeyAndOrderFront() {
  QWidget* w = widget();
  if (w == nullptr) return;
  w->show();
  w->raise();
  w->activateWindow();
}

void QtWindow::makeFirstResponder(brackwell::View* view) {
  QWidget* w = widget();
  if (w == nullptr) return;
  if (view == nullptr) {
    if (QWidget* focus = w->focusWidget()) focus->clearFocus();
    return;
  }
  if (QWidget* target = widgetOf(view); target != nullptr && w->isAncestorOf(target)) {
    target->setFocus(Qt::OtherFocusReason);
  }
}

void QtWindow::close() {
  // The core closes the window: the delegate hears of it first, then it hides.
  if (delegate_ != nullptr) delegate_->windowWillClose(*this);
  if (QWidget* w = widget()) w->hide();
}

}  // namespace brackwell::qtui
