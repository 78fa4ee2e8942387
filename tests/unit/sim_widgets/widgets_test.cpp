// SPDX-License-Identifier: GPL-3.0-or-later
// The recording widgets: presses and typing reach only what the user could reach,
// windows tell their delegate on close, the table keeps the rows its data source and
// delegate give it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/widgets.h"

namespace brackwell::sim {
namespace {

// Exercises the simulated widgets through the calls that stand for a user: performClick, type,
// clickRow and pressRemoveButton. Each ClickCase feeds one button test with a mix of flags and
// says whether the action should run. The table tests share NameList as both data source and
// delegate: reloadData asks it for the row count and a cell per row, and the table keeps those
// cells until the next reload.
struct ClickCase {
  const char* name;
  bool enabled;
  bool hidden;
  bool parentHidden;
  bool grandparentHidden;
  bool runs;
};

class ButtonClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ButtonClick, RunsActionOnlyWhenTheUserCouldPress) {
  const ClickCase& c = GetParam();
  auto grandparent = std::make_shared<View>();
  auto parent = std::make_shared<View>();
  auto button = std::make_shared<Button>("Go");
  grandparent->addSubview(parent);
  parent->addSubview(button);
  button->setEnabled(c.enabled);
  button->setHidden(c.hidden);
  parent->setHidden(c.parentHidden);
  grandparent->setHidden(c.grandparentHidden);

  // Keeps the senders instead of a count, so the test can also check that the action receives the
  // button itself.
  std::vector<brackwell::View*> senders;
  button->setAction([&](brackwell::View* sender) { senders.push_back(sender); });
  button->performClick();

  if (c.runs) {
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], button.get());
  } else {
    EXPECT_TRUE(senders.empty());
  }
  // Being enabled plays no part here: the Disabled case is shown and yet does not run its action.
  EXPECT_EQ(isShown(*button), !c.hidden && !c.parentHidden && !c.grandparentHidden);
}

// Each refused case sets a single flag against the button, so a failure points at one rule. The
// names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonClick,
    ::testing::Values(ClickCase{"EnabledShown", true, false, false, false, true},
                      ClickCase{"Disabled", false, false, false, false, false},
                      ClickCase{"Hidden", true, true, false, false, false},
                      ClickCase{"InsideHiddenView", true, false, true, false, false},
                      ClickCase{"InsideHiddenOuterView", true, false, false, true, false}),
    [](const ::testing::TestParamInfo<ClickCase>& c) { return std::string(c.param.name); });

TEST(SecureTextField, TypingReachesOnlyAnEnabledShownField) {
  auto parent = std::make_shared<View>();
  auto field = std::make_shared<SecureTextField>();
  parent->addSubview(field);
  EXPECT_TRUE(field->type("pa"));
  // Typing appends, so "pa" and "ss" give "pass".
  EXPECT_TRUE(field->type("ss"));
  EXPECT_EQ(field->secretValue().view(), "pass");

  field->setEnabled(false);
  EXPECT_FALSE(field->type("x"));
  // Enabled again first, so the next refusal can come only from the hidden parent.
  field->setEnabled(true);
  parent->setHidden(true);
  EXPECT_FALSE(field->type("x"));
  EXPECT_EQ(field->secretValue().view(), "pass");
  // Clearing works although the parent is still hidden; only typing is limited to what the user
  // can reach.
  field->clear();
  EXPECT_TRUE(field->isEmpty());
}

TEST(ViewHierarchy, RefusesLoopsAndMovesAViewBetweenHolders) {
  auto outer = std::make_shared<View>();
  auto inner = std::make_shared<View>();
  auto other = std::make_shared<View>();
  outer->addSubview(inner);
  // outer already holds inner, so this would close a ring, and a walk up through the superviews
  // would never end.
  EXPECT_THROW(inner->addSubview(outer), std::invalid_argument);
  EXPECT_THROW(inner->addSubview(inner), std::invalid_argument);

  // Adding to a new holder also takes the view out of the old one, which is why hiding outer no
  // longer affects inner.
  other->addSubview(inner);
  EXPECT_EQ(inner->superview(), other.get());
  EXPECT_TRUE(outer->subviews().empty());

  outer->setHidden(true);
  EXPECT_TRUE(inner->isShown());
}

struct RecordingDelegate : WindowDelegate {
  std::vector<bool> visibleWhenTold;
  void windowWillClose(brackwell::Window& window) override {
    // The callback receives the general window type, and isVisible belongs to the simulated one.
    // The reference cast throws if another kind of window is passed.
    visibleWhenTold.push_back(dynamic_cast<Window&>(window).isVisible());
  }
};

TEST(Window, CloseTellsTheDelegateBeforeHiding) {
  Window window;
  RecordingDelegate delegate;
  window.setDelegate(&delegate);
  window.makeKeyAndOrderFront();
  ASSERT_TRUE(window.isVisible());

  window.close();
  // A single true means the delegate was told once, while the window was still visible.
  EXPECT_EQ(delegate.visibleWhenTold, std::vector<bool>{true});
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.isKeyWindow());

  window.makeKeyAndOrderFront();
  EXPECT_EQ(window.keyAndFrontCount(), 2u);
  EXPECT_TRUE(window.isVisible());
}

// A data source and delegate like the device list's: one "Cell" per name, its remove
// button connected by the owner.
struct NameList : TableDataSource, TableDelegate {
  std::vector<std::string> names;
  std::vector<long> removedRows;
  bool allowSelection = false;
  std::vector<long> selectionAsked;

  long numberOfRowsInTableView(brackwell::TableView&) override { return static_cast<long>(names.size()); }
  std::shared_ptr<brackwell::View> tableViewViewForTableColumn(brackwell::TableView& table, std::string_view,
                                                               long row) override {
    auto cell = table.makeViewWithIdentifier("Cell");
    cell->textField()->setStringValue(names.at(static_cast<std::size_t>(row)));
    cell->removeButton()->setAction(
        [this, &table](brackwell::View* sender) { removedRows.push_back(table.rowForView(sender)); });
    return cell;
  }
  bool tableViewShouldSelectRow(brackwell::TableView&, long row) override {
    // Logged before answering, so refused requests are recorded too.
    selectionAsked.push_back(row);
    return allowSelection;
  }
};

class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    list.names = {"Work phone", "Home phone", "Spare"};
    table.setDataSource(&list);
    table.setDelegate(&list);
    table.reloadData();
  }
  // Declared before the table, so it is destroyed after the table that points to it.
  NameList list;
  TableView table;
};

TEST_F(TableFixture, RowsComeFromTheDataSourceAndDelegate) {
  EXPECT_EQ(table.rowTexts(), (std::vector<std::string>{"Work phone", "Home phone", "Spare"}));
  list.names = {"Spare"};
  table.reloadData();
  EXPECT_EQ(table.rowTexts(), std::vector<std::string>{"Spare"});
  // One reload comes from SetUp and one from this test.
  EXPECT_EQ(table.reloadCount(), 2u);
}

TEST_F(TableFixture, RowForViewFindsTheRowHoldingAView) {
  for (long row = 0; row < 3; ++row) {
    auto* cell = dynamic_cast<brackwell::TableCellView*>(table.rowView(row).get());
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(table.rowForView(cell->removeButton()), row);
    EXPECT_EQ(table.rowForView(cell), row);
  }
  Button stranger;
  EXPECT_EQ(table.rowForView(&stranger), -1);
  EXPECT_EQ(table.rowForView(nullptr), -1);

  // A button of a row dropped by a reload no longer belongs to the table.
  auto old = table.rowView(2);
  list.names.pop_back();
  table.reloadData();
  EXPECT_EQ(table.rowForView(dynamic_cast<brackwell::TableCellView&>(*old).removeButton()), -1);
}

TEST_F(TableFixture, PressingARowsRemoveButtonRunsItsAction) {
  EXPECT_TRUE(table.pressRemoveButton(1));
  // Rows run from 0 to 2. Both 3 and -1 return false without throwing, and no action runs.
  EXPECT_FALSE(table.pressRemoveButton(3));
  EXPECT_FALSE(table.pressRemoveButton(-1));
  EXPECT_EQ(list.removedRows, std::vector<long>{1});
}

TEST_F(TableFixture, ARowIsSelectedOnlyWhenTheDelegateAllows) {
  EXPECT_FALSE(table.clickRow(0));
  EXPECT_EQ(table.selectedRow(), -1);
  EXPECT_EQ(list.selectionAsked, std::vector<long>{0});

  list.allowSelection = true;
  EXPECT_TRUE(table.clickRow(2));
  EXPECT_EQ(table.selectedRow(), 2);

  table.setEnabled(false);
  // A disabled table refuses before asking the delegate, so row 1 is missing from selectionAsked
  // and the earlier selection stays.
  EXPECT_FALSE(table.clickRow(1));
  EXPECT_EQ(table.selectedRow(), 2);
  EXPECT_EQ(list.selectionAsked, (std::vector<long>{0, 2}));
}

TEST(Table, MakesOnlyCellViews) {
  TableView table;
  auto cell = table.makeViewWithIdentifier("Cell");
  ASSERT_NE(cell, nullptr);
  EXPECT_NE(cell->textField(), nullptr);
  EXPECT_NE(cell->removeButton(), nullptr);
  // Each call makes a new cell, so two rows can't end up sharing one.
  EXPECT_NE(table.makeViewWithIdentifier("Cell"), cell);
  EXPECT_EQ(table.makeViewWithIdentifier("Other"), nullptr);
}

}  // namespace
}  // namespace brackwell::sim
