// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Host services: user activity, facts about the machine and the bundle's resources.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/images.h"

namespace brackwell {

class PowerManager {
 public:
  virtual ~PowerManager() = default;
  // Tells the system that a local user is active, so that the display wakes.
  virtual void declareUserActivity() = 0;
};

struct OperatingSystemVersion {
  long majorVersion = 0;
  long minorVersion = 0;
  long patchVersion = 0;
};

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  // The computer's name as the system shows it; absent when it has none.
  virtual std::optional<std::string> localizedName() const = 0;
  // The computer's model as a person would name it ("ThinkPad X1 Carbon Gen 9"), one
  // line without a line break; absent when the system does not know it.
  virtual std::optional<std::string> modelName() const = 0;
  virtual OperatingSystemVersion operatingSystemVersion() const = 0;
  virtual unsigned realUserId() const = 0;
};

class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual std::string shortVersionString() const = 0;
  // Absent when the bundle has no image of that name.
  virtual std::shared_ptr<const Image> imageNamed(std::string_view name) const = 0;
};

}  // namespace brackwell
