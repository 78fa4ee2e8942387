// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window pieces of the core on Qt Widgets. Each piece is a small adapter that the
// core holds by shared_ptr over a QWidget that lives in a Qt widget tree: a window
// owns its widget (and with it every child), a table row owns its row widget, every
// other adapter only points at its widget and does nothing once the widget is gone.
//
// A press, a menu choice, a sheet's answer and a window closed by the user reach the
// core from the event loop: the adapter posts the call to the application object and
// returns, so the core is never entered from inside a Qt signal.
//
// Text from outside (a phone's name, a message) is always shown as plain text.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qt/widgets/painted_widgets.h"
#include "platform/widgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brackwell::qtui {

// Runs `call` from the event loop, after the current event has been handled.
void postToEventLoop(std::function<void()> call);

// What every adapter shares: the widget it stands for.
class QtViewBase {
 public:
  virtual ~QtViewBase();
  QtViewBase(const QtViewBase&) = delete;
  QtViewBase& operator=(const QtViewBase&) = delete;
  // Null once Qt has deleted the widget.
  QWidget* widget() const { return widget_.data(); }

 protected:
  // An owning adapter deletes its widget when it dies (unless Qt did first).
  QtViewBase(QWidget* widget, bool owns);
  // Handed to posted calls: they do nothing once the adapter has gone.
  std::weak_ptr<int> aliveToken() const { return alive_; }

 private:
  QPointer<QWidget> widget_;
  bool owns_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The QWidget behind a core view, or null when the view is not one of ours.
QWidget* widgetOf(const brackwell::View* view);

// A plain container view: the three views of the Preferences window.
class QtView final : public brackwell::View, public QtViewBase {
 public:
  explicit QtView(QWidget* widget) : QtViewBase(widget, false) {}
  void setHidden(bool hidden) override;
};

class QtButton final : public brackwell::Button, public QtViewBase {
 public:
  explicit QtButton(QPushButton* button, bool owns = false);
  void setHidden(bool hidden) override;
  void setEnabled(bool enabled) override;
  void setAction(Action action) override { action_ = std::move(action); }
  QPushButton* button() const;

 private:
  Action action_;
};

// A one-line text shown as a label: the name in a table row.
class QtTextField final : public brackwell::TextField, public QtViewBase {
 public:
  explicit QtTextField(QLabel* label);
  void setHidden(bool hidden) override;
  void setEnabled(bool enabled) override;
  void setStringValue(std::string_view text) override;
  // Called with the text after each change.
  void onTextChanged(std::function<void(const QString&)> listener) { listener_ = std::move(listener); }

 private:
  std::function<void(const QString&)> listener_;
};

// The password field: echo mode Password, so what is typed never shows.
class QtSecureTextField final : public brackwell::SecureTextField, public QtViewBase {
 public:
  explicit QtSecureTextField(QLineEdit* edit);
  void setHidden(bool hidden) override;
  void setEnabled(bool enabled) override;
  void clear() override;
  SecretString secretValue() const override;
  QLineEdit* lineEdit() const;
};

class QtLabel final : public brackwell::Label, public QtViewBase {
 public:
  // A label that `speaks` is a message the user must hear: a screen reader reads its text
  // as its accessible name and description (a label's own accessible name would hide the
  // text), and each new text is announced as a change of them. With no text it goes by
  // the accessible name it was given.
  // `describes`: a control whose accessible description follows the text too (the
  // button that answers the message).
  explicit QtLabel(QLabel* label, bool speaks = false, QWidget* describes = nullptr);
  void setHidden(bool hidden) override;
  void setStringValue(std::string_view text) override;

 private:
  bool speaks_;
  QString quietName_;
  QPointer<QWidget> describes_;
};

class QtImageView final : public brackwell::ImageView, public QtViewBase {
 public:
  explicit QtImageView(PictureWidget* picture) : QtViewBase(picture, false) {}
  void setHidden(bool hidden) override;
  // Shows pictures held as QtImage; any other picture shows as empty.
  void setImage(std::shared_ptr<const Image> image) override;
  std::shared_ptr<const Image> image() const override { return image_; }
  // The widget's geometry in its parent, in device-independent pixels. In a layout,
  // the layout decides where the widget sits; the size is kept.
  Rect frame() const override;
  void setFrame(const Rect& frame) override;
  void setLayerStyle(const LayerStyle& style) override;
  PictureWidget* pictureWidget() const;

 private:
  std::shared_ptr<const Image> image_;
};

class QtProgressIndicator final : public brackwell::ProgressIndicator, public QtViewBase {
 public:
  explicit QtProgressIndicator(BusyIndicator* indicator) : QtViewBase(indicator, false) {}
  void setHidden(bool hidden) override;
  void startAnimation() override;
  void stopAnimation() override;
  BusyIndicator* indicator() const;
};

class QtScrollView final : public brackwell::ScrollView, public QtViewBase {
 public:
  explicit QtScrollView(QScrollArea* area);
  void setHidden(bool hidden) override;
  void setDrawsBackground(bool draws) override;
};

// The device table's widgets as a screen reader finds them: a list (AT-SPI "list") of
// rows ("list item"), each named for its phone and holding the name and the remove button.
class DeviceListWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceListWidget(QWidget* parent = nullptr);
};

class DeviceRowWidget final : public QWidget {
  Q_OBJECT

 public:
  explicit DeviceRowWidget(QWidget* parent = nullptr);
};

// One row of the device table: the phone's name and its own remove button, whose
// accessible name says which phone it removes ("Remove Pixel").
class QtTableCellView final : public brackwell::TableCellView, public QtViewBase {
 public:
  QtTableCellView();
  void setHidden(bool hidden) override;
  brackwell::TextField* textField() override { return textField_.get(); }
  brackwell::Button* removeButton() override { return removeButton_.get(); }
  void setLayerOpaque(bool opaque) override { layerOpaque_ = opaque; }
  bool isLayerOpaque() const { return layerOpaque_; }
  QPushButton* removeQtButton() const { return removeButton_->button(); }

 private:
  std::shared_ptr<QtTextField> textField_;
  std::shared_ptr<QtButton> removeButton_;
  bool layerOpaque_ = true;
};

// The device table: a column of row widgets in a container (which sits in the scroll
// area). Rows cannot be selected. Without rows the container hides and the empty view,
// if any, shows in its place.
class QtTableView final : public brackwell::TableView, public QtViewBase {
 public:
  explicit QtTableView(QWidget* container);
  void setEmptyView(QWidget* view);
  ~QtTableView() override;
  void setHidden(bool hidden) override;
  void setEnabled(bool enabled) override;
  void setDataSource(TableDataSource* source) override { dataSource_ = source; }
  void setDelegate(TableDelegate* delegate) override { delegate_ = delegate; }
  void reloadData() override;
  // The core's translucent white: on this platform the rows stand on the theme's
  // window colour, as the window does (see QtWindow).
  void setBackgroundColor(const Color& color) override { backgroundColor_ = color; }
  std::shared_ptr<brackwell::TableCellView> makeViewWithIdentifier(std::string_view identifier) override;
  long rowForView(const brackwell::View* view) const override;

  long numberOfRows() const { return static_cast<long>(rows_.size()); }
  std::shared_ptr<brackwell::View> rowView(long row) const;

 private:
  void clearRows();
  void showRowsOrEmptyView();
  QVBoxLayout* layout_;
  QPointer<QWidget> emptyView_;
  TableDataSource* dataSource_ = nullptr;
  TableDelegate* delegate_ = nullptr;
  Color backgroundColor_{1, 1};
  std::vector<std::shared_ptr<brackwell::View>> rows_;
};

// The top-level widget of a window: it tells its owner when the user closes it, and
// it is hidden, never deleted, on close.
class WindowWidget final : public QWidget {
 public:
  explicit WindowWidget(Qt::WindowFlags flags = Qt::Window);
  void setCloseListener(std::function<void()> listener) { closeListener_ = std::move(listener); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> closeListener_;
};

class QtWindow final : public brackwell::Window, public QtViewBase {
 public:
  enum class Background {
    // The window stands on the desktop theme's window colour, whatever colour and blur
    // the core asks for.
    Theme,
    // The window shows the colour and opacity the core asks for (the overlay).
    AsAsked,
  };

  QtWindow(WindowWidget* window, Background background);
  void setOpaque(bool opaque) override;
  void setBackgroundColor(const Color& color) override;
  void setBackgroundBlurRadius(int radius) override;
  void setLevel(WindowLevel level) override;
  void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
  void makeKeyAndOrderFront() override;
  void makeFirstResponder(brackwell::View* view) override;
  void close() override;

  WindowWidget* windowWidget() const;
  WindowDelegate* delegate() const { return delegate_; }

 private:
  void setFlag(Qt::WindowType flag, bool on);
  Background background_;
  WindowDelegate* delegate_ = nullptr;
};

}  // namespace brackwell::qtui
