// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/widgets.h"

#include <algorithm>
#include <stdexcept>

namespace brackwell::sim {

// --- Node ----------------------------------------------------------------------------

Node::~Node() {
  // A child with another owner outlives this view; its back pointer must be cleared, or a later
  // isShown or isDescendantOf would walk into a destroyed parent.
  for (const auto& child : subviews_) child->superview_ = nullptr;
}

void Node::addSubview(std::shared_ptr<Node> child) {
  if (!child) throw std::invalid_argument("addSubview: no view given");
  // Also catches adding a view to itself, since isDescendantOf starts at this view. A loop would
  // keep the upward walks from ending.
  if (isDescendantOf(*child)) throw std::invalid_argument("addSubview: the view would hold itself");
  if (child->superview_ == this) return;
  // The `child` parameter keeps the view alive while its old holder lets go. This must come before
  // superview_ is set, because it resets that pointer to null.
  child->removeFromSuperview();
  child->superview_ = this;
  subviews_.push_back(std::move(child));
}

void Node::removeFromSuperview() {
  Node* parent = superview_;
  if (parent == nullptr) return;
  superview_ = nullptr;
  auto& siblings = parent->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& s) { return s.get() == this; });
  if (it == siblings.end()) return;
  // The holder may have been the last owner: release it only after the list is fixed.
  std::shared_ptr<Node> keep = std::move(*it);
  siblings.erase(it);
}

bool Node::isDescendantOf(const Node& other) const {
  for (const Node* n = this; n != nullptr; n = n->superview_) {
    if (n == &other) return true;
  }
  return false;
}

bool Node::isShown() const {
  for (const Node* n = this; n != nullptr; n = n->superview_) {
    if (n->hidden_) return false;
  }
  return true;
}

bool isShown(const brackwell::View& view) {
  // View and Node are separate bases of a widget, so this casts across from one to the other and
  // gives null for a view that has no Node part.
  if (const auto* node = dynamic_cast<const Node*>(&view)) return node->isShown();
  throw std::invalid_argument("isShown: not a recording view");
}

// --- Button, TextField ---------------------------------------------------------------

void Button::performClick() {
  // An ignored press leaves clickCount_ as it was.
  if (!isEnabled() || !isShown() || !action_) return;
  ++clickCount_;
  // The action may replace this button's action while it runs.
  Action action = action_;
  action(this);
}

bool SecureTextField::type(std::string_view text) {
  if (!isEnabled() || !isShown()) return false;
  text_.append(text);
  return true;
}

// --- Table ---------------------------------------------------------------------------

TableCellView::TableCellView()
    : textField_(std::make_shared<TextField>()), removeButton_(std::make_shared<Button>("Remove")) {
  addSubview(textField_);
  addSubview(removeButton_);
}

void TableView::reloadData() {
  ++reloadCount_;
  for (const auto& row : rows_) {
    // A row view that has since been moved under another view stays there.
    if (auto* node = dynamic_cast<Node*>(row.get()); node != nullptr && node->superview() == this) {
      node->removeFromSuperview();
    }
  }
  rows_.clear();
  // rows_ is empty while pullRows works, so anything that asks the table meanwhile sees no rows.
  rows_ = pullRows(*this, dataSource_, delegate_);
  for (const auto& view : rows_) {
    if (auto node = std::dynamic_pointer_cast<Node>(view)) addSubview(node);
  }
  // The selection is kept by index, not by content: with row 2 selected, a reload to three rows
  // keeps 2 even if that row now shows something else, and a reload to two rows resets it to -1.
  if (selectedRow_ >= numberOfRows()) selectedRow_ = -1;
}

std::shared_ptr<brackwell::TableCellView> TableView::makeViewWithIdentifier(std::string_view identifier) {
  if (identifier != kCellIdentifier) return nullptr;
  return std::make_shared<TableCellView>();
}

long TableView::rowForView(const brackwell::View* view) const {
  if (view == nullptr) return -1;
  const auto* node = dynamic_cast<const Node*>(view);
  for (long row = 0; row < numberOfRows(); ++row) {
    const brackwell::View* rowView = rows_[static_cast<std::size_t>(row)].get();
    if (rowView == nullptr) continue;
    // Compared as plain View pointers first, so a row view that is not a Node can still be found.
    if (rowView == view) return row;
    const auto* rowNode = dynamic_cast<const Node*>(rowView);
    // Finds the row from a control inside it: for the remove button of row 1, the walk goes from
    // the button to its cell, which is the view stored at index 1.
    if (node != nullptr && rowNode != nullptr && node->isDescendantOf(*rowNode)) return row;
  }
  return -1;
}

std::shared_ptr<brackwell::View> TableView::rowView(long row) const {
  if (row < 0 || row >= numberOfRows()) throw std::out_of_range("rowView: the table has no row " + std::to_string(row));
  return rows_[static_cast<std::size_t>(row)];
}

std::vector<std::string> TableView::rowTexts() const {
  std::vector<std::string> texts;
  texts.reserve(rows_.size());
  for (const auto& row : rows_) {
    auto* cell = dynamic_cast<TableCellView*>(row.get());
    auto* field = cell != nullptr ? dynamic_cast<TextField*>(cell->textField()) : nullptr;
    // The empty string keeps each text at the index of its row.
    texts.push_back(field != nullptr ? field->stringValue() : std::string());
  }
  return texts;
}

bool TableView::pressRemoveButton(long row) {
  if (row < 0 || row >= numberOfRows()) return false;
  // Keep the row alive while its button acts: the action may reload the table.
  std::shared_ptr<brackwell::View> view = rows_[static_cast<std::size_t>(row)];
  auto* cell = dynamic_cast<TableCellView*>(view.get());
  auto* button = cell != nullptr ? dynamic_cast<Button*>(cell->removeButton()) : nullptr;
  if (button == nullptr) return false;
  button->performClick();
  return true;
}

bool TableView::clickRow(long row) {
  if (!isEnabled() || !isShown() || row < 0 || row >= numberOfRows()) return false;
  // Without a delegate the row is selected unasked. A refusal leaves the earlier selection in
  // place.
  if (delegate_ != nullptr && !delegate_->tableViewShouldSelectRow(*this, row)) return false;
  selectedRow_ = row;
  return true;
}

// --- Window --------------------------------------------------------------------------

void Window::makeKeyAndOrderFront() {
  visible_ = true;
  // This flag belongs to this window alone; showing another window does not clear it.
  key_ = true;
  ++keyAndFrontCount_;
}

void Window::close() {
  ++closeCount_;
  // Called before the flags change, so a delegate that asks isVisible() or isKeyWindow() here
  // still gets the state from before the close.
  if (delegate_ != nullptr) delegate_->windowWillClose(*this);
  visible_ = false;
  key_ = false;
}

}  // namespace brackwell::sim
