// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/bundle.h"

#include "platform/qt/image.h"

namespace brackwell::qtui {

std::shared_ptr<const Image> QtBundle::imageNamed(std::string_view name) const {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
      name.front() == '.') {
    return nullptr;
  }
  return loadImageFile(directory_ + "/" + std::string(name) + ".png");
}

}  // namespace brackwell::qtui
