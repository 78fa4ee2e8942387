// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Images as the product handles them: opaque pictures that come from the bundle or
// the account, shown in image views and rendered to JPEG.

#include <memory>
#include <optional>

#include "platform/bytes.h"

namespace brackwell {

class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

class ImageRenderer {
 public:
  virtual ~ImageRenderer() = default;
  // Scales the image proportionally until it fits a square of `side` pixels, centres
  // it on a white square and encodes the square as JPEG at `quality` (0..1).
  // Absent when nothing can be rendered or encoded.
  virtual std::optional<Bytes> fitIntoSquareJpeg(const Image& image, int side, double quality) = 0;
};

}  // namespace brackwell
