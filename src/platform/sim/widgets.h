// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recording widgets: every view and control keeps the state the product gives it
// (hidden, enabled, text, animating, image, frame, layer, colours) and exposes it
// through public getters, so a test or the demo can read a window as the user would
// see it and press its buttons as the user would. Those probes live here only: the
// product's interfaces hold what it calls.
//
// Views form a hierarchy: a view holds its subviews (shared ownership, as a
// superview retains its subviews) and knows the view that holds it. A view is shown
// when neither it nor any view that holds it is hidden; a button inside a hidden view
// cannot be pressed. Window visibility is not part of this: a control of a closed
// window can still be pressed from a test. Enabled is not inherited either: a
// disabled table does not disable the buttons of its rows.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/widgets.h"

namespace brackwell::sim {

// The place of a recording view in the view hierarchy, and its own hidden flag.
class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Makes `child` a subview of this view, taking it from the view that held it
  // before. Throws std::invalid_argument for a null child, for this view itself and
  // for a view that holds this one (which would make a loop).
  void addSubview(std::shared_ptr<Node> child);
  // Takes this view out of the view that holds it; nothing when none does.
  void removeFromSuperview();
  Node* superview() const { return superview_; }
  const std::vector<std::shared_ptr<Node>>& subviews() const { return subviews_; }
  // True when this view is `other` or lies somewhere inside it.
  bool isDescendantOf(const Node& other) const;

  bool hiddenFlag() const { return hidden_; }
  // Neither this view nor any view that holds it is hidden.
  bool isShown() const;

 protected:
  bool hidden_ = false;

 private:
  Node* superview_ = nullptr;
  std::vector<std::shared_ptr<Node>> subviews_;
};

// Shown as the user would see it: not hidden itself and not inside a hidden view.
// Throws std::invalid_argument for a view that is not a recording view.
bool isShown(const brackwell::View& view);

// The hidden state of every recording view.
template <class Interface>
class Widget : public Interface, public Node {
 public:
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const { return hidden_; }
};

// A control also has an enabled state; it starts enabled.
template <class Interface>
class ControlWidget : public Widget<Interface> {
 public:
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }

 private:
  bool enabled_ = true;
};

// A plain container view (the three views of the Preferences window).
class View : public Widget<brackwell::View> {};

class Button : public ControlWidget<brackwell::Button> {
 public:
  explicit Button(std::string title = {}) : title_(std::move(title)) {}

  void setAction(Action action) override { action_ = std::move(action); }
  // Runs the action with this button as sender, only while the button is enabled and
  // shown (it and every view holding it not hidden).
  void performClick();

  const std::string& title() const { return title_; }
  bool hasAction() const { return static_cast<bool>(action_); }
  // Presses that reached the action.
  std::size_t clickCount() const { return clickCount_; }

 private:
  std::string title_;
  Action action_;
  std::size_t clickCount_ = 0;
};

class TextField : public ControlWidget<brackwell::TextField> {
 public:
  void setStringValue(std::string_view text) override { text_ = text; }
  std::string stringValue() const { return text_; }

 private:
  std::string text_;
};

// The password field: what is typed is kept in a wiping holder and never shown or
// described.
class SecureTextField : public ControlWidget<brackwell::SecureTextField> {
 public:
  void clear() override { text_.clear(); }
  SecretString secretValue() const override { return text_; }

  // Types `text` at the end of the field as the user would. Nothing happens while the
  // field is disabled or not shown; returns whether the text was taken.
  bool type(std::string_view text);
  bool isEmpty() const { return text_.empty(); }

 private:
  SecretString text_;
};

class Label : public Widget<brackwell::Label> {
 public:
  explicit Label(std::string text = {}) : text_(std::move(text)) {}
  void setStringValue(std::string_view text) override { text_ = text; }
  std::string stringValue() const { return text_; }

 private:
  std::string text_;
};

class ImageView : public Widget<brackwell::ImageView> {
 public:
  explicit ImageView(const Rect& frame = {}) : frame_(frame) {}

  void setImage(std::shared_ptr<const Image> image) override {
    image_ = std::move(image);
    ++imageChanges_;
  }
  std::shared_ptr<const Image> image() const override { return image_; }
  Rect frame() const override { return frame_; }
  void setFrame(const Rect& frame) override { frame_ = frame; }
  void setLayerStyle(const LayerStyle& style) override { layerStyle_ = style; }

  // Absent until the view is given a backing layer.
  const std::optional<LayerStyle>& layerStyle() const { return layerStyle_; }
  // How many times an image has been put into the view (each animation frame counts).
  std::size_t imageChanges() const { return imageChanges_; }

 private:
  std::shared_ptr<const Image> image_;
  Rect frame_;
  std::optional<LayerStyle> layerStyle_;
  std::size_t imageChanges_ = 0;
};

class ProgressIndicator : public Widget<brackwell::ProgressIndicator> {
 public:
  void startAnimation() override { animating_ = true; }
  void stopAnimation() override { animating_ = false; }
  bool isAnimating() const { return animating_; }

 private:
  bool animating_ = false;
};

class ScrollView : public Widget<brackwell::ScrollView> {
 public:
  void setDrawsBackground(bool draws) override { drawsBackground_ = draws; }
  bool drawsBackground() const { return drawsBackground_; }

 private:
  bool drawsBackground_ = true;
};

// The "Cell" view of the device table: a text field and a remove button, both
// subviews of the cell. The remove button has no action until its owner sets one.
class TableCellView : public Widget<brackwell::TableCellView> {
 public:
  TableCellView();

  TextField* textField() override { return textField_.get(); }
  Button* removeButton() override { return removeButton_.get(); }
  void setLayerOpaque(bool opaque) override { layerOpaque_ = opaque; }
  bool isLayerOpaque() const { return layerOpaque_; }

 private:
  std::shared_ptr<TextField> textField_;
  std::shared_ptr<Button> removeButton_;
  bool layerOpaque_ = true;
};

class TableView : public ControlWidget<brackwell::TableView> {
 public:
  void setDataSource(TableDataSource* source) override { dataSource_ = source; }
  void setDelegate(TableDelegate* delegate) override { delegate_ = delegate; }
  // Keeps the views pullRows gives as the rows, each a subview of the table.
  void reloadData() override;
  void setBackgroundColor(const Color& color) override { backgroundColor_ = color; }
  // A fresh TableCellView for kCellIdentifier; absent for every other identifier.
  std::shared_ptr<brackwell::TableCellView> makeViewWithIdentifier(std::string_view identifier) override;
  // The row whose view is `view` or holds it; -1 for any other view.
  long rowForView(const brackwell::View* view) const override;

  TableDataSource* dataSource() const { return dataSource_; }
  TableDelegate* delegate() const { return delegate_; }
  const Color& backgroundColor() const { return backgroundColor_; }
  std::size_t reloadCount() const { return reloadCount_; }

  long numberOfRows() const { return static_cast<long>(rows_.size()); }
  // The view of a row; null for a row that has none. Throws std::out_of_range for a
  // row the table does not have.
  std::shared_ptr<brackwell::View> rowView(long row) const;
  // The text of each row's text field, in row order ("" for a row without one).
  std::vector<std::string> rowTexts() const;
  // Presses the remove button of a row as the user would. Returns false when the row
  // does not exist or its view has no remove button; the press itself does nothing
  // while that button is disabled or not shown.
  bool pressRemoveButton(long row);

  // A click on a row, as the user would make it: a disabled table ignores it; else
  // the delegate is asked whether the row may be selected and the row becomes the
  // selection only when it answers yes. Returns whether the row was selected.
  bool clickRow(long row);
  // The selected row, or -1.
  long selectedRow() const { return selectedRow_; }

 private:
  TableDataSource* dataSource_ = nullptr;
  TableDelegate* delegate_ = nullptr;
  Color backgroundColor_{1, 1};
  std::vector<std::shared_ptr<brackwell::View>> rows_;
  long selectedRow_ = -1;
  std::size_t reloadCount_ = 0;
};

class Window final : public brackwell::Window {
 public:
  // The initial background colour of every window: opaque white.
  static constexpr Color kDefaultBackground{1, 1};

  Window() : contentView_(std::make_shared<View>()) {}

  // The view that holds every view of the window.
  const std::shared_ptr<View>& contentView() const { return contentView_; }

  void setOpaque(bool opaque) override { opaque_ = opaque; }
  void setBackgroundColor(const Color& color) override { backgroundColor_ = color; }
  void setBackgroundBlurRadius(int radius) override { blurRadius_ = radius; }
  void setLevel(WindowLevel level) override { level_ = level; }
  void setDelegate(WindowDelegate* delegate) override { delegate_ = delegate; }
  // Shows the window and makes it the key window.
  void makeKeyAndOrderFront() override;
  void makeFirstResponder(brackwell::View* view) override { firstResponder_ = view; }
  // Tells the delegate (if any) windowWillClose, then hides the window. The delegate
  // is told also when the window was not showing, as the platform does.
  void close() override;
  bool isVisible() const { return visible_; }

  bool isOpaque() const { return opaque_; }
  const Color& backgroundColor() const { return backgroundColor_; }
  int backgroundBlurRadius() const { return blurRadius_; }
  WindowLevel level() const { return level_; }
  WindowDelegate* delegate() const { return delegate_; }
  bool isKeyWindow() const { return key_; }
  brackwell::View* firstResponder() const { return firstResponder_; }
  std::size_t keyAndFrontCount() const { return keyAndFrontCount_; }
  std::size_t closeCount() const { return closeCount_; }

 private:
  bool opaque_ = true;
  Color backgroundColor_ = kDefaultBackground;
  int blurRadius_ = 0;
  WindowLevel level_ = WindowLevel::Normal;
  WindowDelegate* delegate_ = nullptr;
  bool visible_ = false;
  bool key_ = false;
  brackwell::View* firstResponder_ = nullptr;
  std::size_t keyAndFrontCount_ = 0;
  std::size_t closeCount_ = 0;
  std::shared_ptr<View> contentView_;
};

}  // namespace brackwell::sim
