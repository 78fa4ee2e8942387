// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/widgets.h"

namespace brackwell {

std::vector<std::shared_ptr<View>> pullRows(TableView& table, TableDataSource* source, TableDelegate* delegate) {
  const long count = source != nullptr ? source->numberOfRowsInTableView(table) : 0;
  std::vector<std::shared_ptr<View>> rows;
  for (long row = 0; row < count; ++row) {
    rows.push_back(delegate != nullptr ? delegate->tableViewViewForTableColumn(table, TableView::kColumnIdentifier, row)
                                       : nullptr);
  }
  return rows;
}

}  // namespace brackwell
