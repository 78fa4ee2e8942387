// SPDX-License-Identifier: GPL-3.0-or-later
// The device table: one row per paired phone, each with a remove button that asks
// for confirmation in a sheet.

#include <string>

#include "app/app_delegate.h"
#include "platform/display_text.h"
#include "vault/brackwell_utils.h"

namespace brackwell {

void AppDelegate::loadPairedDevices() {
  pairedDevices = BrackwellUtils(platform_).getPairedDevicesArray();
  if (tableViewPairedDevices) tableViewPairedDevices->reloadData();
  publishStatus();
}

long AppDelegate::numberOfRowsInTableView(TableView&) { return static_cast<long>(pairedDevices.size()); }

std::shared_ptr<View> AppDelegate::tableViewViewForTableColumn(TableView& table, std::string_view, long row) {
  if (row < 0 || row >= static_cast<long>(pairedDevices.size())) return nullptr;
  auto cell = table.makeViewWithIdentifier(TableView::kCellIdentifier);
  if (!cell) return nullptr;
  const Device& device = pairedDevices[static_cast<std::size_t>(row)];
  // The name is the phone's own choice: shown cleaned and cut short, stored whole.
  std::string text = displayName(device.name());
  if (needsPairingAgain(device.deviceUUID())) text += " (pair again: the account password has changed)";
  if (TextField* field = cell->textField()) field->setStringValue(text);
  if (Button* remove = cell->removeButton()) remove->setAction([this](View* sender) { buttonRemovePairedDevice(sender); });
  cell->setLayerOpaque(false);
  return cell;
}

bool AppDelegate::tableViewShouldSelectRow(TableView&, long) { return false; }

void AppDelegate::buttonRemovePairedDevice(View* sender) {
  if (isSettingUp) return;
  if (!tableViewPairedDevices || !window || platform_.application == nullptr) return;
  const long row = tableViewPairedDevices->rowForView(sender);
  if (row < 0 || row >= static_cast<long>(pairedDevices.size())) return;
  const Device device = pairedDevices[static_cast<std::size_t>(row)];

  auto alert = platform_.application->makeAlert();
  alert->setMessageText("Are you sure you want to remove this device?\n\n" + displayName(device.name()));
  alert->addButtonWithTitle("Yes");
  alert->addButtonWithTitle("No");
  alert->beginSheetModalForWindow(*window, [this, row, device](long response) {
    if (response != kAlertFirstButtonReturn) return;
    // Remove the phone the user confirmed, and only if the row still shows it.
    if (row >= static_cast<long>(pairedDevices.size()) ||
        pairedDevices[static_cast<std::size_t>(row)].deviceUUID() != device.deviceUUID()) {
      return;
    }
    if (!BrackwellUtils(platform_).removePairedDevice(device.deviceUUID())) {
      // The phone stays paired, with its key: its row stays too.
      log("Could not remove the paired phone: its record could not be saved");
      return;
    }
    pairAgain_.erase(device.deviceUUID());
    loadPairedDevices();
  });
}

}  // namespace brackwell
