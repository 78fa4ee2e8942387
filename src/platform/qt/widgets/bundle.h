// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's resources on the desktop: a folder of PNG pictures (the installed
// data folder, or resources/ of the source tree) and the version string.

#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace brackwell::qtui {

class QtBundle final : public Bundle {
 public:
  QtBundle(std::string shortVersion, std::string resourceDirectory)
      : shortVersion_(std::move(shortVersion)), directory_(std::move(resourceDirectory)) {}

  std::string shortVersionString() const override { return shortVersion_; }
  // <resource folder>/<name>.png as a QtImage; absent when there is no such picture.
  // A name that would leave the folder names no picture.
  std::shared_ptr<const Image> imageNamed(std::string_view name) const override;

  const std::string& resourceDirectory() const { return directory_; }

 private:
  std::string shortVersion_;
  std::string directory_;
};

}  // namespace brackwell::qtui
