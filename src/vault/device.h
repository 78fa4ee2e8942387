// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace brackwell {

// One paired phone.
class Device {
 public:
  Device(std::string deviceUUID, std::string name) : deviceUUID_(std::move(deviceUUID)), name_(std::move(name)) {}

  const std::string& deviceUUID() const { return deviceUUID_; }
  void setDeviceUUID(std::string value) { deviceUUID_ = std::move(value); }
  const std::string& name() const { return name_; }
  void setName(std::string value) { name_ = std::move(value); }

  // Compares both the UUID and the name, so a renamed phone is no longer equal to a copy taken
  // before the change, although its UUID is the same.
  friend bool operator==(const Device&, const Device&) = default;

 private:
  std::string deviceUUID_;
  std::string name_;
};

}  // namespace brackwell
