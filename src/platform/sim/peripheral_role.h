// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The peripheral role on the simulated radio: one simulated peripheral that holds and
// advertises the offers it is given, and whose links are the connections of centrals
// subscribed to one of its characteristics (a link is named by its connection). A link
// ends when its central unsubscribes or disconnects; a write on no link reaches nobody.

#include <map>
#include <memory>
#include <string>

#include "platform/bt_peripheral.h"
#include "platform/sim/radio.h"

namespace brackwell::sim {

class RadioPeripheralRole final : public bt::PeripheralRole, public PeripheralBehaviour {
 public:
  // Places a peripheral named `name` on the radio, not advertising, with an identifier of
  // its own.
  RadioPeripheralRole(Radio& radio, std::string name);
  ~RadioPeripheralRole() override;
  RadioPeripheralRole(const RadioPeripheralRole&) = delete;
  RadioPeripheralRole& operator=(const RadioPeripheralRole&) = delete;

  SimPeripheral& peripheral() { return *peripheral_; }

  void setDelegate(bt::PeripheralRoleDelegate* delegate) override { delegate_ = delegate; }
  void advertise(const std::vector<bt::Offer>& offers) override;
  void sendValue(bt::LinkId link, const Bytes& value) override;
  void endLink(bt::LinkId link) override;

  // --- the radio's hooks ---------------------------------------------------------------
  void onSubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID& service,
                    const bt::UUID& characteristic) override;
  void onUnsubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID& service,
                      const bt::UUID& characteristic) override;
  void onWrite(SimPeripheral& peripheral, const WriteRecord& write) override;
  void onDisconnected(SimPeripheral& peripheral, ConnectionId connection) override;

 private:
  std::shared_ptr<SimPeripheral> peripheral_;
  bt::PeripheralRoleDelegate* delegate_ = nullptr;
  // The characteristic each link subscribed to, by connection.
  std::map<ConnectionId, bt::UUID> links_;
};

}  // namespace brackwell::sim
