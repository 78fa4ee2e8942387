// SPDX-License-Identifier: GPL-3.0-or-later
// How every table backend gets its rows: one count from the data source, then one view
// per row from the delegate, for the one column, in order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/widgets.h"
#include "platform/widgets.h"

namespace brackwell {
namespace {

struct RecordingRows : TableDataSource, TableDelegate {
  long count = 0;
  std::vector<std::string> asked;  // "column/row", in the order the delegate was asked

  long numberOfRowsInTableView(TableView&) override { return count; }
  std::shared_ptr<View> tableViewViewForTableColumn(TableView& table, std::string_view column, long row) override {
    asked.push_back(std::string(column) + "/" + std::to_string(row));
    // Row 1 gets no view.
    return row == 1 ? nullptr : table.makeViewWithIdentifier(TableView::kCellIdentifier);
  }
  bool tableViewShouldSelectRow(TableView&, long) override { return false; }
};

TEST(PullRows, AsksTheDelegateForEachRowOfTheOneColumnInOrder) {
  sim::TableView table;
  RecordingRows rows;
  rows.count = 3;
  const std::vector<std::shared_ptr<View>> views = pullRows(table, &rows, &rows);
  EXPECT_EQ(rows.asked, (std::vector<std::string>{"DeviceColumn/0", "DeviceColumn/1", "DeviceColumn/2"}));
  ASSERT_EQ(views.size(), 3u);
  EXPECT_NE(views[0], nullptr);
  EXPECT_EQ(views[1], nullptr);
  EXPECT_NE(views[2], nullptr);
  EXPECT_NE(views[0], views[2]);
}

TEST(PullRows, NoSourceOrANegativeCountIsNoRowsAndNoDelegateIsRowsWithoutViews) {
  sim::TableView table;
  RecordingRows rows;
  rows.count = -4;
  EXPECT_TRUE(pullRows(table, &rows, &rows).empty());
  EXPECT_TRUE(pullRows(table, nullptr, &rows).empty());
  EXPECT_TRUE(rows.asked.empty());

  rows.count = 2;
  EXPECT_EQ(pullRows(table, &rows, nullptr), (std::vector<std::shared_ptr<View>>{nullptr, nullptr}));
}

TEST(PullRows, TheCellIsTheOneRowViewATableMakes) {
  sim::TableView table;
  EXPECT_NE(table.makeViewWithIdentifier(TableView::kCellIdentifier), nullptr);
  EXPECT_EQ(table.makeViewWithIdentifier(TableView::kColumnIdentifier), nullptr);
}

}  // namespace
}  // namespace brackwell
