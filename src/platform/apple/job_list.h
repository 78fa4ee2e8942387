// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Launch at login through a service manager that registers login items and lists the
// user's jobs as dictionaries ("Label", "OnDemand").

#include <optional>
#include <string_view>

#include "platform/login_items.h"
#include "platform/plist.h"

namespace brackwell::apple {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // True when the service manager accepted the change.
  virtual bool loginItemSetEnabled(std::string_view identifier, bool enabled) = 0;
  // The job dictionaries of the user's domain; absent when the list cannot be read.
  virtual std::optional<plist::Array> copyAllJobDictionaries() = 0;
};

// The helper is enabled when the job list holds a job labelled with its identifier
// whose "OnDemand" is true (or a non-zero number).
class JobListLoginItems final : public LoginItems {
 public:
  explicit JobListLoginItems(ServiceManager& manager) : manager_(manager) {}
  bool isEnabled(std::string_view helperIdentifier) const override;
  bool setEnabled(std::string_view helperIdentifier, bool enabled) override;

 private:
  ServiceManager& manager_;
};

}  // namespace brackwell::apple
