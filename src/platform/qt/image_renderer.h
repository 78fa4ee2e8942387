// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Renders pictures with QImage and QPainter and encodes them with Qt's JPEG writer.

#include "platform/images.h"

namespace brackwell::qtui {

class QtImageRenderer final : public ImageRenderer {
 public:
  // Renders QtImage pictures only; any other kind of Image gives nothing.
  std::optional<Bytes> fitIntoSquareJpeg(const Image& image, int side, double quality) override;
};

}  // namespace brackwell::qtui
